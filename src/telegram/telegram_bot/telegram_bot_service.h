#pragma once

#include "claude/claude_spawner.h"
#include "telegram/bot_api_client.h"
#include "telegram/permission_view.h"
#include "telegram/telegram_bot/pending_approvals.h"
#include "telegram/telegram_bot/status_message.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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

    // The answer to every command or message from somebody the bot does not admit.
    static inline const QString kNotAuthorizedText = QStringLiteral("You are not authorized to use this bot.");

    // Intervals the behaviour depends on; tests shorten them.
    struct Timing
    {
        std::chrono::milliseconds healthCheckInterval{300'000};
        std::chrono::milliseconds healthCheckTimeout{10'000};
        // The first rebuild waits restartPause; each further one in a row twice as long, up to
        // restartPauseMax. Counted on the run clock (setRunClock).
        std::chrono::milliseconds restartPause{3'000};
        std::chrono::milliseconds restartPauseMax{300'000};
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
    // The pause before the given rebuild in a row (1: the first).
    std::chrono::milliseconds reconnectPause(int attempt) const;

Q_SIGNALS:
    // The client was replaced, or the bot ended: messages waiting for a client look again.
    void clientChanged();
    // A poll of the client of the moment got through, or the bot ended: a message whose
    // connection was refused looks again.
    void pollGotThrough();

private:
    using MessageHandler = QCoro::Task<> (TelegramBotService::*)(Message message, QStringList args);
    struct CommandHandler
    {
        QString command;
        MessageHandler handler;
    };

    // ---- commands, session picker, attachments ----
    // Commands, registered by _setupHandlers in this order.
    QCoro::Task<> _onStartCommand(Message message, QStringList args);
    QCoro::Task<> _onStatusCommand(Message message, QStringList args);
    QCoro::Task<> _onCancelCommand(Message message, QStringList args);
    QCoro::Task<> _onContextCommand(Message message, QStringList args);
    QCoro::Task<> _onSessionCommand(Message message, QStringList args);
    QCoro::Task<> _onStubCommand(Message message, QStringList args);
    QCoro::Task<> _onHelpCommand(Message message, QStringList args);
    // Offers the commands in the chat's command menu; a failure is only logged.
    QCoro::Task<> _registerBotCommands();
    // The "typing" hint, not waited for; failures are ignored.
    void _sendTyping(qint64 chatId, std::optional<qint64> threadId);

    // Session picker (_handleContextFull is declared with the message pipeline).
    QCoro::Task<> _onCallbackQuery(CallbackQuery query);
    // selection: "new" or a session id.
    QCoro::Task<> _handleSessionSelection(qint64 chatId, QString selection, std::optional<qint64> threadId);

    // Attachments (_routeAttachment is declared with the message pipeline).
    struct PendingMediaGroup
    {
        std::optional<qint64> threadId;
        QStringList fileIds;
        std::optional<QString> caption;
        QTimer *timer = nullptr;
    };
    struct PendingDocument
    {
        QString fileId;
        QString fileName;
    };
    struct PendingDocumentGroup
    {
        std::optional<qint64> threadId;
        QList<PendingDocument> files;
        std::optional<QString> caption;
        QTimer *timer = nullptr;
    };
    // What a single document or audio file reports along its way.
    struct SingleFileTexts
    {
        QString received, receivedLog, downloadFailed, downloaded, processingError, errorLog, failed;
    };
    static bool _isSupportedDocument(const std::optional<QString> &fileName);
    // True (and the busy answer sent) while the runner is busy; for collected groups, which
    // have no single message to answer.
    QCoro::Task<bool> _refuseGroupIfBusy(qint64 chatId, std::optional<qint64> threadId);
    QCoro::Task<> _handlePhoto(qint64 chatId, Message message);
    QCoro::Task<> _processMediaGroup(qint64 chatId, QString mediaGroupId);
    QCoro::Task<> _processPhotos(qint64 chatId, QStringList fileIds, QString caption, std::optional<qint64> threadId);
    QCoro::Task<std::optional<QString>> _downloadPhoto(QString fileId, int index);
    void _addToDocumentGroup(qint64 chatId, const Message &message);
    QCoro::Task<> _processDocumentGroup(qint64 chatId, QString mediaGroupId);
    QCoro::Task<> _handleDocument(qint64 chatId, Document document, std::optional<QString> caption,
                                  std::optional<qint64> threadId);
    QCoro::Task<> _handleAudioFile(qint64 chatId, QString fileId, QString fileName, std::optional<QString> caption,
                                   std::optional<qint64> threadId);
    QCoro::Task<> _handleSingleFile(qint64 chatId, QString fileId, QString name, QString fallbackName, QString prompt,
                                    std::optional<qint64> threadId, SingleFileTexts texts);
    // fallbackName: the name on disk when nothing usable is left of fileName.
    QCoro::Task<std::optional<QString>> _downloadDocument(QString fileId, QString fileName,
                                                          QString fallbackName = QStringLiteral("document"));
    // getFile, then the file into the download folder under nameAt(milliseconds since the epoch).
    QCoro::Task<std::optional<QString>> _downloadAttachment(QString fileId, QString kind,
                                                            std::function<QString(qint64)> nameAt);
    QString _reserveDownloadPath(const std::function<QString(qint64)> &nameAt);
    QTimer *_startGroupTimer(std::function<void()> onTimeout);
    QCoro::Task<> _handleMessageWithImages(qint64 chatId, QString prompt, QStringList paths,
                                           std::optional<qint64> threadId);

    QHash<QString, PendingMediaGroup> _pendingMediaGroups;
    QHash<QString, PendingDocumentGroup> _pendingDocumentGroups;
    // Download paths handed out and not yet written, so two downloads never share a name.
    QSet<QString> _reservedDownloads;
    // ---- end of commands, session picker, attachments ----

    // Lifecycle and dispatch.
    void _setupHandlers();
    BotApiClient *_createClient();
    void _startHealthCheck();
    void _onUpdate(const Update &update);
    void _onPollingError(const Error &error);
    void _onRestartPollingError(const Error &error);
    void _onReconnected();
    // A revoked token or another program polling it: the bot stops until it is started again.
    void _stopForGood(const Error &error);
    // Replaces the client after `pause`, continuing from the old client's offset.
    QCoro::Task<> _rebuildClient(std::chrono::milliseconds pause);
    // The client to send through now; while a rebuild is pending, the one it brings. None once
    // the bot has stopped.
    QCoro::Task<QPointer<BotApiClient>> _clientForSending();
    static QString describePause(std::chrono::milliseconds pause);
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

    // ---- message pipeline and answer delivery ------------------------------------------------
    // message_pipeline.cpp, response_delivery.cpp, plan_detection.cpp
public:
    // The clock and timers of every run's status message and typing indicator.
    void setRunClock(std::shared_ptr<RunClock> clock) { _runClock = std::move(clock); }
    static constexpr std::chrono::milliseconds kTypingInterval{4'000};

private:
    // One CLI run and how its outcome is handled. A text message uses every part; attachment
    // runs and re-runs after a session choice switch parts off.
    struct RunRequest
    {
        enum class Mode { continueRecent, resume, fresh };

        qint64 chatId = 0;
        std::optional<qint64> threadId;  // topic the answers go to
        QString prompt;
        Mode mode = Mode::continueRecent;
        QString sessionId;                 // Mode::resume
        QString startActivity;             // activity line written right before the CLI starts
        QString errorLabel;                // "Error ({label}): ..." log entry; none when empty
        bool logResult = true;             // _logClaudeResult at exit
        bool detectConditions = true;      // rate-limit and full-context tests on answer and error
    };
    struct RunState;
    // Log entries and activity lines show this much of a CLI error; the chat gets all of it.
    static constexpr qsizetype kLoggedErrorLength = 2000;

    // Sends "typing" and "Thinking...", runs the CLI, and returns when the run has ended and its
    // handlers have been started.
    QCoro::Task<> _runPrompt(RunRequest request);
    QCoro::Task<> _handleRunOutput(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _handleRunError(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _handleRunExit(std::shared_ptr<RunState> run, int exitCode);
    QCoro::Task<> _sendRateLimitNotice(std::shared_ptr<RunState> run);
    // Ends the run in progress, if any, because the bot stops: its status message goes and the
    // chat gets one line; nothing else of the run is sent.
    QCoro::Task<> _endRunOnComputer();
    std::unique_ptr<StatusMessageChannel> _statusChannel(qint64 chatId, qint64 messageId);
    // True when the runner is busy; the message then got the busy answer.
    QCoro::Task<bool> _refuseIfBusy(Message message);
    // Photos, documents and audio files (attachments.cpp): true when the message was one of them
    // and has been handled, refused or answered.
    QCoro::Task<bool> _routeAttachment(Message message, qint64 chatId);
    // The session picker for a prompt that hit a full context (session_picker.cpp).
    QCoro::Task<> _handleContextFull(qint64 chatId, QString prompt, std::optional<qint64> threadId);

    // A plain-text message to a chat through the client of the moment (waiting for it while a
    // rebuild is pending); skipped (cancelled error) once the bot has stopped. With `report`, a
    // failed or dropped message leaves an activity line and a log entry.
    QCoro::Task<Result<Message>> _sendText(qint64 chatId, QString text, std::optional<qint64> threadId,
                                           bool report = true);
    // Sends chunks in order and stops at the first failure, which is reported; false then.
    // `call` through the client of the moment (waiting for it while a rebuild is pending); a
    // cancelled error once the bot has stopped. When the connection was refused the request never
    // left, which happens when a rebuilt client is used before the network is back: it runs again
    // once a poll has got through, a few times at most. A timeout or a reset is never repeated,
    // Telegram may have acted on it.
    template <typename T>
    QCoro::Task<Result<T>> _callThroughOutage(std::function<QCoro::Task<Result<T>>(BotApiClient &)> call);
    // After a call whose connection was refused: the client to use once a poll has got through
    // since `pollsBefore`; none once the bot has stopped.
    QCoro::Task<QPointer<BotApiClient>> _clientAfterRefusal(quint64 pollsBefore);
    static Error _notRunning();
    QCoro::Task<bool> _sendChunks(qint64 chatId, QStringList chunks, std::optional<qint64> threadId);
    void _reportDropped(const QString &text);
    void _reportSendFailure(const Error &error);
    // Photos named in the answer first, then the text in chunks, strictly in order.
    QCoro::Task<> _sendResponse(qint64 chatId, QString text, std::optional<qint64> threadId = {});
    QStringList _extractImagePaths(const QString &text) const;
    QCoro::Task<> _sendPhoto(qint64 chatId, QString path, std::optional<qint64> threadId = {});
    static QString _stripWrappingAsterisks(const QString &text);
    static QStringList _splitForTelegram(const QString &text);
    QCoro::Task<> _handleNoOutput(qint64 chatId, std::optional<qint64> threadId = {});
    // The text of a plan file the CLI wrote within the last minute, or none; never fails.
    QCoro::Task<std::optional<QString>> _checkForNewPlan();
    void _logClaudeResult(int exitCode, const QString &prompt, const std::optional<QString> &sessionId = {});
    static QString _truncate(const QString &text, qsizetype max);
    static bool _isRateLimitError(const QString &text);
    static bool _isContextFullError(const QString &text);

    std::shared_ptr<RunClock> _runClock = RunClock::system();
    std::weak_ptr<RunState> _activeRun;
    quint64 _lastRunId = 0;
    // ---- end of message pipeline and answer delivery -----------------------------------------

    // ---- permission questions (permission_questions.cpp) --------------------------------------
    // The questions waiting for a button press; made on first use, on the run clock of the moment.
    PendingApprovals &_approvals();
    // A tool the CLI asks permission for: answered at once after "Allow edits for this run",
    // else asked in the run's chat.
    void _askPermission(quint64 runId, qint64 chatId, std::optional<qint64> threadId,
                        orva::claude::PermissionRequest request, orva::claude::PermissionResponder respond);
    QCoro::Task<> _sendPermissionQuestion(QString key);
    // A press on a question's button by the allowed user.
    QCoro::Task<> _onPermissionButton(CallbackQuery query, PermissionCallback pressed);
    // Activity lines for the questions, and their messages edited to show how they ended.
    QCoro::Task<> _settleQuestions(QList<PendingApprovals::Question> questions, PermissionOutcome outcome);

    std::unique_ptr<PendingApprovals> _pendingApprovals;
    // ---- end of permission questions ----------------------------------------------------------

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
    int _reconnectAttempt = 0;
    // Polls of the client of the moment that got an answer, counted for messages that wait for
    // the connection to come back.
    quint64 _pollsGotThrough = 0;
    qint64 _carriedOffset = 0;
    QDateTime _lastCleanup;
    QString _tempImageDir;
};

template <typename T>
QCoro::Task<Result<T>> TelegramBotService::_callThroughOutage(
    std::function<QCoro::Task<Result<T>>(BotApiClient &)> call)
{
    // Enough for an outage that ends, and no loop when only these calls are refused.
    constexpr int kRepeatsAfterRefusal = 5;
    QPointer<TelegramBotService> self(this);
    QPointer<BotApiClient> client = co_await _clientForSending();
    for (int repeat = 0;; ++repeat) {
        if (!self || !client)
            co_return _notRunning();
        const quint64 pollsBefore = _pollsGotThrough;
        Result<T> result = co_await call(*client);
        if (!self || result.ok() || !result.error().neverSent || repeat == kRepeatsAfterRefusal)
            co_return result;
        client = co_await _clientAfterRefusal(pollsBefore);
    }
}

}  // namespace orva::telegram
