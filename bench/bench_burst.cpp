// A burst of 50 text messages handed to the bot at once, against the fake Bot API playing
// Telegram's flood control (about one message a second per chat, short bursts tolerated, 30 a second
// in all; a call during a wait lengthens it) on the real clock, with the stand-in CLI of the latency
// benchmark. The queue takes 20 behind the running one: the first 21 are answered by runs, the
// others with the queue-full notice. Printed: the calls Telegram refused (goal: 0), the calls made
// during a wait (goal: 0), how many messages got their outcome (goal: all 50), and the time from the
// burst to the last outcome in the chat.

#include "bench_support.h"
#include "bot/reply_texts.h"
#include "bot/telegram_bot_service.h"
#include "fake_bot_api.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using orva::bench::monotonicNs;

const QString kBurstToken = QStringLiteral("778:BURST");
constexpr qint64 kBurstUser = 78;
constexpr int kBurstSize = 50;

struct BurstFigures
{
    int refused = 0;
    int duringWait = 0;
    int outcomes = 0;
    int runAnswers = 0;
    int calls = 0;
    double seconds = 0;
};

std::optional<BurstFigures> runBurst()
{
    QTemporaryDir home;
    QTemporaryDir bin;
    QTemporaryDir project;
    qputenv("HOME", home.path().toUtf8());
    QFile::link(QStringLiteral(ORVA_BENCH_CLAUDE_STUB), bin.filePath(QStringLiteral("claude")));
    qputenv("PATH", bin.path().toUtf8() + ':' + qgetenv("PATH"));

    orva::test::FakeBotApi api;
    api.addBot(kBurstToken);
    orva::test::TelegramLimits limits;
    limits.extendWaitOnCall = true;
    api.limitRates(limits, [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    });
    qputenv("ORVA_TESK_TELEGRAM_API", api.baseUrl().toUtf8());

    auto service = std::make_unique<orva::bot::TelegramBotService>(
        QList<qint64>{kBurstUser}, kBurstToken, [](const QString &) {}, [] {}, project.path(), false);
    QCoro::waitFor(service->start());
    if (!orva::bench::spinUntil([&] { return api.waitingPolls() > 0; }, std::chrono::seconds(10)))
        return std::nullopt;

    const int callsBefore = int(api.calls().size());
    const auto outcomes = [&api] {
        int answers = 0;
        int full = 0;
        for (const QString &text : api.sentTexts(kBurstToken, kBurstUser)) {
            answers += text == QLatin1String("Done.") ? 1 : 0;
            full += text == orva::bot::kQueueFullText ? 1 : 0;
        }
        return std::pair{answers, full};
    };
    const qint64 start = monotonicNs();
    for (int i = 1; i <= kBurstSize; ++i)
        api.pushText(kBurstToken, kBurstUser, kBurstUser, QStringLiteral("message %1").arg(i));
    const bool done = orva::bench::spinUntil(
        [&] {
            const auto [answers, full] = outcomes();
            return answers + full >= kBurstSize && !service->claude().isRunning();
        },
        std::chrono::minutes(15));
    const qint64 end = monotonicNs();
    // The last deletions and receipts settle before the calls are counted.
    orva::bench::spinUntil([] { return false; }, std::chrono::seconds(3));
    const auto [answers, full] = outcomes();
    BurstFigures figures;
    figures.refused = api.rateRefusals();
    figures.duringWait = api.callsDuringWait();
    figures.outcomes = answers + full;
    figures.runAnswers = answers;
    figures.calls = int(api.calls().size()) - callsBefore;
    figures.seconds = double(end - start) / 1e9;
    QCoro::waitFor(service->stop());
    if (!done)
        std::fprintf(stderr, "not every message got its outcome within 15 minutes\n");
    return figures;
}

void BM_BurstOf50(benchmark::State &state)
{
    for (auto _ : state) {
        const std::optional<BurstFigures> figures = runBurst();
        if (!figures) {
            state.SkipWithError("the bot did not start");
            break;
        }
        state.SetIterationTime(figures->seconds);
        state.counters["refused"] = figures->refused;
        state.counters["during_wait"] = figures->duringWait;
        state.counters["outcomes"] = figures->outcomes;
        state.counters["seconds"] = figures->seconds;
        std::printf("burst of %d: %d refused (goal: 0), %d during a wait (goal: 0), %d of %d messages with their "
                    "outcome (%d run answers; goal: all), last outcome after %.1f s, %d calls in all\n",
                    kBurstSize, figures->refused, figures->duringWait, figures->outcomes, kBurstSize,
                    figures->runAnswers, figures->seconds, figures->calls);
    }
}

BENCHMARK(BM_BurstOf50)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
