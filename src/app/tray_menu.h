#pragma once

#include "core/settings.h"

#include <QList>
#include <QString>

#include <functional>
#include <vector>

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
    QString toolTip;  // shown on hover; none when empty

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

// What the "Formatted answers" switch decides, on the tray menu and on the main screen.
inline const QString kFormattedAnswersToolTip =
    QStringLiteral("On: Claude's Markdown shows in Telegram as bold, code blocks, links and lists.\n"
                   "Off: answers arrive as plain text with the Markdown markers removed.");

// What the voice transcription settings are for.
inline const QString kVoiceTranscriptionToolTip =
    QStringLiteral("Voice notes sent to a bot become prompts through a speech-to-text server you choose.");

using TrayMenu = std::vector<TrayMenuItem>;

// What the tray menu shows, taken from the controller's state when the menu is rebuilt.
struct TrayMenuState
{
    struct Project
    {
        orva::core::ProjectConfig config;
        bool running = false;
    };

    // The configured projects in their stored order.
    QList<Project> projects;
    // Bot managers that exist and those of them that run (the summary line counts these).
    int totalBots = 0;
    int runningBots = 0;
    bool skipPermissions = false;
    bool formattedAnswers = true;
    bool autoStart = false;
    bool windowVisible = false;
};

// What the menu's entries do; the builder binds each entry to one of these. An empty one leaves
// its entries without an effect.
struct TrayMenuActions
{
    std::function<void()> startAll;
    std::function<void()> stopAll;
    std::function<void(const QString &name)> toggleBot;
    std::function<void(const orva::core::ProjectConfig &project)> editProject;
    std::function<void()> addProject;
    std::function<void(bool value)> setSkipPermissions;
    std::function<void(bool value)> setFormattedAnswers;
    std::function<void(bool value)> setAutoStart;
    std::function<void()> openVoiceSettings;
    std::function<void()> toggleWindow;
    std::function<void()> viewLogs;
    std::function<void()> openHelp;
    std::function<void()> quit;
};

// The tray's context menu for this state: entries, their texts, check marks and enabled state.
TrayMenu buildTrayMenu(const TrayMenuState &state, const TrayMenuActions &actions);

}  // namespace orva::app
