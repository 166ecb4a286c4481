#include "app/headless.h"

#include "app/app_shell.h"
#include "app/app_state.h"
#include "app/bot_manager.h"
#include "app/instance_channel.h"
#include "app/stop_signals.h"
#include "core/instance_lock.h"
#include "core/settings_manager.h"
#include "update/update_service.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <cstdio>

namespace orva::app {

namespace {

void printLine(FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// No window and no tray: the controller's requests for them are answered quietly, and the
// forced-update notice becomes a line on standard error.
class HeadlessShell final : public AppShell
{
public:
    void setWindowSize(QSize) override { }
    void moveWindow(QPoint) override { }
    void showWindow() override { }
    void hideWindow() override { }
    std::optional<QString> setTrayIcon(const QString &) override { return std::nullopt; }
    void setTrayToolTip(const QString &) override { }
    void setTrayMenu(TrayMenu) override { }
    void removeTrayIcon() override { }
    QCoro::Task<bool> openLogFile(const QString &) override { co_return false; }
    void openUrl(const QUrl &) override { }
    QCoro::Task<bool> askStopRunningBot() override { co_return false; }
    void showUpdateRequired(const orva::update::UpdateCheckResult &) override
    {
        printLine(stderr,
                  QStringLiteral("A new version of Orva Tesk is required; every bot now answers with the "
                                 "update notice."));
    }
    void exitApplication(int status) override { QCoreApplication::exit(status); }
};

QCoro::Task<> startAll(OrvaTeskAppState &controller)
{
    QPointer<OrvaTeskAppState> self(&controller);
    co_await controller.initApp();
    if (!self)
        co_return;
    // A broken file is reported as what it is, and stays exactly as the user wrote it.
    const QString path = controller.settingsManager().settingsPath();
    if (const auto &problem = controller.settingsLoadError()) {
        printLine(stderr,
                  QStringLiteral("The settings file %1 cannot be used: %2. It was left unchanged; correct it "
                                 "and start again.")
                      .arg(path, problem->message));
        QCoreApplication::exit(1);
        co_return;
    }
    if (const auto shared = orva::core::findSharedBotToken(controller.settings().projects())) {
        printLine(stderr, orva::core::sharedBotTokenText(*shared));
        QCoreApplication::exit(1);
        co_return;
    }
    if (controller.settings().projects().isEmpty()) {
        printLine(stderr,
                  QStringLiteral("No project is configured. Add one in the desktop application, or write "
                                 "the settings file by hand: %1")
                      .arg(controller.settingsManager().settingsPath()));
        QCoreApplication::exit(1);
        co_return;
    }
    co_await controller.startAll();
}

}  // namespace

int runHeadless()
{
    // One instance per settings folder: a second one would overwrite the settings and poll the
    // same bots.
    const QString folder = orva::core::SettingsManager::applicationDataDir();
    orva::core::InstanceLock lock(folder);
    const auto claim = lock.acquire();
    if (!claim) {
        printLine(stderr, QStringLiteral("Cannot lock the settings folder: %1").arg(claim.error().message));
        return 1;
    }
    if (claim->status == orva::core::InstanceLock::Status::heldElsewhere) {
        printLine(stderr,
                  QStringLiteral("Orva Tesk is already running on the settings in %1 (process %2); stop it "
                                 "before starting another.")
                      .arg(folder)
                      .arg(claim->pid));
        return 1;
    }
    // A desktop start on the same settings asks here for a window; it learns there is none.
    InstanceServer server(folder, InstanceServer::Kind::headless);
    if (QString error; !server.listen(&error))
        printLine(stderr, QStringLiteral("Other starts cannot reach this one: %1").arg(error));

    HeadlessShell shell;
    OrvaTeskAppState::Options options;
    options.console = [](const QString &line) { printLine(stdout, line); };
    OrvaTeskAppState controller(shell, options);
    QObject::connect(&controller, &OrvaTeskAppState::activityAdded, &controller,
                     [](const QString &project, const QString &line) { printLine(stdout, project + u' ' + line); });

    StopSignals stopSignals;
    if (QString error; !stopSignals.install(&error)) {
        printLine(stderr, QStringLiteral("Cannot set up signal handling: %1").arg(error));
        return 1;
    }
    bool quitting = false;
    quitOnStopRequest(stopSignals, controller, [&quitting] {
        quitting = true;
        printLine(stdout, QStringLiteral("Stopping every bot..."));
    });

    // Once started, the process is only worth keeping while some bot serves: when every bot has
    // stopped for good (a revoked token, another program polling it), it ends with status 1 so a
    // service manager can restart it or report it.
    bool started = false;
    QHash<QString, QString> lastLine;
    QObject::connect(&controller, &OrvaTeskAppState::activityAdded, &controller,
                     [&lastLine](const QString &project, const QString &line) {
                         // Without the "[HH:MM:SS] " of the activity list.
                         const qsizetype text = line.startsWith(u'[') ? line.indexOf(QStringLiteral("] ")) : -1;
                         lastLine.insert(project, text < 0 ? line : line.mid(text + 2));
                     });
    const auto exitIfNoBotServes = [&] {
        if (!started || quitting)
            return;
        for (const auto &[name, manager] : controller.botManagers()) {
            if (manager && (manager->isRunning() || manager->isStarting()))
                return;
        }
        quitting = true;
        QStringList reasons;
        for (const auto &[name, manager] : controller.botManagers())
            reasons << name + QStringLiteral(": ") + lastLine.value(name);
        printLine(stderr, QStringLiteral("Every bot has stopped. ") + reasons.join(QStringLiteral("; ")));
        QCoreApplication::exit(1);
    };
    QObject::connect(&controller, &OrvaTeskAppState::changed, &controller, exitIfNoBotServes);

    // Started from the running loop: start-up can finish without waiting for anything, and an
    // exit requested before exec() would be lost.
    QTimer::singleShot(0, &controller, [&controller, &started, exitIfNoBotServes] {
        QCoro::connect(startAll(controller), &controller, [&started, exitIfNoBotServes] {
            started = true;
            exitIfNoBotServes();
        });
    });
    const int status = QCoreApplication::exec();
    controller.dispose();
    return status;
}

}  // namespace orva::app
