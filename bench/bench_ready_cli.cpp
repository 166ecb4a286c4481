// What keeping a chat's CLI open between messages saves, with the fake Bot API server and a
// stand-in CLI on loopback. The stand-in sleeps 500 ms at spawn before it reads its input (the
// real CLI's start-up is 0.6 s on an idle machine, 1.3-1.6 s on a loaded one) and answers each
// turn at once, so everything measured is the bridge's and the start-up's:
//   message -> first CLI event   from the update being handed to the bot's long poll to the
//                                CLI's first output line of the turn;
//   message -> answer            from the same moment to the answer's sendMessage reaching the
//                                server.
// Cold: every message starts a CLI. Ready: the chat's CLI stays open ("Keep Claude ready for"),
// and the next message is its next turn (the first message of the run is left out). Medians;
// the goal: ready message -> answer under 60 ms, at least 8 times below cold.

#include "bench_support.h"
#include "bot/telegram_bot_service.h"
#include "fake_bot_api.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

using orva::bench::median;
using orva::bench::monotonicNs;

const QString kToken = QStringLiteral("778:BENCH");
constexpr qint64 kUser = 78;

template <typename Predicate> bool spinUntil(Predicate done)
{
    return orva::bench::spinUntil(done, std::chrono::seconds(20));
}

struct Sample
{
    double toFirstEventMs = 0;
    double toAnswerMs = 0;
};

// One bot with its fake server and the stand-in CLI; ready: the chat's CLI is kept open.
class Bridge
{
public:
    explicit Bridge(bool ready)
    {
        QFile::link(QStringLiteral(ORVA_BENCH_READY_STUB), _bin.filePath(QStringLiteral("claude")));
        qputenv("PATH", _bin.path().toUtf8() + ':' + qgetenv("PATH"));
        qputenv("ORVA_BENCH_STUB_TIMES", _times.toUtf8());
        _api.addBot(kToken);
        qputenv("ORVA_TESK_TELEGRAM_API", _api.baseUrl().toUtf8());
        QObject::connect(&_api, &orva::test::FakeBotApi::callRecorded, &_api,
                         [this](const orva::test::RecordedCall &c) {
                             if (c.method == QLatin1String("sendMessage")
                                 && c.text(QStringLiteral("text")) == QLatin1String("Done."))
                                 _answerAt = monotonicNs();
                         });
        _service = std::make_unique<orva::bot::TelegramBotService>(
            QList<qint64>{kUser}, kToken,
            [this](const QString &line) {
                if (line.startsWith(QLatin1String("Claude exited")))
                    ++_runsEnded;
            },
            [] {}, _project.path(), false);
        _service->setKeepClaudeReady(ready ? std::chrono::minutes(10) : std::chrono::milliseconds(0));
        QCoro::waitFor(_service->start());
        spinUntil([this] { return _api.waitingPolls() > 0; });
    }

    ~Bridge() { QCoro::waitFor(_service->stop()); }

    std::optional<Sample> run()
    {
        _answerAt = 0;
        const int ended = _runsEnded;
        const qsizetype turns = turnTimes().size();
        const qint64 pushedAt = monotonicNs();
        _api.pushText(kToken, kUser, kUser, QStringLiteral("go"));
        const bool done = spinUntil([&] {
            return _answerAt != 0 && _runsEnded > ended && !_service->claude().isRunning()
                && turnTimes().size() > turns;
        });
        if (!done) {
            std::fprintf(stderr, "no answer; the chat shows: %s\n",
                         qPrintable(_api.sentTexts(kToken, kUser).join(QStringLiteral(" | "))));
            return std::nullopt;
        }
        // The run's last requests (its status message going) settle before the next message.
        spinUntil([this] { return _api.waitingPolls() > 0; });
        return Sample{double(turnTimes().last() - pushedAt) / 1e6, double(_answerAt - pushedAt) / 1e6};
    }

private:
    QList<qint64> turnTimes() const
    {
        QFile file(_times);
        QList<qint64> times;
        if (!file.open(QIODevice::ReadOnly))
            return times;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                times << line.trimmed().toLongLong();
        }
        return times;
    }

    QTemporaryDir _home;
    QTemporaryDir _bin;
    QTemporaryDir _project;
    QString _times = _home.filePath(QStringLiteral("stub-times.txt"));
    orva::test::FakeBotApi _api;
    std::unique_ptr<orva::bot::TelegramBotService> _service;
    qint64 _answerAt = 0;
    int _runsEnded = 0;
};

struct Medians
{
    double toFirstEvent = 0;
    double toAnswer = 0;
};
std::optional<Medians> g_cold;
std::optional<Medians> g_ready;

void measure(benchmark::State &state, bool ready, std::optional<Medians> &into)
{
    Bridge bridge(ready);
    if (ready && !bridge.run()) {  // the first message starts the CLI that the others find ready
        state.SkipWithError("the first message did not complete");
        return;
    }
    std::vector<double> firstEvent;
    std::vector<double> answer;
    for (auto _ : state) {
        const std::optional<Sample> sample = bridge.run();
        if (!sample) {
            state.SkipWithError("a message did not complete");
            return;
        }
        firstEvent.push_back(sample->toFirstEventMs);
        answer.push_back(sample->toAnswerMs);
        state.SetIterationTime(sample->toAnswerMs / 1e3);
    }
    into = Medians{median(firstEvent), median(answer)};
    state.counters["first_event_ms"] = into->toFirstEvent;
    state.counters["answer_ms"] = into->toAnswer;
    std::printf("%s: message -> first CLI event %.1f ms, message -> answer %.1f ms (medians of %zu; stand-in CLI "
                "sleeps 500 ms at spawn)\n",
                ready ? "ready" : "cold", into->toFirstEvent, into->toAnswer, answer.size());
}

void BM_ColdStart(benchmark::State &state)
{
    measure(state, false, g_cold);
}

void BM_ReadyCli(benchmark::State &state)
{
    measure(state, true, g_ready);
}

BENCHMARK(BM_ColdStart)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadyCli)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // One home for the program: its log is opened once, under the first HOME it sees.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_cold && g_ready && g_ready->toAnswer > 0) {
        const double ratio = g_cold->toAnswer / g_ready->toAnswer;
        std::printf("ready vs cold, message -> answer: %.1f ms vs %.1f ms, %.1fx faster (goal: ready under 60 ms "
                    "and at least 8x below cold: %s)\n",
                    g_ready->toAnswer, g_cold->toAnswer, ratio,
                    g_ready->toAnswer < 60 && ratio >= 8 ? "met" : "NOT met");
    }
    return 0;
}
