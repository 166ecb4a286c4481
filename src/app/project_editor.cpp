#include "app/project_editor.h"

#include "app/app_state.h"
#include "app/bot_manager.h"

#include <QPointer>

namespace orva::app {

using orva::core::ProjectConfig;

QCoro::Task<> ProjectEditor::showAddProjectDialog()
{
    _editing = ProjectConfig{};
    _app._editingVoiceSettings = false;
    _app._screenUpdate();
    co_await _app.windowTray().showWindow();
}

QCoro::Task<> ProjectEditor::showEditProjectDialog(ProjectConfig project)
{
    QPointer<OrvaTeskAppState> app(&_app);
    QPointer<BotManager> manager = _app.botManager(project.name());
    if (manager && manager->isRunning()) {
        co_await _app.windowTray().showWindow();
        const bool stopBot = co_await _app._shell.askStopRunningBot();
        if (!app || !stopBot)
            co_return;
        if (manager)
            co_await manager->stop();
        if (!app)
            co_return;
        co_await _app.windowTray().updateTrayMenu();
        if (!app)
            co_return;
    }
    _editing = project;
    _app._editingVoiceSettings = false;
    _app._screenUpdate();
    co_await _app.windowTray().showWindow();
}

QCoro::Task<> ProjectEditor::saveProject(ProjectConfig project, QString oldName)
{
    QPointer<OrvaTeskAppState> app(&_app);
    // The file decides: a change that could not be saved leaves the form open and everything
    // else as it was.
    const bool adding = oldName.isEmpty();
    // The form does not show the model: the one chosen from the chat stays.
    for (const ProjectConfig &old : _app.settings().projects()) {
        if (!adding && old.name() == oldName)
            project = project.withModel(old.model());
    }
    // Two plain statements: g++ 12 frees the result of a co_await inside ?: too early.
    orva::core::Result<void> saved;
    if (adding)
        saved = co_await _app._settingsManager.addProject(project);
    else
        saved = co_await _app._settingsManager.updateProject(oldName, project);
    if (!app)
        co_return;
    if (!saved) {
        _app._reportSaveFailure(saved.error());
        co_return;
    }
    if (adding) {
        _app.addLogForProject(project.name(), QStringLiteral("Added project: %1").arg(project.name()));
    } else {
        if (oldName != project.name())
            _app._forgetProject(oldName);
        _app.addLogForProject(project.name(), QStringLiteral("Updated project: %1").arg(project.name()));
    }
    _editing.reset();
    _app._screenUpdate();
    _app.initBotManagerForProject(project);
    co_await _app.windowTray().updateTrayMenu();
}

QCoro::Task<> ProjectEditor::deleteProject(QString name)
{
    QPointer<OrvaTeskAppState> app(&_app);
    const orva::core::Result<void> saved = co_await _app._settingsManager.removeProject(name);
    if (!app)
        co_return;
    if (!saved) {
        _app._reportSaveFailure(saved.error());
        co_return;
    }
    _app._forgetProject(name);
    _app.addLog(QStringLiteral("Removed project: %1").arg(name));
    _editing.reset();
    _app._screenUpdate();
    co_await _app.windowTray().updateTrayMenu();
}

void ProjectEditor::cancelEditProject()
{
    _editing.reset();
    _app._screenUpdate();
}

QCoro::Task<> ProjectEditor::completeOnboarding(ProjectConfig project)
{
    QPointer<OrvaTeskAppState> app(&_app);
    const orva::core::Result<void> saved = co_await _app._settingsManager.addProject(project);
    if (!app)
        co_return;
    if (!saved) {
        _app._reportSaveFailure(saved.error());
        co_return;
    }
    _app.addLogForProject(project.name(), QStringLiteral("Added project: %1").arg(project.name()));
    _app.initBotManagerForProject(project);
    co_await _app.windowTray().updateTrayMenu();
    if (!app)
        co_return;
    co_await _app.windowTray().resetWindowSize();
    if (!app)
        co_return;
    _app._showOnboarding = false;
    _app._screenUpdate();
    QPointer<BotManager> manager = _app.botManager(project.name());
    if (!manager)
        co_return;
    const bool started = co_await manager->start();
    if (app && started)
        _app.addLogForProject(project.name(), QStringLiteral("Bot started"));
}

}  // namespace orva::app
