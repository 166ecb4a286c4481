#pragma once

#include "app/app_shell.h"
#include "app/ordered_map.h"
#include "app/project_editor.h"
#include "app/window_tray.h"
#include "core/clock.h"
#include "core/settings_manager.h"
#include "update/update_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTime>

#include <functional>
#include <optional>

namespace orva::app {

class BotManager;

// The application's one controller. It owns the settings store, the update service, one bot
// manager and one activity log per project, and it is the only place where projects and the
// global switches change: the project list through its ProjectEditor, the window and the tray
// through its WindowTray. Screens and the tray only call its operations and redraw from its
// state when `changed` fires; what it needs from the desktop goes through AppShell.
class OrvaTeskAppState final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // The local time of activity lines.
        std::shared_ptr<orva::core::Clock> clock = orva::core::Clock::system();
        // Console diagnostics ("[Init] ...", "[Tray] ..."); standard output by default.
        std::function<void(const QString &)> console;
        // Where the tray icon images live; by default "assets" beside the executable, or the
        // installed data folder (assetsDirFor).
        QString assetsDir;
    };

    static constexpr int kMaxActivityLines = 100;

    explicit OrvaTeskAppState(AppShell &shell, QObject *parent = nullptr);
    OrvaTeskAppState(AppShell &shell, Options options, QObject *parent = nullptr);
    ~OrvaTeskAppState() override;

    // Comes into service: starts the start-up sequence without waiting for it.
    void initState();
    // Taken out of service without going through quit.
    void dispose();

    // Read-only views for the screens.
    orva::core::SettingsManager &settingsManager() { return _settingsManager; }
    const orva::core::AppSettings &settings() const { return _settingsManager.settings(); }
    orva::update::UpdateService &updateService() { return _updateService; }
    const OrderedMap<QPointer<BotManager>> &botManagers() const { return _botManagers; }
    BotManager *botManager(const QString &name) const;
    bool isBotRunning(const QString &name) const;
    const OrderedMap<QStringList> &activityLogs() const { return _activityLogs; }
    // The project's runs of today, from its usage tally ("Today: 2 runs · 1.2k in · 94 out ·
    // $0.6250"); empty for an unknown project.
    QString usageToday(const QString &name) const;
    // The project's last run found the CLI signed out, and no run has succeeded since.
    bool claudeSignedOut(const QString &name) const;
    QStringList activityLog(const QString &name) const;
    bool isLoading() const { return _isLoading; }
    // The voice transcription section is open on the main screen.
    bool editingVoiceSettings() const { return _editingVoiceSettings; }
    bool claudeInstalled() const { return _claudeInstalled; }
    const std::optional<orva::update::UpdateCheckResult> &updateResult() const { return _updateResult; }
    QString appVersion() const;
    bool showOnboarding() const { return _showOnboarding; }
    // Why the settings file found at start-up could not be used (the defaults are in use then).
    const std::optional<orva::core::Error> &settingsLoadError() const { return _settingsLoadError; }
    QString installId() const;
    // The project form and the changes of the project list.
    ProjectEditor &projectEditor() { return _projectEditor; }
    const ProjectEditor &projectEditor() const { return _projectEditor; }
    // The window and the tray.
    WindowTray &windowTray() { return _windowTray; }
    const WindowTray &windowTray() const { return _windowTray; }

    // Start-up.
    QCoro::Task<> initApp();
    QCoro::Task<> checkClaudeCli();
    // Takes the outcome of a CLI check, the controller's own or the onboarding wizard's.
    void applyCliCheck(const orva::core::Result<QString> &result);
    void initAllBotManagers();
    void initBotManagerForProject(const orva::core::ProjectConfig &project);
    QCoro::Task<> initUpdateService();
    void onCheckResult(const orva::update::UpdateCheckResult &result);

    // Activity logs.
    void addLog(const QString &message);
    void addLogForProject(const QString &name, const QString &message);
    void clearLog(const QString &name);

    // Operations of the screens and the tray.
    QCoro::Task<> toggleBot(QString name);
    QCoro::Task<> handleSkipPermissionsChanged(bool value);
    QCoro::Task<> handleFormattedAnswersChanged(bool value);
    // "Keep Claude ready for", in minutes (0: never).
    QCoro::Task<> handleKeepWarmMinutesChanged(int minutes);
    // "Start Claude with the bot".
    QCoro::Task<> handleStartClaudeWithBotChanged(bool value);
    QCoro::Task<> handleAutoStartChanged(bool value);
    // What the voice transcription section hands over. The key field never shows the stored key:
    // left empty it keeps it; forgetKey removes it.
    struct VoiceSettingsInput
    {
        QString baseUrl;  // empty: transcription off
        QString model;
        QString language;
        QString newApiKey;
        bool forgetKey = false;
    };
    QCoro::Task<> showVoiceSettings();
    // Saves the transcription setting and hands it to every bot; closes the section when saved.
    // An address that is not http or https, or a failed save, shows in the notice bar and keeps
    // the section open with what was typed.
    QCoro::Task<> saveVoiceSettings(VoiceSettingsInput input);
    void cancelVoiceSettings();
    QCoro::Task<> skipOnboarding();
    QCoro::Task<> startAll();
    QCoro::Task<> stopAll();
    QCoro::Task<> quit();

Q_SIGNALS:
    // A field the screens draw from changed: redraw.
    void changed();
    // A line was added to a project's activity log.
    void activityAdded(const QString &project, const QString &line);
    // A change could not be saved and was undone; the screens show the message.
    void saveFailed(const QString &message);

private:
    // The controller's two parts work on its state directly.
    friend class ProjectEditor;
    friend class WindowTray;

    void _screenUpdate() { Q_EMIT changed(); }
    void _print(const QString &line) const;
    void _disposeManager(const QString &name);
    // A project left the list (deleted or renamed): its bot manager and activity log go.
    void _forgetProject(const QString &name);
    // A change was not saved: the screens redraw from the settings as the file has them and show
    // why.
    void _reportSaveFailure(const orva::core::Error &error);
    // Keeps the model the project's chat chose in the settings file; its bot uses it already.
    QCoro::Task<> _saveProjectModel(QString name, QString model);
    // Keeps a daily budget the chat raised.
    QCoro::Task<> _saveProjectBudget(QString name, double usd);
    // Fire-and-forget entry point for a coroutine started from a callback.
    void _spawn(QCoro::Task<> task);

    AppShell &_shell;
    Options _options;
    orva::core::SettingsManager _settingsManager;
    orva::update::UpdateService _updateService;
    OrderedMap<QPointer<BotManager>> _botManagers;
    OrderedMap<QStringList> _activityLogs;
    bool _isLoading = true;
    bool _editingVoiceSettings = false;
    bool _claudeInstalled = true;
    std::optional<orva::update::UpdateCheckResult> _updateResult;
    bool _showOnboarding = false;
    std::optional<orva::core::Error> _settingsLoadError;
    // A check has demanded an update; never cleared while the program runs.
    bool _updateRequired = false;
    ProjectEditor _projectEditor{*this};
    WindowTray _windowTray{*this, _shell};
};

}  // namespace orva::app
