#pragma once

#include <QCoroTask>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace orva::update {
struct UpdateCheckResult;
}

namespace orva::app {

// One entry of the tray's context menu, described as plain data so the controller can build
// the menu without a widget toolkit and tests can read it back item by item.
struct TrayMenuItem
{
    enum class Kind { text, action, checkbox, separator, submenu };

    Kind kind = Kind::action;
    QString label;
    bool enabled = true;
    bool checked = false;
    std::function<void()> onTriggered;
    std::vector<TrayMenuItem> children;  // submenus only
    QString toolTip;                     // shown on hover; none when empty

    static TrayMenuItem separator() { return {Kind::separator, {}, true, false, {}, {}}; }
    static TrayMenuItem disabledText(QString label) { return {Kind::text, std::move(label), false, false, {}, {}}; }
    static TrayMenuItem action(QString label, std::function<void()> run)
    {
        return {Kind::action, std::move(label), true, false, std::move(run), {}};
    }
    static TrayMenuItem checkbox(QString label, bool checked, std::function<void()> run)
    {
        return {Kind::checkbox, std::move(label), true, checked, std::move(run), {}};
    }
    static TrayMenuItem submenu(QString label, std::vector<TrayMenuItem> children)
    {
        return {Kind::submenu, std::move(label), true, false, {}, std::move(children)};
    }
    TrayMenuItem withToolTip(QString text) &&
    {
        toolTip = std::move(text);
        return std::move(*this);
    }
};

// What the "Skip Permission Prompts" switch decides, on the tray menu and on the main screen. The
// name alone does not say that off is the mode in which every risky step is asked on the phone.
inline const QString kSkipPermissionsToolTip = QStringLiteral(
    "On: Claude edits files and runs commands without asking.\n"
    "Off: Claude asks in the Telegram chat before it edits a file or runs a command, and you tap Allow or Deny.");

using TrayMenu = std::vector<TrayMenuItem>;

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
