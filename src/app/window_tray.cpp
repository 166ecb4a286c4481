#include "app/window_tray.h"

#include "app/app_state.h"
#include "app/bot_manager.h"
#include "build_config.h"
#include "core/log_service.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace orva::app {

using orva::core::ProjectConfig;

QCoro::Task<> WindowTray::initTray()
{
    QPointer<OrvaTeskAppState> app(&_app);
    _app._print(QStringLiteral("[Tray] Initializing tray..."));
    if (const auto error = _applyTrayIcon()) {
        // Start-up goes on without a working tray.
        _app._print(QStringLiteral("[Tray] Error: %1").arg(*error));
        _app.addLog(QStringLiteral("Tray error: %1").arg(*error));
        co_return;
    }
    _shell.setTrayToolTip(QStringLiteral("Orva Tesk"));
    _app._print(QStringLiteral("[Tray] Icon set successfully"));
    _app.addLog(QStringLiteral("Tray icon set"));
    co_await updateTrayMenu();
    if (!app)
        co_return;
    _app._print(QStringLiteral("[Tray] Menu set successfully"));
}

std::optional<QString> WindowTray::_applyTrayIcon()
{
    bool anyRunning = false;
    for (const auto &[name, manager] : _app.botManagers())
        anyRunning = anyRunning || (manager && manager->isRunning());
    const QString relative =
        anyRunning ? QStringLiteral("assets/tray_icon_running.ico") : QStringLiteral("assets/tray_icon_stopped.ico");
    _app._print(QStringLiteral("[Tray] Setting icon: %1").arg(relative));
    return _shell.setTrayIcon(QDir(_app._options.assetsDir).filePath(QFileInfo(relative).fileName()));
}

QCoro::Task<> WindowTray::updateTrayIcon()
{
    if (const auto error = _applyTrayIcon())
        _app._print(QStringLiteral("[Tray] Error: %1").arg(*error));
    co_return;
}

TrayMenuState WindowTray::_menuState() const
{
    TrayMenuState state;
    state.totalBots = int(_app.botManagers().size());
    for (const auto &[name, manager] : _app.botManagers())
        state.runningBots += (manager && manager->isRunning()) ? 1 : 0;
    const orva::core::AppSettings &settings = _app.settings();
    for (const ProjectConfig &project : settings.projects())
        state.projects.push_back({project, _app.isBotRunning(project.name())});
    state.skipPermissions = settings.skipPermissions();
    state.formattedAnswers = settings.formattedAnswers();
    state.autoStart = settings.autoStart();
    state.windowVisible = _windowVisible;
    return state;
}

TrayMenuActions WindowTray::_menuActions()
{
    // The menu outlives any one state of the controller, and may outlive the controller itself.
    QPointer<OrvaTeskAppState> self(&_app);
    // An operation of the controller, or of one of its parts, started from a menu entry.
    const auto spawn = [self](auto operation) {
        return [self, operation](auto &&...args) {
            if (self)
                self->_spawn(operation(*self, args...));
        };
    };
    // A switch redraws the menu once the change is stored, so its check mark follows.
    const auto toggle = [self](QCoro::Task<> (OrvaTeskAppState::*handler)(bool)) {
        return [self, handler](bool value) {
            if (!self)
                return;
            self->_spawn([](QPointer<OrvaTeskAppState> s, auto handler, bool value) -> QCoro::Task<> {
                co_await ((*s).*handler)(value);
                if (s)
                    co_await s->windowTray().updateTrayMenu();
            }(self, handler, value));
        };
    };
    TrayMenuActions actions;
    actions.startAll = spawn([](OrvaTeskAppState &app) { return app.startAll(); });
    actions.stopAll = spawn([](OrvaTeskAppState &app) { return app.stopAll(); });
    actions.toggleBot = spawn([](OrvaTeskAppState &app, const QString &name) { return app.toggleBot(name); });
    actions.editProject = spawn([](OrvaTeskAppState &app, const ProjectConfig &project) {
        return app.projectEditor().showEditProjectDialog(project);
    });
    actions.addProject = spawn([](OrvaTeskAppState &app) { return app.projectEditor().showAddProjectDialog(); });
    actions.openVoiceSettings = spawn([](OrvaTeskAppState &app) { return app.showVoiceSettings(); });
    actions.setSkipPermissions = toggle(&OrvaTeskAppState::handleSkipPermissionsChanged);
    actions.setFormattedAnswers = toggle(&OrvaTeskAppState::handleFormattedAnswersChanged);
    actions.setAutoStart = toggle(&OrvaTeskAppState::handleAutoStartChanged);
    actions.toggleWindow = spawn([](OrvaTeskAppState &app) { return app.windowTray().toggleWindow(); });
    actions.viewLogs = spawn([](OrvaTeskAppState &app) { return app.windowTray().openLogFile(); });
    actions.openHelp = [self] {
        if (self)
            self->windowTray().openHelpPage();
    };
    actions.quit = spawn([](OrvaTeskAppState &app) { return app.quit(); });
    return actions;
}

QCoro::Task<> WindowTray::updateTrayMenu()
{
    _menu = buildTrayMenu(_menuState(), _menuActions());
    _shell.setTrayMenu(_menu);
    co_await updateTrayIcon();
}

QCoro::Task<> WindowTray::showWindow(bool forOnboarding)
{
    if (forOnboarding)
        _shell.setWindowSize(kOnboardingWindowSize);
    _shell.moveWindow(kWindowPosition);
    _shell.showWindow();
    _windowVisible = true;
    co_await updateTrayMenu();
}

QCoro::Task<> WindowTray::hideWindow()
{
    _shell.hideWindow();
    _windowVisible = false;
    co_await updateTrayMenu();
}

QCoro::Task<> WindowTray::toggleWindow()
{
    if (_windowVisible)
        co_await hideWindow();
    else
        co_await showWindow();
}

QCoro::Task<> WindowTray::resetWindowSize()
{
    _shell.setWindowSize(kWindowSize);
    co_return;
}

QCoro::Task<> WindowTray::openLogFile()
{
    QPointer<OrvaTeskAppState> app(&_app);
    const QString path = orva::core::LogService::instance().logPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        _app.addLog(QStringLiteral("No log file found"));
        co_return;
    }
    const bool opened = co_await _shell.openLogFile(path);
    if (app && opened)
        _app.addLog(QStringLiteral("Opened log file"));
}

void WindowTray::openHelpPage()
{
    _shell.openUrl(QUrl(QString::fromLatin1(orva::build::kHelpUrl)));
}

void WindowTray::onWindowBlur()
{
    if (_app.projectEditor().editingProject() || _app.showOnboarding() || _app.settings().projects().isEmpty())
        return;
    _shell.hideWindow();
    _windowVisible = false;
    _app._spawn(updateTrayMenu());
}

QCoro::Task<> WindowTray::onWindowClose()
{
    _shell.hideWindow();
    _windowVisible = false;
    _app._spawn(updateTrayMenu());
    co_return;
}

}  // namespace orva::app
