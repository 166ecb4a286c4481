#pragma once

#include "app/app_shell.h"

#include <QCoroTask>
#include <QPoint>
#include <QSize>
#include <QString>

#include <optional>

namespace orva::app {

class OrvaTeskAppState;

// The controller's window and tray: the tray icon and menu, showing and hiding the window, and
// the files and pages the menu opens. Owned by the controller; the desktop's part goes through
// AppShell.
class WindowTray final
{
public:
    static constexpr QSize kWindowSize{360, 520};
    static constexpr QSize kOnboardingWindowSize{400, 700};
    static constexpr QPoint kWindowPosition{100, 30};

    WindowTray(OrvaTeskAppState &app, AppShell &shell) : _app(app), _shell(shell) { }
    WindowTray(const WindowTray &) = delete;
    WindowTray &operator=(const WindowTray &) = delete;

    bool isWindowVisible() const { return _windowVisible; }
    // The tray menu as last built (for the shell and for tests).
    const TrayMenu &trayMenu() const { return _menu; }

    // Sets the icon, the tool tip and the menu; start-up goes on without a working tray.
    QCoro::Task<> initTray();
    QCoro::Task<> updateTrayIcon();
    // Rebuilds the menu from the controller's state, then the icon.
    QCoro::Task<> updateTrayMenu();
    QCoro::Task<> showWindow(bool forOnboarding = false);
    QCoro::Task<> hideWindow();
    QCoro::Task<> toggleWindow();
    QCoro::Task<> resetWindowSize();
    QCoro::Task<> openLogFile();
    void openHelpPage();
    // The window lost the focus: it hides, unless a form, the onboarding or an empty project
    // list needs it.
    void onWindowBlur();
    QCoro::Task<> onWindowClose();

private:
    TrayMenuState _menuState() const;
    TrayMenuActions _menuActions();
    // Sets the icon for the current running state; an error text when the tray refused it.
    std::optional<QString> _applyTrayIcon();

    OrvaTeskAppState &_app;
    AppShell &_shell;
    bool _windowVisible = false;
    TrayMenu _menu;
};

}  // namespace orva::app
