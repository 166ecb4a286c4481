#pragma once

#include "app/tray_menu.h"

#include <QCoroTask>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>

#include <optional>

namespace orva::update {
struct UpdateCheckResult;
}

namespace orva::app {

// What the controller asks of the desktop around it: the window, the tray, the two dialogs and
// the desktop's helpers. The widget shell implements it; headless mode and tests have their own.
class AppShell
{
public:
    virtual ~AppShell() = default;

    // Window geometry and visibility, in logical pixels.
    virtual void setWindowSize(QSize size) = 0;
    virtual void moveWindow(QPoint topLeft) = 0;
    // Restores a minimised window, shows and activates it, and gives it the input focus.
    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;

    // Tray. setTrayIcon answers an error text when the icon cannot be shown.
    virtual std::optional<QString> setTrayIcon(const QString &assetPath) = 0;
    virtual void setTrayToolTip(const QString &text) = 0;
    virtual void setTrayMenu(TrayMenu menu) = 0;
    virtual void removeTrayIcon() = 0;

    // Opens the log file for reading and completes when the viewer was launched (or, where the
    // viewer is a program the shell waits for, when it has exited). False when nothing opened it.
    virtual QCoro::Task<bool> openLogFile(const QString &path) = 0;
    virtual void openUrl(const QUrl &url) = 0;

    // Dialogs over the window. askStopRunningBot answers true only for "Stop Bot".
    virtual QCoro::Task<bool> askStopRunningBot() = 0;
    virtual void showUpdateRequired(const orva::update::UpdateCheckResult &result) = 0;

    // Ends the process's event loop with this exit status.
    virtual void exitApplication(int status) = 0;
};

}  // namespace orva::app
