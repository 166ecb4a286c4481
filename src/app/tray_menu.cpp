#include "app/tray_menu.h"

namespace orva::app {

namespace {

// Binds an action and its argument now, so the entry does what the menu showed when it was built.
template <typename Action, typename... Args> std::function<void()> bind(const Action &action, Args... args)
{
    if (!action)
        return {};
    return [action, args...] { action(args...); };
}

QString summaryLine(const TrayMenuState &state)
{
    if (state.runningBots >= 1) {
        return QStringLiteral("%1/%2 bot%3 running")
            .arg(state.runningBots)
            .arg(state.totalBots)
            .arg(state.totalBots > 1 ? QStringLiteral("s") : QString());
    }
    if (state.totalBots == 0)
        return QStringLiteral("No bots configured");
    return QStringLiteral("All bots stopped");
}

}  // namespace

TrayMenu buildTrayMenu(const TrayMenuState &state, const TrayMenuActions &actions)
{
    TrayMenu menu;
    menu.push_back(TrayMenuItem::disabledText(summaryLine(state)));

    if (!state.projects.isEmpty()) {
        if (state.runningBots >= 1)
            menu.push_back(TrayMenuItem::action(QStringLiteral("Stop All"), bind(actions.stopAll)));
        else
            menu.push_back(TrayMenuItem::action(QStringLiteral("Start All"), bind(actions.startAll)));
    }
    menu.push_back(TrayMenuItem::separator());

    if (!state.projects.isEmpty()) {
        for (const TrayMenuState::Project &project : state.projects) {
            const QString name = project.config.name();
            std::vector<TrayMenuItem> items;
            items.push_back(TrayMenuItem::action(project.running ? QStringLiteral("Stop") : QStringLiteral("Start"),
                                                 bind(actions.toggleBot, name)));
            items.push_back(TrayMenuItem::action(QStringLiteral("Edit..."), bind(actions.editProject, project.config)));
            menu.push_back(TrayMenuItem::submenu(
                QStringLiteral("%1 %2").arg(project.running ? QStringLiteral("●") : QStringLiteral("○"), name),
                std::move(items)));
        }
        menu.push_back(TrayMenuItem::separator());
    } else {
        menu.push_back(TrayMenuItem::disabledText(QStringLiteral("No project configured")));
    }
    menu.push_back(TrayMenuItem::action(QStringLiteral("Add Project..."), bind(actions.addProject)));
    menu.push_back(TrayMenuItem::separator());

    menu.push_back(TrayMenuItem::checkbox(QStringLiteral("Skip Permission Prompts"), state.skipPermissions,
                                          bind(actions.setSkipPermissions, !state.skipPermissions))
                       .withToolTip(kSkipPermissionsToolTip));
    menu.push_back(TrayMenuItem::checkbox(QStringLiteral("Formatted answers"), state.formattedAnswers,
                                          bind(actions.setFormattedAnswers, !state.formattedAnswers))
                       .withToolTip(kFormattedAnswersToolTip));
    menu.push_back(TrayMenuItem::checkbox(QStringLiteral("Auto-start on Login"), state.autoStart,
                                          bind(actions.setAutoStart, !state.autoStart)));
    menu.push_back(TrayMenuItem::action(QStringLiteral("Voice Transcription..."), bind(actions.openVoiceSettings))
                       .withToolTip(kVoiceTranscriptionToolTip));
    menu.push_back(TrayMenuItem::separator());
    menu.push_back(
        TrayMenuItem::action(state.windowVisible ? QStringLiteral("Hide Window") : QStringLiteral("Show Window"),
                             bind(actions.toggleWindow)));
    menu.push_back(TrayMenuItem::action(QStringLiteral("View Logs"), bind(actions.viewLogs)));
    menu.push_back(TrayMenuItem::action(QStringLiteral("Help & Guides"), bind(actions.openHelp)));
    menu.push_back(TrayMenuItem::action(QStringLiteral("Quit"), bind(actions.quit)));
    return menu;
}

}  // namespace orva::app
