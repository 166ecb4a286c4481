// The CLI runner's work on files and output, on generated fixtures in a temporary HOME:
//   listSessions     500 session files of one project, warm (the files were read once before);
//                    goal: under 50 ms.
//   stub             /stub of a 50 MB session holding 30 pictures, against a plain read and
//                    write of the same file; goals: at most 5 times the plain copy, and a peak
//                    resident size of at most 2.5 times the file. The peak is the child process's
//                    own high-water mark (VmHWM in /proc/self/status): this program runs itself
//                    again with --stub-child, and that process does nothing but the stub.
//   stream handling  a long run's standard output fed in 64 KiB pieces through the line splitter,
//                    the permission-prompt reader and the event collector; goal: over 200 MB/s.
//                    Most bytes of a real run are tool results, which are only skimmed; a stream of
//                    answers alone, every line parsed, is measured too.
// Each prints its goal beside its result.

#include "claude/claude_spawner.h"
#include "claude/line_splitter.h"
#include "claude/permission_prompts.h"
#include "claude/stream_events.h"
#include "claude_fixtures.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using orva::claude::ClaudeSpawner;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The peak resident size of this process since it started (Linux), in bytes; 0 when unknown.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return 0;
}

constexpr qint64 kStubFileBytes = 50'000'000;
constexpr int kStubImages = 30;
constexpr int kSessions = 500;

// A temporary HOME with one project whose session folder the fixtures go into.
class Home
{
public:
    Home()
    {
        qputenv("HOME", _home.path().toUtf8());
        QDir().mkpath(folder());
    }

    QString project() const { return _project.path(); }
    QString folder() const { return ClaudeSpawner::sessionFolderFor(project()); }
    QString homePath() const { return _home.path(); }

private:
    QTemporaryDir _home;
    QTemporaryDir _project;
};

void BM_ListSessions(benchmark::State &state)
{
    Home home;
    qint64 bytes = 0;
    for (int n = 0; n < kSessions; ++n) {
        const QByteArray content = orva::bench::sessionFile(n);
        bytes += content.size();
        orva::bench::writeFile(
            home.folder() + QStringLiteral("/%1.jsonl").arg(QString::fromLatin1(orva::bench::uuid(n))), content);
    }
    ClaudeSpawner spawner;
    if (QCoro::waitFor(spawner.listSessions(home.project())).size() != kSessions) {
        state.SkipWithError("not every session was listed");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(QCoro::waitFor(spawner.listSessions(home.project())));
        samples.push_back(secondsSince(start) * 1e3);
    }
    state.counters["median_ms"] = median(samples);
    std::printf("listSessions, %d sessions (%.0f MB), warm: median %.2f ms (goal: under 50 ms)\n", kSessions,
                double(bytes) / 1e6, median(samples));
}
BENCHMARK(BM_ListSessions)->Unit(benchmark::kMillisecond)->Iterations(30);

// The stubbed session's pristine copy, written once per process.
const QByteArray &stubFixture()
{
    static const QByteArray content = orva::bench::stubbableSession(kStubFileBytes, kStubImages);
    return content;
}

// Medians of the plain copy: [0] as written, [1] with the data synced to disk as the stub's
// atomic save does.
double g_plainSeconds[2] = {0, 0};

void BM_PlainReadWrite(benchmark::State &state)
{
    const bool synced = state.range(0) != 0;
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("session.jsonl"));
    const QString target = folder.filePath(QStringLiteral("copy.jsonl"));
    orva::bench::writeFile(source, stubFixture());
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    std::vector<double> samples;
    for (auto _ : state) {
        QFile::remove(target);
        const auto start = Clock::now();
        QFile in(source);
        QFile out(target);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot open the files");
            return;
        }
        for (qint64 got; (got = in.read(chunk.data(), chunk.size())) > 0;)
            out.write(chunk.constData(), got);
        out.flush();
        if (synced)
            ::fsync(out.handle());
        out.close();
        samples.push_back(secondsSince(start));
    }
    g_plainSeconds[synced] = median(samples);
    state.counters["median_ms"] = median(samples) * 1e3;
    std::printf("plain read+write of %.1f MB%s: median %.1f ms\n", double(stubFixture().size()) / 1e6,
                synced ? ", synced to disk" : "", median(samples) * 1e3);
}
// Argument 1: the copy is synced to disk before it counts as written.
BENCHMARK(BM_PlainReadWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Stub(benchmark::State &state)
{
    Home home;
    const QString path = home.folder() + QStringLiteral("/5b0e-41.jsonl");
    ClaudeSpawner spawner;
    std::vector<double> samples;
    int stubbed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        orva::bench::writeFile(path, stubFixture());
        state.ResumeTiming();
        const auto start = Clock::now();
        const auto result = QCoro::waitFor(spawner.stubCurrentSession(home.project()));
        samples.push_back(secondsSince(start));
        stubbed = result.ok() && *result ? (*result)->stubbed : 0;
    }
    const double ratio = g_plainSeconds[0] > 0 ? median(samples) / g_plainSeconds[0] : 0;
    const double syncedRatio = g_plainSeconds[1] > 0 ? median(samples) / g_plainSeconds[1] : 0;
    state.counters["median_ms"] = median(samples) * 1e3;
    state.counters["x_plain"] = ratio;
    state.counters["x_plain_synced"] = syncedRatio;
    std::printf("stub of %.1f MB, %d lines stubbed: median %.1f ms = %.2fx plain read+write (goal: at most 5x); "
                "%.2fx the synced copy\n",
                double(stubFixture().size()) / 1e6, stubbed, median(samples) * 1e3, ratio, syncedRatio);
    if (stubbed < kStubImages)
        state.SkipWithError("fewer lines were stubbed than the fixture has pictures");
}
BENCHMARK(BM_Stub)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peak resident size of a process that only stubs the fixture.
void BM_StubPeakMemory(benchmark::State &state)
{
    Home home;
    const QString path = home.folder() + QStringLiteral("/5b0e-41.jsonl");
    qint64 peak = 0;
    qint64 before = 0;
    for (auto _ : state) {
        orva::bench::writeFile(path, stubFixture());
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--stub-child"), home.homePath(), home.project()});
        if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
            state.SkipWithError("the stub child failed");
            return;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 2) {
            state.SkipWithError("the stub child said nothing");
            return;
        }
        before = fields[0].toLongLong();
        peak = std::max(peak, fields[1].toLongLong());
    }
    const double file = double(stubFixture().size());
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["x_file"] = double(peak) / file;
    std::printf("stub peak resident size: %.1f MB = %.2fx the %.1f MB file (%.1f MB before the stub; goal: at "
                "most 2.5x)\n",
                double(peak) / 1e6, double(peak) / file, file / 1e6, double(before) / 1e6);
}
BENCHMARK(BM_StubPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

int stubChild(const QString &home, const QString &project)
{
    qputenv("HOME", home.toUtf8());
    ClaudeSpawner spawner;
    const qint64 before = peakResidentBytes();
    const auto result = QCoro::waitFor(spawner.stubCurrentSession(project));
    if (!result.ok() || !*result || (*result)->stubbed < kStubImages)
        return 1;
    std::printf("%lld %lld\n", static_cast<long long>(before), static_cast<long long>(peakResidentBytes()));
    return 0;
}

// Argument 0: a long run's mixed output; 1: answers only (every line parsed whole, the worst case).
void BM_StreamHandling(benchmark::State &state)
{
    // The answers are all kept as the answer text, so that stream is smaller.
    const QByteArray output = state.range(0) ? orva::bench::streamAnswersOnly(qsizetype(100) << 20)
                                             : orva::bench::streamOutput(qsizetype(200) << 20);
    constexpr qsizetype kPiece = 64 * 1024;
    // As the runner sets its splitter: a line over 256 MiB is dropped.
    constexpr qsizetype kMaxOutputLine = qsizetype(256) << 20;
    int progressLines = 0;
    for (auto _ : state) {
        orva::claude::LineSplitter splitter(kMaxOutputLine);
        orva::claude::RunInput input({[](const QByteArray &) {}, [] {}}, {});
        orva::claude::StreamCollector collector([&](const QString &) { ++progressLines; });
        const auto onLine = [&](QByteArrayView line) {
            if (!input.handleLine(line))
                collector.handleLine(line);
        };
        for (qsizetype at = 0; at < output.size(); at += kPiece)
            splitter.feed(QByteArrayView(output.constData() + at, std::min(kPiece, output.size() - at)), onLine);
        splitter.finish(onLine);
        benchmark::DoNotOptimize(collector.answer());
    }
    state.SetBytesProcessed(state.iterations() * output.size());
    benchmark::DoNotOptimize(progressLines);
}
BENCHMARK(BM_StreamHandling)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the stream figure with its goal once the benchmark library has measured it.
class GoalReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.benchmark_name().rfind("BM_StreamHandling", 0) != 0 || run.iterations == 0)
                continue;
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end())
                std::printf("stream handling, %s: %.0f MB/s (goal: over 200 MB/s)\n",
                            run.benchmark_name().find("/1") != std::string::npos ? "answers only" : "a long run",
                            double(bytes->second) / 1e6);
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--stub-child") == 0) {
        QCoreApplication app(argc, argv);
        return stubChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
