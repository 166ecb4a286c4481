#include "ui/desktop_app.h"

#include "app/app_state.h"
#include "app/instance_channel.h"
#include "app/stop_signals.h"
#include "build_config.h"
#include "core/detached_task.h"
#include "core/instance_lock.h"
#include "core/settings_manager.h"
#include "ui/onboarding/onboarding_wizard.h"
#include "ui/theme.h"
#include "ui/widget_shell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace orva::ui {

namespace {

void printLine(FILE *stream, const QString &line)
{
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A second start on the same settings: the running desktop instance shows its window and this
// one ends with status 0. A headless instance has no window to show; that start fails.
QCoro::Task<int> showRunningInstance(QString folder, qint64 pid)
{
    using orva::app::InstanceAnswer;
    const InstanceAnswer answer = co_await orva::app::askRunningInstanceToShow(folder);
    switch (answer) {
    case InstanceAnswer::shown:
        printLine(stdout, QStringLiteral("Orva Tesk is already running (process %1); its window is shown.").arg(pid));
        co_return 0;
    case InstanceAnswer::headless:
        printLine(stderr,
                  QStringLiteral("Orva Tesk is already running headless on the settings in %1 (process %2); "
                                 "stop it before starting the desktop application.")
                      .arg(folder)
                      .arg(pid));
        break;
    case InstanceAnswer::foreign:
        printLine(stderr,
                  QStringLiteral("Orva Tesk is already running on the settings in %1 (process %2), but its "
                                 "channel %3 belongs to another user; it was not asked for its window.")
                      .arg(folder)
                      .arg(pid)
                      .arg(orva::app::InstanceServer::socketPath(folder)));
        break;
    case InstanceAnswer::silent:
        printLine(stderr,
                  QStringLiteral("Orva Tesk is already running on the settings in %1 (process %2) and did "
                                 "not answer.")
                      .arg(folder)
                      .arg(pid));
        break;
    }
    co_return 1;
}

}  // namespace

int runDesktop(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(orva::build::kAppName));
    QApplication::setApplicationDisplayName(QStringLiteral("Orva Tesk"));
    QApplication::setApplicationVersion(QString::fromLatin1(orva::build::kVersion));
    // The program lives in the tray: hiding or closing the window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    theme::apply(app);
    // One instance per settings folder: two would overwrite each other's settings and poll the
    // same bots.
    const QString folder = orva::core::SettingsManager::applicationDataDir();
    orva::core::InstanceLock lock(folder);
    const auto claim = lock.acquire();
    if (!claim) {
        printLine(stderr, QStringLiteral("Cannot lock the settings folder: %1").arg(claim.error().message));
        return 1;
    }
    if (claim->status == orva::core::InstanceLock::Status::heldElsewhere) {
        // Asked from the running loop: an answer that comes at once must not exit before exec().
        QTimer::singleShot(0, &app, [folder, pid = claim->pid, &app] {
            QCoro::connect(showRunningInstance(folder, pid), &app, [](int status) { QCoreApplication::exit(status); });
        });
        return QApplication::exec();
    }

    // "Download Update" opens the browser.
    orva::update::UpdateService::setDefaultUrlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });

    WidgetShell::Options options;
    options.onboarding = &OnboardingWizard::create;
    WidgetShell shell(options);
    auto controller = std::make_unique<orva::app::OrvaTeskAppState>(shell);
    shell.attach(*controller);
    orva::app::InstanceServer server(folder, orva::app::InstanceServer::Kind::desktop);
    QObject::connect(&server, &orva::app::InstanceServer::showRequested, controller.get(), [&controller] {
        orva::core::startDetached(controller->windowTray().showWindow(), controller.get());
    });
    if (QString error; !server.listen(&error))
        printLine(stderr, QStringLiteral("Other starts cannot reach this one: %1").arg(error));

    // SIGTERM and SIGINT end the program as "Quit" does: every bot stopped, status 0.
    orva::app::StopSignals stopSignals;
    if (QString error; !stopSignals.install(&error))
        printLine(stderr, QStringLiteral("Cannot set up signal handling: %1").arg(error));
    orva::app::quitOnStopRequest(stopSignals, *controller);

    controller->initState();
    if (!shell.hasTray()) {
        // Nothing else would ever show the window: show it while start-up runs.
        orva::core::startDetached(controller->windowTray().showWindow(), controller.get());
    }
    const int status = QApplication::exec();
    shell.detach();
    controller.reset();
    return status;
}

}  // namespace orva::ui
