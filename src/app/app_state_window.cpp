// The controller's window and tray: the tray icon and menu, showing and hiding the window, and
// the files and pages the menu opens.

#include "app/app_state.h"

#include "app/bot_manager.h"
#include "build_config.h"
#include "core/log_service.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace orva::app {

using orva::core::ProjectConfig;

QCoro::Task<> OrvaTeskAppState::initTray()
{
    QPointer<OrvaTeskAppState> self(this);
    _print(QStringLiteral("[Tray] Initializing tray..."));
    if (const auto error = _applyTrayIcon()) {
        // Start-up goes on without a working tray.
        _print(QStringLiteral("[Tray] Error: %1").arg(*error));
        addLog(QStringLiteral("Tray error: %1").arg(*error));
        co_return;
    }
    _shell.setTrayToolTip(QStringLiteral("Orva Tesk"));
    _print(QStringLiteral("[Tray] Icon set successfully"));
    addLog(QStringLiteral("Tray icon set"));
    co_await updateTrayMenu();
    if (!self)
        co_return;
    _print(QStringLiteral("[Tray] Menu set successfully"));
}

std::optional<QString> OrvaTeskAppState::_applyTrayIcon()
{
    bool anyRunning = false;
    for (const auto &[name, manager] : _botManagers)
        anyRunning = anyRunning || (manager && manager->isRunning());
    const QString relative =
        anyRunning ? QStringLiteral("assets/tray_icon_running.ico") : QStringLiteral("assets/tray_icon_stopped.ico");
    _print(QStringLiteral("[Tray] Setting icon: %1").arg(relative));
    return _shell.setTrayIcon(QDir(_options.assetsDir).filePath(QFileInfo(relative).fileName()));
}

QCoro::Task<> OrvaTeskAppState::updateTrayIcon()
{
    if (const auto error = _applyTrayIcon())
        _print(QStringLiteral("[Tray] Error: %1").arg(*error));
    co_return;
}

TrayMenuState OrvaTeskAppState::_trayMenuState() const
{
    TrayMenuState state;
    state.totalBots = int(_botManagers.size());
    for (const auto &[name, manager] : _botManagers)
        state.runningBots += (manager && manager->isRunning()) ? 1 : 0;
    for (const ProjectConfig &project : settings().projects())
        state.projects.push_back({project, isBotRunning(project.name())});
    state.skipPermissions = settings().skipPermissions();
    state.formattedAnswers = settings().formattedAnswers();
    state.autoStart = settings().autoStart();
    state.windowVisible = _isWindowVisible;
    return state;
}

TrayMenuActions OrvaTeskAppState::_trayMenuActions()
{
    // The menu outlives any one state of the controller, and may outlive the controller itself.
    QPointer<OrvaTeskAppState> self(this);
    const auto spawn = [self](auto operation) {
        return [self, operation](auto &&...args) {
            if (self)
                self->_spawn((self->*operation)(args...));
        };
    };
    TrayMenuActions actions;
    actions.startAll = spawn(&OrvaTeskAppState::startAll);
    actions.stopAll = spawn(&OrvaTeskAppState::stopAll);
    actions.toggleBot = spawn(&OrvaTeskAppState::toggleBot);
    actions.editProject = spawn(&OrvaTeskAppState::showEditProjectDialog);
    actions.addProject = spawn(&OrvaTeskAppState::showAddProjectDialog);
    actions.openVoiceSettings = spawn(&OrvaTeskAppState::showVoiceSettings);
    // The switches redraw the menu once the change is stored, so its check mark follows.
    actions.setSkipPermissions = [self](bool value) {
        if (!self)
            return;
        self->_spawn([](QPointer<OrvaTeskAppState> s, bool value) -> QCoro::Task<> {
            co_await s->handleSkipPermissionsChanged(value);
            if (s)
                co_await s->updateTrayMenu();
        }(self, value));
    };
    actions.setFormattedAnswers = [self](bool value) {
        if (!self)
            return;
        self->_spawn([](QPointer<OrvaTeskAppState> s, bool value) -> QCoro::Task<> {
            co_await s->handleFormattedAnswersChanged(value);
            if (s)
                co_await s->updateTrayMenu();
        }(self, value));
    };
    actions.setAutoStart = [self](bool value) {
        if (!self)
            return;
        self->_spawn([](QPointer<OrvaTeskAppState> s, bool value) -> QCoro::Task<> {
            co_await s->handleAutoStartChanged(value);
            if (s)
                co_await s->updateTrayMenu();
        }(self, value));
    };
    actions.toggleWindow = spawn(&OrvaTeskAppState::toggleWindow);
    actions.viewLogs = spawn(&OrvaTeskAppState::openLogFile);
    actions.openHelp = [self] {
        if (self)
            self->openHelpPage();
    };
    actions.quit = spawn(&OrvaTeskAppState::quit);
    return actions;
}

QCoro::Task<> OrvaTeskAppState::updateTrayMenu()
{
    _trayMenu = buildTrayMenu(_trayMenuState(), _trayMenuActions());
    _shell.setTrayMenu(_trayMenu);
    co_await updateTrayIcon();
}

QCoro::Task<> OrvaTeskAppState::showWindow(bool forOnboarding)
{
    if (forOnboarding)
        _shell.setWindowSize(kOnboardingWindowSize);
    _shell.moveWindow(kWindowPosition);
    _shell.showWindow();
    _isWindowVisible = true;
    co_await updateTrayMenu();
}

QCoro::Task<> OrvaTeskAppState::hideWindow()
{
    _shell.hideWindow();
    _isWindowVisible = false;
    co_await updateTrayMenu();
}

QCoro::Task<> OrvaTeskAppState::toggleWindow()
{
    if (_isWindowVisible)
        co_await hideWindow();
    else
        co_await showWindow();
}

QCoro::Task<> OrvaTeskAppState::resetWindowSize()
{
    _shell.setWindowSize(kWindowSize);
    co_return;
}

QCoro::Task<> OrvaTeskAppState::openLogFile()
{
    QPointer<OrvaTeskAppState> self(this);
    const QString path = orva::core::LogService::instance().logPath();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        addLog(QStringLiteral("No log file found"));
        co_return;
    }
    const bool opened = co_await _shell.openLogFile(path);
    if (self && opened)
        addLog(QStringLiteral("Opened log file"));
}

void OrvaTeskAppState::openHelpPage()
{
    _shell.openUrl(QUrl(QString::fromLatin1(orva::build::kHelpUrl)));
}

void OrvaTeskAppState::onWindowBlur()
{
    if (_editingProject || _showOnboarding || settings().projects().isEmpty())
        return;
    _shell.hideWindow();
    _isWindowVisible = false;
    _spawn(updateTrayMenu());
}

QCoro::Task<> OrvaTeskAppState::onWindowClose()
{
    _shell.hideWindow();
    _isWindowVisible = false;
    _spawn(updateTrayMenu());
    co_return;
}

}  // namespace orva::app
