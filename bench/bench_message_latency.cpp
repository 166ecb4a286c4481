// The bridge's own latency for a text message, with the fake Bot API server and a stand-in CLI on
// loopback:
//   update -> CLI start    from the update being handed to the bot's long poll to the first
//                          instruction of the CLI process (fork and exec of a tiny program included);
//   last line -> answer    from the CLI's last output line to the answer's sendMessage request
//                          reaching the server (process exit, status deletion round trip included).
// The figures printed are medians over the iterations; the goal is under 5 ms each.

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
#include <vector>

namespace {

using orva::bench::median;
using orva::bench::monotonicNs;

const QString kToken = QStringLiteral("777:BENCH");
constexpr qint64 kUser = 77;

struct Sample
{
    double updateToStartMs = 0;
    double lastLineToSendMs = 0;
};

// One bot with its fake server and stand-in CLI, shared by every iteration.
class Bridge
{
public:
    Bridge()
    {
        qputenv("HOME", _home.path().toUtf8());
        QDir().mkpath(_bin.filePath(QStringLiteral(".")));
        QFile::link(QStringLiteral(ORVA_BENCH_CLAUDE_STUB), _bin.filePath(QStringLiteral("claude")));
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
                    _exited = true;
            },
            [] {}, _project.path(), false);
        QCoro::waitFor(_service->start());
        spinUntil([this] { return _api.waitingPolls() > 0; });
    }

    ~Bridge() { QCoro::waitFor(_service->stop()); }

    // One text message, start to answer. Returns none when something did not arrive.
    std::optional<Sample> run()
    {
        _answerAt = 0;
        _exited = false;
        QFile::remove(_times);
        const qint64 pushedAt = monotonicNs();
        _api.pushText(kToken, kUser, kUser, QStringLiteral("go"));
        if (!spinUntil([this] { return _answerAt != 0 && _exited && !_service->claude().isRunning(); })) {
            std::fprintf(stderr, "no answer; the chat shows: %s\n",
                         qPrintable(_api.sentTexts(kToken, kUser).join(QStringLiteral(" | "))));
            return std::nullopt;
        }
        // Let the run's last requests (its deleteMessage, the answer's reply) settle.
        spinUntil([this] { return _api.waitingPolls() > 0; });

        QFile times(_times);
        if (!times.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QList<QByteArray> fields = times.readAll().trimmed().split(' ');
        if (fields.size() != 2)
            return std::nullopt;
        const qint64 started = fields[0].toLongLong();
        const qint64 lastLine = fields[1].toLongLong();
        return Sample{double(started - pushedAt) / 1e6, double(_answerAt - lastLine) / 1e6};
    }

private:
    template <typename Predicate> static bool spinUntil(Predicate done)
    {
        return orva::bench::spinUntil(done, std::chrono::seconds(10));
    }

    QTemporaryDir _home;
    QTemporaryDir _bin;
    QTemporaryDir _project;
    QString _times = _home.filePath(QStringLiteral("stub-times.txt"));
    orva::test::FakeBotApi _api;
    std::unique_ptr<orva::bot::TelegramBotService> _service;
    qint64 _answerAt = 0;
    bool _exited = false;
};

std::unique_ptr<Bridge> g_bridge;

Bridge &bridge()
{
    return *g_bridge;
}

void report(benchmark::State &state, const char *name, const std::vector<double> &samples)
{
    const double m = median(samples);
    state.counters["median_ms"] = m;
    state.counters["max_ms"] = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    std::printf("%s: median %.3f ms over %zu messages (goal: under 5 ms)\n", name, m, samples.size());
}

void BM_UpdateToCliStart(benchmark::State &state)
{
    std::vector<double> samples;
    for (auto _ : state) {
        const auto sample = bridge().run();
        if (!sample) {
            state.SkipWithError("a message did not complete");
            break;
        }
        samples.push_back(sample->updateToStartMs);
        state.SetIterationTime(sample->updateToStartMs / 1e3);
    }
    report(state, "update -> CLI start", samples);
}

void BM_LastLineToFirstSend(benchmark::State &state)
{
    std::vector<double> samples;
    for (auto _ : state) {
        const auto sample = bridge().run();
        if (!sample) {
            state.SkipWithError("a message did not complete");
            break;
        }
        samples.push_back(sample->lastLineToSendMs);
        state.SetIterationTime(sample->lastLineToSendMs / 1e3);
    }
    report(state, "last CLI line -> first sendMessage", samples);
}

BENCHMARK(BM_UpdateToCliStart)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastLineToFirstSend)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_bridge = std::make_unique<Bridge>();  // set up before timing starts
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_bridge.reset();
    return 0;
}
