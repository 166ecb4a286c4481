#pragma once

#include "claude/claude_spawner.h"
#include "telegram/bot_api_client.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace orva::telegram {

// The running bot of one project: owns the Bot API client and its long polling, admits only
// the configured Telegram user, keeps the per-chat state the handlers share, owns the one
// CLI runner of the project, watches the connection and rebuilds it once after a failure,
// and clears old downloads.
//
// Handlers are coroutines started per update, so a handler waiting for the network or the
// CLI never holds back the next update. They take their arguments by value and re-check
// `this` (QPointer) after every wait: the service may be stopped and deleted meanwhile.
class TelegramBotService final : public QObject
{
    Q_OBJECT

public:
    using LogCallback = std::function<void(const QString &)>;
    using StatusCallback = std::function<void()>;

    // Intervals the behaviour depends on; tests shorten them.
    struct Timing
    {
        std::chrono::milliseconds healthCheckInterval{300'000};
        std::chrono::milliseconds healthCheckTimeout{10'000};
        std::chrono::milliseconds restartPause{3'000};
        std::chrono::milliseconds cleanupInterval{6 * 3600'000};
        std::chrono::milliseconds tempFileMaxAge{24 * 3600'000};
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        ClientTimeouts clientTimeouts{};
    };

    TelegramBotService(QList<qint64> allowedUserIds, QString botToken, LogCallback onLog, StatusCallback onStatusChanged,
                       QString projectPath, bool skipPermissions, QObject *parent = nullptr);
    TelegramBotService(QList<qint64> allowedUserIds, QString botToken, LogCallback onLog, StatusCallback onStatusChanged,
                       QString projectPath, bool skipPermissions, Timing timing, QObject *parent = nullptr);
    ~TelegramBotService() override;

    const QList<qint64> allowedUserIds;
    const QString botToken;
    const QString projectPath;
    const bool skipPermissions;

    bool isRunning() const { return _isRunning; }
    QCoro::Task<bool> start();
    QCoro::Task<> stop();
    // Cancels the health check and begins stop() without waiting; onStopped runs when it ends.
    void dispose(std::function<void()> onStopped = {});
    void setUpdateRequired();
    bool updateRequired() const { return _updateRequired; }

    QString tempImageDir() const { return _tempImageDir; }
    orva::claude::ClaudeSpawner &claude() { return *_claude; }
    BotApiClient *bot() const { return _bot; }
    bool isRestarting() const { return _isRestarting; }

    // Exposed for the health check's tests; normally driven by the timer.
    QCoro::Task<> _healthCheckTick();
    QCoro::Task<> _cleanupOldTempFiles();
    QCoro::Task<> _attemptRestart();

private:
    using MessageHandler = QCoro::Task<> (TelegramBotService::*)(Message message, QStringList args);
    struct CommandHandler
    {
        QString command;
        MessageHandler handler;
    };

    // Lifecycle and dispatch.
    void _setupHandlers();
    BotApiClient *_createClient();
    void _startHealthCheck();
    void _onUpdate(const Update &update);
    void _onPollingError(const Error &error);
    void _onRestartPollingError(const Error &error);
    // The command a message's first word names, when it is "/name" or "/name@botusername".
    QString _commandOf(const Message &message) const;
    void _spawn(QCoro::Task<> task);

    // Shared by the handlers.
    bool _isUserAllowed(const std::optional<User> &sender) const;
    QCoro::Task<> _sendUpdateRequiredMessage(qint64 chatId, std::optional<qint64> threadId = {});
    // A plain-text answer in the message's chat and topic; failures are logged and ignored.
    QCoro::Task<Result<Message>> _reply(const Message &to, QString text, SendMessageOptions options = {});

    // Message handler: every new message that is not a registered command.
    QCoro::Task<> _onMessage(Message message, QStringList args);

    std::vector<CommandHandler> _commands;
    Timing _timing;
    LogCallback _onLog;
    StatusCallback _onStatusChanged;
    QPointer<BotApiClient> _bot;
    bool _isRunning = false;
    std::unique_ptr<orva::claude::ClaudeSpawner> _claude;
    QHash<qint64, QString> _pendingMessages;
    QHash<qint64, QString> _selectedSessions;
    bool _updateRequired = false;
    QTimer *_healthCheckTimer = nullptr;
    bool _isRestarting = false;
    QDateTime _lastCleanup;
    QString _tempImageDir;
};

}  // namespace orva::telegram
