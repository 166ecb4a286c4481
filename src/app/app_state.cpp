#include "app/app_state.h"

#include "app/bot_manager.h"
#include "app/install_layout.h"
#include "bot/command_texts.h"
#include "bot/transcription_client.h"
#include "bot/usage_tally.h"
#include "build_config.h"
#include "claude/claude_spawner.h"
#include "core/detached_task.h"
#include "core/free_memory.h"
#include "core/log_service.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace orva::app {

using orva::core::ProjectConfig;

namespace {

constexpr auto kReturnFreeMemoryInterval = std::chrono::minutes(5);

QString defaultAssetsDir()
{
    return QCoreApplication::instance() ? assetsDirFor(QCoreApplication::applicationDirPath())
                                        : QStringLiteral("assets");
}

}  // namespace

OrvaTeskAppState::OrvaTeskAppState(AppShell &shell, QObject *parent) : OrvaTeskAppState(shell, Options{}, parent)
{
}

OrvaTeskAppState::OrvaTeskAppState(AppShell &shell, Options options, QObject *parent)
    : QObject(parent)
    , _shell(shell)
    , _options(std::move(options))
{
    _options.clock = orva::core::Clock::orSystem(std::move(_options.clock));
    if (_options.assetsDir.isEmpty())
        _options.assetsDir = defaultAssetsDir();
}

OrvaTeskAppState::~OrvaTeskAppState()
{
    dispose();
}

void OrvaTeskAppState::initState()
{
    _spawn(initApp());
}

void OrvaTeskAppState::_spawn(QCoro::Task<> task)
{
    // Fire and forget: the task runs to its end on the event loop; its frame owns itself.
    orva::core::startDetached(std::move(task), this);
}

void OrvaTeskAppState::_print(const QString &line) const
{
    if (_options.console) {
        _options.console(line);
        return;
    }
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

BotManager *OrvaTeskAppState::botManager(const QString &name) const
{
    const auto *manager = _botManagers.find(name);
    return manager ? manager->data() : nullptr;
}

bool OrvaTeskAppState::isBotRunning(const QString &name) const
{
    auto *manager = botManager(name);
    return manager && manager->isRunning();
}

QString OrvaTeskAppState::usageToday(const QString &name) const
{
    auto *manager = botManager(name);
    if (!manager)
        return {};
    // The bot writes the tally after every run and says so; reading the small file at each
    // redraw also shows what a bot of an earlier start of the program counted.
    orva::bot::UsageTally tally(orva::bot::UsageTally::pathFor(manager->botToken, manager->projectPath));
    tally.load();
    // "Today" is the day on the clock the bots count by.
    return orva::bot::usageFiguresLine(QStringLiteral("Today"), tally.day(_options.clock->localDateTime().date()));
}

bool OrvaTeskAppState::claudeSignedOut(const QString &name) const
{
    auto *manager = botManager(name);
    return manager && manager->claudeSignedOut();
}

QStringList OrvaTeskAppState::activityLog(const QString &name) const
{
    const auto *lines = _activityLogs.find(name);
    return lines ? *lines : QStringList{};
}

QString OrvaTeskAppState::appVersion() const
{
    return _updateService.currentVersion;
}

QString OrvaTeskAppState::installId() const
{
    return settings().installId();
}

// ---- start-up -----------------------------------------------------------------------------

QCoro::Task<> OrvaTeskAppState::initApp()
{
    QPointer<OrvaTeskAppState> self(this);
    _print(QStringLiteral("[Init] Starting initApp..."));
    orva::core::LogService::instance().init();
    _print(QStringLiteral("[Init] LogService initialized"));
    // What a burst of work took is given back once it is over, not kept for the program's life.
    orva::core::returnFreeMemoryEvery(kReturnFreeMemoryInterval, this);
    orva::core::Result<orva::core::AppSettings> loaded = co_await _settingsManager.load();
    if (!self)
        co_return;
    if (!loaded)
        _settingsLoadError = loaded.error();
    _print(QStringLiteral("[Init] Settings loaded"));
    co_await checkClaudeCli();
    if (!self)
        co_return;
    _print(QStringLiteral("[Init] Claude CLI checked"));
    initAllBotManagers();
    _print(QStringLiteral("[Init] Bot managers initialized"));
    co_await initUpdateService();
    if (!self)
        co_return;
    _print(QStringLiteral("[Init] Update service initialized"));
    co_await _windowTray.initTray();
    if (!self)
        co_return;
    _print(QStringLiteral("[Init] Tray initialized"));

    const bool hasProjects = !settings().projects().isEmpty();
    _isLoading = false;
    _showOnboarding = !hasProjects;
    _screenUpdate();
    if (!hasProjects) {
        co_await _windowTray.showWindow(true);
        co_return;
    }
    for (const ProjectConfig &project : settings().projects())
        addLogForProject(project.name(), QStringLiteral("Project loaded: %1").arg(project.name()));
}

QCoro::Task<> OrvaTeskAppState::checkClaudeCli()
{
    QPointer<OrvaTeskAppState> self(this);
    orva::claude::ClaudeSpawner spawner;
    const orva::core::Result<QString> result = co_await spawner.findClaudePath();
    if (self)
        applyCliCheck(result);
}

void OrvaTeskAppState::applyCliCheck(const orva::core::Result<QString> &result)
{
    _claudeInstalled = result.ok();
    _screenUpdate();
    if (!result)
        addLog(QStringLiteral("Claude CLI not found"));
}

void OrvaTeskAppState::initAllBotManagers()
{
    for (const ProjectConfig &project : settings().projects())
        initBotManagerForProject(project);
}

void OrvaTeskAppState::_disposeManager(const QString &name)
{
    if (auto *slot = _botManagers.find(name); slot && *slot) {
        BotManager *manager = slot->data();
        manager->dispose();
        manager->deleteLater();
    }
}

void OrvaTeskAppState::_forgetProject(const QString &name)
{
    _disposeManager(name);
    _botManagers.take(name);
    _activityLogs.take(name);
}

void OrvaTeskAppState::initBotManagerForProject(const ProjectConfig &project)
{
    _disposeManager(project.name());
    _activityLogs.obtain(project.name());

    const QString name = project.name();
    QPointer<OrvaTeskAppState> self(this);
    auto *manager = new BotManager(
        project.path(), project.telegramBotToken(), project.telegramUserId(), settings().skipPermissions(),
        [self, name](const QString &text) {
            if (self)
                self->addLogForProject(name, text);
        },
        [self] {
            if (!self)
                return;
            self->_screenUpdate();
            self->_spawn(self->_windowTray.updateTrayIcon());
            self->_spawn(self->_windowTray.updateTrayMenu());
        },
        this);
    manager->setVoiceTranscription(settings().voiceTranscription());
    // The forced update holds for the rest of the run: a manager made after the answer (a
    // skip-permissions change, a saved project, the wizard's project) starts with the gate shut.
    if (_updateRequired)
        manager->setUpdateRequired();
    manager->setFormattedAnswers(settings().formattedAnswers());
    manager->setKeepWarmMinutes(settings().keepWarmMinutes());
    manager->setStartClaudeWithBot(settings().startClaudeWithBot());
    manager->setModel(project.model());
    manager->setDailyBudget(project.dailyBudget());
    manager->setOnDailyBudgetRaised([self, name](double usd) {
        if (self)
            self->_spawn(self->_saveProjectBudget(name, usd));
    });
    manager->setOnModelChosen([self, name](const QString &model) {
        if (self)
            self->_spawn(self->_saveProjectModel(name, model));
    });
    _botManagers.assign(name, manager);
}

QCoro::Task<> OrvaTeskAppState::initUpdateService()
{
    QPointer<OrvaTeskAppState> self(this);
    _updateService.onCheckResult = [self](const orva::update::UpdateCheckResult &result) {
        if (self)
            self->onCheckResult(result);
    };
    co_await _updateService.startPeriodicChecks();
}

void OrvaTeskAppState::onCheckResult(const orva::update::UpdateCheckResult &result)
{
    _updateResult = result;
    _screenUpdate();
    if (result.status != orva::update::UpdateStatus::updateRequired)
        return;
    _updateRequired = true;
    for (auto &[name, manager] : _botManagers) {
        if (manager)
            manager->setUpdateRequired();
    }
    _shell.showUpdateRequired(result);
}

// ---- activity logs ------------------------------------------------------------------------

void OrvaTeskAppState::addLogForProject(const QString &name, const QString &message)
{
    const QString line = QStringLiteral("[%1] %2").arg(
        _options.clock->localDateTime().time().toString(QStringLiteral("HH:mm:ss")), message);
    QStringList &lines = _activityLogs.obtain(name);
    lines.prepend(line);
    while (lines.size() > kMaxActivityLines)
        lines.removeLast();
    _screenUpdate();
    Q_EMIT activityAdded(name, line);
}

void OrvaTeskAppState::addLog(const QString &message)
{
    if (settings().projects().isEmpty())
        return;
    addLogForProject(settings().projects().first().name(), message);
}

void OrvaTeskAppState::clearLog(const QString &name)
{
    if (auto *lines = _activityLogs.find(name))
        lines->clear();
    _screenUpdate();
}

// ---- operations ---------------------------------------------------------------------------

QCoro::Task<> OrvaTeskAppState::toggleBot(QString name)
{
    QPointer<BotManager> manager = botManager(name);
    if (manager)
        co_await manager->toggle();
}

QCoro::Task<> OrvaTeskAppState::handleSkipPermissionsChanged(bool value)
{
    QPointer<OrvaTeskAppState> self(this);
    const orva::core::Result<void> saved = co_await _settingsManager.updateSkipPermissions(value);
    if (!self)
        co_return;
    if (!saved) {
        _reportSaveFailure(saved.error());
        co_return;
    }
    const auto projects = settings().projects();
    for (const ProjectConfig &project : projects) {
        BotManager *manager = botManager(project.name());
        if (!manager || !manager->isRunning())
            initBotManagerForProject(project);
    }
    _screenUpdate();
    addLog(value ? QStringLiteral("Skip permissions enabled") : QStringLiteral("Skip permissions disabled"));
}

QCoro::Task<> OrvaTeskAppState::handleFormattedAnswersChanged(bool value)
{
    QPointer<OrvaTeskAppState> self(this);
    const orva::core::Result<void> saved = co_await _settingsManager.updateFormattedAnswers(value);
    if (!self)
        co_return;
    if (!saved) {
        _reportSaveFailure(saved.error());
        co_return;
    }
    // Only the look of the messages changes: running bots take it with their next message.
    for (auto &[name, manager] : _botManagers) {
        if (manager)
            manager->setFormattedAnswers(value);
    }
    _screenUpdate();
    addLog(value ? QStringLiteral("Formatted answers enabled") : QStringLiteral("Formatted answers disabled"));
}

QCoro::Task<> OrvaTeskAppState::handleKeepWarmMinutesChanged(int minutes)
{
    QPointer<OrvaTeskAppState> self(this);
    const orva::core::Result<void> saved = co_await _settingsManager.updateKeepWarmMinutes(minutes);
    if (!self)
        co_return;
    if (!saved) {
        _reportSaveFailure(saved.error());
        co_return;
    }
    // Running bots end the CLIs they keep and keep the next ones for the new time.
    for (auto &[name, manager] : _botManagers) {
        if (manager)
            manager->setKeepWarmMinutes(settings().keepWarmMinutes());
    }
    _screenUpdate();
    addLog(settings().keepWarmMinutes() == 0
               ? QStringLiteral("Claude is no longer kept ready between messages")
               : QStringLiteral("Claude kept ready for %1 min between messages").arg(settings().keepWarmMinutes()));
}

QCoro::Task<> OrvaTeskAppState::handleStartClaudeWithBotChanged(bool value)
{
    QPointer<OrvaTeskAppState> self(this);
    const orva::core::Result<void> saved = co_await _settingsManager.updateStartClaudeWithBot(value);
    if (!self)
        co_return;
    if (!saved) {
        _reportSaveFailure(saved.error());
        co_return;
    }
    for (auto &[name, manager] : _botManagers) {
        if (manager)
            manager->setStartClaudeWithBot(value);
    }
    _screenUpdate();
    addLog(value ? QStringLiteral("Claude starts with each bot")
                 : QStringLiteral("Claude starts with the first message"));
}

QCoro::Task<> OrvaTeskAppState::handleAutoStartChanged(bool value)
{
    QPointer<OrvaTeskAppState> self(this);
    const orva::core::Result<void> saved = co_await _settingsManager.updateAutoStart(value);
    if (!self)
        co_return;
    if (!saved) {
        _reportSaveFailure(saved.error());
        co_return;
    }
    _screenUpdate();
    addLog(value ? QStringLiteral("Auto-start enabled") : QStringLiteral("Auto-start disabled"));
}

void OrvaTeskAppState::_reportSaveFailure(const orva::core::Error &error)
{
    _screenUpdate();
    Q_EMIT saveFailed(error.message);
}

QCoro::Task<> OrvaTeskAppState::showVoiceSettings()
{
    _projectEditor.closeForm();
    _editingVoiceSettings = true;
    _screenUpdate();
    co_await _windowTray.showWindow();
}

QCoro::Task<> OrvaTeskAppState::_saveProjectModel(QString name, QString model)
{
    QPointer<OrvaTeskAppState> self(this);
    const auto project = std::find_if(settings().projects().cbegin(), settings().projects().cend(),
                                      [&name](const ProjectConfig &p) { return p.name() == name; });
    if (project == settings().projects().cend() || project->model() == model)
        co_return;
    const orva::core::Result<void> saved =
        co_await _settingsManager.updateProject(name, project->withModel(std::move(model)));
    if (!self)
        co_return;
    if (!saved) {
        _reportSaveFailure(saved.error());
        co_return;
    }
    _screenUpdate();
}

QCoro::Task<> OrvaTeskAppState::_saveProjectBudget(QString name, double usd)
{
    QPointer<OrvaTeskAppState> self(this);
    const auto project = std::find_if(settings().projects().cbegin(), settings().projects().cend(),
                                      [&name](const ProjectConfig &p) { return p.name() == name; });
    if (project == settings().projects().cend())
        co_return;
    const orva::core::Result<void> saved = co_await _settingsManager.updateProject(name, project->withDailyBudget(usd));
    if (!self)
        co_return;
    if (!saved)
        _reportSaveFailure(saved.error());
}

QCoro::Task<> OrvaTeskAppState::saveVoiceSettings(VoiceSettingsInput input)
{
    QPointer<OrvaTeskAppState> self(this);
    orva::core::VoiceTranscription voice = settings().voiceTranscription();
    const QString url = input.baseUrl.trimmed();
    const QUrl endpoint = orva::bot::transcriptionUrl(url);
    if (!url.isEmpty() && (!endpoint.isValid() || endpoint.isEmpty())) {
        Q_EMIT saveFailed(QStringLiteral("%1 is not an http or https address").arg(url));
        co_return;
    }
    voice.baseUrl = url;
    voice.model = input.model.trimmed();
    voice.language = input.language.trimmed();
    if (input.forgetKey)
        voice.apiKey.clear();
    else if (!input.newApiKey.trimmed().isEmpty())
        voice.apiKey = input.newApiKey.trimmed();
    const orva::core::Result<void> saved = co_await _settingsManager.updateVoiceTranscription(voice);
    if (!self)
        co_return;
    if (!saved) {
        _reportSaveFailure(saved.error());
        co_return;
    }
    // Running bots take it with their next voice note.
    for (auto &[name, manager] : _botManagers) {
        if (manager)
            manager->setVoiceTranscription(settings().voiceTranscription());
    }
    _editingVoiceSettings = false;
    addLog(voice.enabled() ? QStringLiteral("Voice transcription on") : QStringLiteral("Voice transcription off"));
    _screenUpdate();
}

void OrvaTeskAppState::cancelVoiceSettings()
{
    _editingVoiceSettings = false;
    _screenUpdate();
}

QCoro::Task<> OrvaTeskAppState::skipOnboarding()
{
    QPointer<OrvaTeskAppState> self(this);
    co_await _windowTray.resetWindowSize();
    if (!self)
        co_return;
    _showOnboarding = false;
    _screenUpdate();
    addLog(QStringLiteral("Onboarding skipped"));
}

QCoro::Task<> OrvaTeskAppState::startAll()
{
    QPointer<OrvaTeskAppState> self(this);
    QList<QPointer<BotManager>> managers;
    for (auto &[name, manager] : _botManagers)
        managers << manager;
    for (const QPointer<BotManager> &manager : managers) {
        if (manager && !manager->isRunning())
            co_await manager->start();
        if (!self)
            co_return;
    }
    co_await _windowTray.updateTrayMenu();
}

QCoro::Task<> OrvaTeskAppState::stopAll()
{
    QPointer<OrvaTeskAppState> self(this);
    QList<QPointer<BotManager>> managers;
    for (auto &[name, manager] : _botManagers)
        managers << manager;
    for (const QPointer<BotManager> &manager : managers) {
        if (manager && manager->isRunning())
            co_await manager->stop();
        if (!self)
            co_return;
    }
    co_await _windowTray.updateTrayMenu();
}

QCoro::Task<> OrvaTeskAppState::quit()
{
    QPointer<OrvaTeskAppState> self(this);
    QList<QPointer<BotManager>> managers;
    for (auto &[name, manager] : _botManagers)
        managers << manager;
    for (const QPointer<BotManager> &manager : managers) {
        // The stop of a running bot ends its run and tells the chat. A bot that stopped on its
        // own (a refused token) may still have a run going, with no chat to tell: it is ended
        // here, or it would outlive the program.
        if (manager && !manager->isRunning())
            manager->endRun();
        if (manager)
            co_await manager->stop();
        if (!self)
            co_return;
    }
    // What the stops released (calls the outbox dropped, the runs they ended) resumes on
    // zero-delay timers: those run before the loop ends, so no call is left suspended.
    for (int turn = 0; turn < 3; ++turn) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
    }
    _shell.removeTrayIcon();
    _shell.exitApplication(0);
}

void OrvaTeskAppState::dispose()
{
    for (auto &[name, manager] : _botManagers) {
        if (manager) {
            manager->dispose();
            manager->deleteLater();
        }
    }
    _botManagers = {};
    _updateService.stopPeriodicChecks();
}

}  // namespace orva::app
