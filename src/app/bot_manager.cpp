#include "app/bot_manager.h"

#include "bot/telegram_bot_service.h"
#include "claude/claude_spawner.h"

namespace orva::app {

BotManager::BotManager(QString projectPath_, QString botToken_, QString userId_, bool skipPermissions_,
                       LogCallback onLog, StatusCallback onStatusChanged, QObject *parent)
    : QObject(parent)
    , projectPath(std::move(projectPath_))
    , botToken(std::move(botToken_))
    , userId(std::move(userId_))
    , skipPermissions(skipPermissions_)
    , _onLog(std::move(onLog))
    , _onStatusChanged(std::move(onStatusChanged))
{
}

BotManager::~BotManager()
{
    dispose();
}

bool BotManager::isRunning() const
{
    return _botService && _botService->isRunning();
}

QList<qint64> BotManager::allowedUsersFor(const QString &userId)
{
    bool ok = false;
    const qint64 id = userId.toLongLong(&ok, 10);
    if (userId.isEmpty() || !ok)
        return {};
    return {id};
}

void BotManager::setFormattedAnswers(bool formatted)
{
    _formattedAnswers = formatted;
    if (_botService)
        _botService->setFormattedAnswers(formatted);
}

void BotManager::setModel(QString model)
{
    _model = std::move(model);
    if (_botService)
        _botService->setModel(_model);
}

void BotManager::setDailyBudget(double usd)
{
    _dailyBudget = usd;
    if (_botService)
        _botService->setDailyBudget(usd);
}

void BotManager::setKeepWarmMinutes(int minutes)
{
    _keepWarmMinutes = minutes;
    if (_botService)
        _botService->setKeepClaudeReady(std::chrono::minutes(minutes));
}

void BotManager::setStartClaudeWithBot(bool start)
{
    _startClaudeWithBot = start;
    if (_botService)
        _botService->setStartClaudeWithBot(start);
}

QCoro::Task<bool> BotManager::start()
{
    if (isRunning()) {
        _onLog(QStringLiteral("Bot is already running"));
        co_return false;
    }
    // Quick repeated clicks can ask for a second start while the first one still waits for the
    // CLI check. The later request is ignored: the start under way builds the one service.
    if (_starting)
        co_return false;
    if (botToken.isEmpty()) {
        _onLog(QStringLiteral("Error: Telegram bot token not configured"));
        co_return false;
    }
    if (projectPath.isEmpty()) {
        _onLog(QStringLiteral("Error: Project path not configured"));
        co_return false;
    }

    _starting = true;
    QPointer<BotManager> self(this);
    orva::claude::ClaudeSpawner spawner(_cliProbes ? *_cliProbes : orva::claude::systemSearchProbes());
    const orva::core::Result<QString> check = co_await spawner.findClaudePath();
    if (!self)
        co_return false;  // deleted while the check ran
    _starting = false;
    if (_disposed)
        co_return false;
    if (!check) {
        _onLog(QStringLiteral("Error: %1").arg(check.error().textForm()));
        co_return false;
    }
    _onLog(QStringLiteral("Claude CLI found: %1").arg(check.value()));

    if (_botService)
        _botService->deleteLater();  // a failed earlier start; it is not running
    // A disposed manager's project may be gone or renamed: the lines and status changes of its
    // service's last stop must not reach the controller any more.
    auto onLog = [self](const QString &text) {
        if (self && !self->_disposed)
            self->_onLog(text);
    };
    auto onStatusChanged = [self] {
        if (self && !self->_disposed)
            self->_onStatusChanged();
    };
    _botService = new orva::bot::TelegramBotService(allowedUsersFor(userId), botToken, onLog, onStatusChanged,
                                                    projectPath, skipPermissions, this);
    _botService->setVoiceTranscription(_voiceTranscription);
    _botService->setFormattedAnswers(_formattedAnswers);
    _botService->setKeepClaudeReady(std::chrono::minutes(_keepWarmMinutes));
    _botService->setStartClaudeWithBot(_startClaudeWithBot);
    _botService->setModel(_model);
    _botService->setDailyBudget(_dailyBudget);
    _botService->setOnDailyBudgetRaised([self](double usd) {
        if (!self || self->_disposed)
            return;
        self->_dailyBudget = usd;
        if (self->_onBudgetRaised)
            self->_onBudgetRaised(usd);
    });
    _botService->setOnModelChosen([self](const QString &model) {
        if (!self || self->_disposed)
            return;
        self->_model = model;
        if (self->_onModelChosen)
            self->_onModelChosen(model);
    });
    // Both redraw the project on the desktop.
    _botService->setOnSignedOutChanged([self](bool signedOut) {
        if (!self || self->_disposed || self->_claudeSignedOut == signedOut)
            return;
        self->_claudeSignedOut = signedOut;
        self->_onStatusChanged();
    });
    _botService->setOnUsageRecorded([self] {
        if (self && !self->_disposed)
            self->_onStatusChanged();
    });
    QPointer<orva::bot::TelegramBotService> service = _botService;
    const bool started = co_await service->start();
    if (!self || !service)
        co_return false;
    if (started) {
        if (_updateRequired)
            service->setUpdateRequired();
        _onLog(QStringLiteral("Bot running"));
    }
    co_return started;
}

void BotManager::setVoiceTranscription(orva::core::VoiceTranscription voice)
{
    _voiceTranscription = std::move(voice);
    if (_botService)
        _botService->setVoiceTranscription(_voiceTranscription);
}

QCoro::Task<> BotManager::stop()
{
    if (!_botService) {
        _onLog(QStringLiteral("Bot is not running"));
        co_return;
    }
    QPointer<BotManager> self(this);
    QPointer<orva::bot::TelegramBotService> service = _botService;
    co_await service->stop();
    if (!self)
        co_return;
    if (service && _botService == service) {
        service->deleteLater();
        _botService = nullptr;
    }
}

QCoro::Task<> BotManager::toggle()
{
    if (isRunning())
        co_await stop();
    else
        co_await start();
}

void BotManager::dispose()
{
    _disposed = true;
    if (!_botService)
        return;
    QPointer<orva::bot::TelegramBotService> service = _botService;
    _botService = nullptr;
    // The service outlives its manager until its stop has finished.
    service->setParent(nullptr);
    service->dispose([service] {
        if (service)
            service->deleteLater();
    });
}

void BotManager::endRun()
{
    if (_botService)
        _botService->claude().kill();
}

void BotManager::setUpdateRequired()
{
    _updateRequired = true;
    if (_botService)
        _botService->setUpdateRequired();
}

}  // namespace orva::app
