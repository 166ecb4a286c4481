// Costs of the core's per-event work: formatting and appending a log entry
// (open, append, flush, close every time) and a full protected settings save.
#include "core/log_service.h"
#include "core/settings_manager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QCoroTask>

#include <benchmark/benchmark.h>

using namespace orva::core;

static void BM_FormatEntry(benchmark::State &state)
{
    const auto now = std::chrono::system_clock::now();
    const QString text = QStringLiteral("Claude finished in 12.3 s\nsecond line of the answer");
    for (auto _ : state)
        benchmark::DoNotOptimize(LogService::formatEntry(now, LogLevel::info, QStringLiteral("Claude"), text));
}
BENCHMARK(BM_FormatEntry);

static void BM_LogEntry(benchmark::State &state)
{
    QTemporaryDir home;
    LogService log(home.path());
    log.init();
    for (auto _ : state)
        log.info(QStringLiteral("Bot"), QStringLiteral("Message received from 123456789 (42 characters)"));
}
BENCHMARK(BM_LogEntry);

static void BM_SettingsSave(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/share").toUtf8());
    qputenv("ORVA_TESK_KEYCHAIN", "off");
    LogService log(home.path());
    SettingsManager manager(log, nullptr);
    static_cast<void>(QCoro::waitFor(manager.load()));
    for (int i = 0; i < state.range(0); ++i) {
        static_cast<void>(QCoro::waitFor(manager.addProject(ProjectConfig(
            QStringLiteral("Project %1").arg(i), QStringLiteral("/work/p%1").arg(i),
            QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"), QStringLiteral("987654321")))));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(manager.save()));
}
BENCHMARK(BM_SettingsSave)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
