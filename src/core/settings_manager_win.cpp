// Start at login on Windows: the one place that runs the registry tool.
#include "core/auto_start.h"
#include "core/settings_manager.h"

#include <QCoreApplication>
#include <QProcess>

#include <QCoroProcess>
#include <QCoroSignal>

#include <chrono>

namespace orva::core {

QCoro::Task<void> SettingsManager::_updateWindowsAutoStart(bool enabled)
{
    using namespace std::chrono_literals;
    // The tool's exit status and output are not read: a failure (no tool,
    // access denied, no value to delete) leaves the setting as the user chose it.
    const QStringList arguments = windowsAutoStartArguments(enabled, QCoreApplication::applicationFilePath());
    QProcess reg;
    reg.setStandardInputFile(QProcess::nullDevice());
    reg.start(QStringLiteral("reg"), arguments);
    if (reg.state() == QProcess::Starting)
        co_await qCoro(&reg, &QProcess::stateChanged, 5s);
    if (reg.state() == QProcess::NotRunning)
        co_return;
    co_await qCoro(reg).waitForFinished(30s);
}

}  // namespace orva::core
