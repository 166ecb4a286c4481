#include "app/headless.h"

#include "app/app_shell.h"
#include "app/app_state.h"
#include "app/bot_manager.h"
#include "update/update_service.h"

#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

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
    void setWindowSize(QSize) override {}
    void moveWindow(QPoint) override {}
    void showWindow() override {}
    void hideWindow() override {}
    std::optional<QString> setTrayIcon(const QString &) override { return std::nullopt; }
    void setTrayToolTip(const QString &) override {}
    void setTrayMenu(TrayMenu) override {}
    void removeTrayIcon() override {}
    QCoro::Task<bool> openLogFile(const QString &) override { co_return false; }
    void openUrl(const QUrl &) override {}
    QCoro::Task<bool> askStopRunningBot() override { co_return false; }
    void showUpdateRequired(const orva::update::UpdateCheckResult &) override
    {
        printLine(stderr, QStringLiteral("A new version of Orva Tesk is required; every bot now answers with the "
                                         "update notice."));
    }
    void exitApplication(int status) override { QCoreApplication::exit(status); }
};

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

QCoro::Task<> startAll(OrvaTeskAppState &controller)
{
    QPointer<OrvaTeskAppState> self(&controller);
    co_await controller._initApp();
    if (!self)
        co_return;
    if (controller.settings().projects().isEmpty()) {
        printLine(stderr, QStringLiteral("No project is configured. Add one in the desktop application, or write "
                                         "the settings file by hand: %1")
                              .arg(controller.settingsManager().settingsPath()));
        QCoreApplication::exit(1);
        co_return;
    }
    co_await controller._startAll();
}

}  // namespace

int runHeadless()
{
    HeadlessShell shell;
    OrvaTeskAppState::Options options;
    options.console = [](const QString &line) { printLine(stdout, line); };
    OrvaTeskAppState controller(shell, options);
    QObject::connect(&controller, &OrvaTeskAppState::activityAdded, &controller,
                     [](const QString &project, const QString &line) { printLine(stdout, project + u' ' + line); });

    // Signals arrive on a pipe so the stop runs on the event loop, not in the handler.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        printLine(stderr, QStringLiteral("Cannot set up signal handling"));
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    bool quitting = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, &controller, [&] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (quitting)
            return;
        quitting = true;
        printLine(stdout, QStringLiteral("Stopping every bot..."));
        QCoro::connect(controller._quit(), &controller, [] {});
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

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
