#pragma once

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/reply_texts.h"
#include "bot/run_pipeline.h"
#include "claude/claude_spawner.h"
#include "telegram/bot_api_client.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace orva::bot {

class AttachmentCollector;
class BotCommands;
class PermissionQuestions;
class ResponseDelivery;
class SessionChoice;
namespace ship {
class ShipRoom;
}

// The running bot of one project. It admits only the configured Telegram user, checked once
// for every update as it is dispatched, gates messages while an update is required, owns the
// project's one CLI runner, and clears old downloads. The work is done by its components:
//   BotConnection        the Bot API client, long polling, health check and rebuilds
//   ResponseDelivery     every message the bot sends, through the client of the moment
//   RunPipeline          one CLI run of a prompt and its outcome in the chat
//   SessionChoice        the chat's chosen session and the picker after a full context
//   AttachmentCollector  photos, albums, documents, document groups and audio files
//   BotCommands          the slash commands
//   PermissionQuestions  the CLI's permission prompts answered with buttons
//   ShipRoom             the changes a run left, their diff, commit, push, pull request
//
// Handlers are coroutines started per update, so a handler waiting for the network or the
// CLI never holds back the next update. They take their arguments by value and re-check their
// object (QPointer) after every wait: the service may be stopped and deleted meanwhile.
class TelegramBotService final : public QObject
{
    Q_OBJECT

public:
    using LogCallback = std::function<void(const QString &)>;
    using StatusCallback = std::function<void()>;

    // The answer to every command or message from somebody the bot does not admit.
    static inline const QString &kNotAuthorizedText = orva::bot::kNotAuthorizedText;
    static constexpr std::chrono::milliseconds kTypingInterval = RunPipeline::kTypingInterval;

    // Intervals the behaviour depends on; tests shorten them.
    struct Timing
    {
        // The health check, rebuilds and the client's limits, counted on the bot's clock (setClock).
        BotConnection::Timing connection;
        std::chrono::milliseconds cleanupInterval{6 * 3600'000};
        std::chrono::milliseconds tempFileMaxAge{24 * 3600'000};
        // How long a transcription endpoint may take for one voice note.
        std::chrono::milliseconds transcriptionTimeLimit{120'000};
    };

    TelegramBotService(QList<qint64> allowedUserIds, QString botToken, LogCallback onLog,
                       StatusCallback onStatusChanged, QString projectPath, bool skipPermissions,
                       QObject *parent = nullptr);
    TelegramBotService(QList<qint64> allowedUserIds, QString botToken, LogCallback onLog,
                       StatusCallback onStatusChanged, QString projectPath, bool skipPermissions, Timing timing,
                       QObject *parent = nullptr);
    ~TelegramBotService() override;

    const QList<qint64> allowedUserIds;
    const QString botToken;
    const QString projectPath;
    const bool skipPermissions;

    bool isRunning() const;
    QCoro::Task<bool> start();
    QCoro::Task<> stop();
    // Cancels the health check and begins stop() without waiting; onStopped runs when it ends.
    void dispose(std::function<void()> onStopped = {});
    void setUpdateRequired();
    bool updateRequired() const { return _updateRequired; }

    QString tempImageDir() const { return _tempImageDir; }
    orva::claude::ClaudeSpawner &claude() { return *_claude; }
    telegram::BotApiClient *bot() const;
    bool isRestarting() const;
    // The bot's one clock (the system clock until set; set it before start()): every timer, wait
    // and time read of the bot and of its runner, from a run's status message to the health
    // check, the client's flood waits and the wall time of download names and cleanup.
    void setClock(std::shared_ptr<orva::core::Clock> clock);
    // The speech-to-text endpoint for voice notes and audio files; takes effect with the next one.
    void setVoiceTranscription(orva::core::VoiceTranscription voice);
    // How long a chat's CLI stays open after a run for the chat's next prompt; zero: never. A
    // change ends the CLIs kept so far.
    void setKeepClaudeReady(std::chrono::milliseconds idleLimit);
    // "Start Claude with the bot": while the bot runs, a CLI waits ready for the allowed user's
    // next message (kept for the keep-ready time, then started again).
    void setStartClaudeWithBot(bool start);
    // Answers as Telegram formatting (on) or plain text with the markers stripped (off); takes
    // effect with the next message sent.
    void setFormattedAnswers(bool formatted) { _context.formattedAnswers = formatted; }
    bool formattedAnswers() const { return _context.formattedAnswers; }
    // The model of the next runs (an alias or a full name; empty: the CLI's default).
    void setModel(QString model) { _context.model = std::move(model); }
    const QString &model() const { return _context.model; }
    // The project's daily budget in dollars (0: none); takes effect with the next message.
    void setDailyBudget(double usd);
    // Told when the chat raised the daily budget ("➕ Raise to ..."), for the settings.
    void setOnDailyBudgetRaised(std::function<void(double)> callback) { _onBudgetRaised = std::move(callback); }
    // Told when a model was chosen from the chat (it is in force already), for the settings.
    void setOnModelChosen(std::function<void(const QString &)> callback) { _onModelChosen = std::move(callback); }
    // Told when a run's figures were added to the project's usage tally.
    void setOnUsageRecorded(std::function<void()> callback) { _context.usageRecorded = std::move(callback); }
    // Told when a run found the CLI signed out (true) and when a later run succeeded (false).
    void setOnSignedOutChanged(std::function<void(bool)> callback) { _context.signedOutChanged = std::move(callback); }

    // One tick of the health check, as its timer runs it (a getMe, and the cleanup when six hours
    // of ticks have passed); tests run it directly to await its end.
    QCoro::Task<> healthCheckTick();
    // Removes the downloads older than a day from the download folder.
    QCoro::Task<> cleanupOldDownloads();
    // The pause before the given rebuild in a row (1: the first).
    std::chrono::milliseconds reconnectPause(int attempt) const;

Q_SIGNALS:
    // The client was replaced, or the bot ended: messages waiting for a client look again.
    void clientChanged();

private:
    // Dispatch: the sender check, then the command, button or message handler.
    void _onUpdate(const telegram::Update &update);
    bool _isUserAllowed(const std::optional<telegram::User> &sender) const;
    // "budget:run:{key}" (that waiting message runs over the budget) or "budget:raise:{key}".
    QCoro::Task<> _onBudgetButton(telegram::CallbackQuery query, QString action);
    // The command a message's first word names, when it is "/name" or "/name@botusername".
    QString _commandOf(const telegram::Message &message) const;
    // Message handler: every new message from the allowed user that is not a command.
    QCoro::Task<> _onMessage(telegram::Message message);
    // A button pressed by the allowed user.
    QCoro::Task<> _onCallbackQuery(telegram::CallbackQuery query);
    QCoro::Task<> _refuseButton(QString queryId);
    // Every press is answered, through the client of the moment, so the phone stops waiting.
    QCoro::Task<> _answerButton(QString queryId, QString text = {});
    // After "➕ Tell Claude now" sent a queued prompt into the running turn: the notice loses its
    // button and the user's message gets the reply.
    QCoro::Task<> _onTellButton(orva::telegram::Message queued);
    // Sends what the last stop kept unsent (UnsentMessages), before anything else of this start.
    QCoro::Task<> _sendUnsent();
    void _cleanupIfDue();
    void _spawn(QCoro::Task<> task);

    Timing _timing;
    BotContext _context;
    bool _updateRequired = false;
    bool _startClaudeWithBot = false;
    std::function<void(const QString &)> _onModelChosen;
    std::function<void(double)> _onBudgetRaised;
    void _prepareClaude();
    QDateTime _lastCleanup;
    QString _tempImageDir;
    // Parts, each using only those made before it. Destroyed in reverse: the runner first, whose
    // callbacks reach the run pipeline, then every component before the components it uses.
    std::unique_ptr<BotConnection> _connection;
    std::unique_ptr<ResponseDelivery> _delivery;
    std::unique_ptr<PermissionQuestions> _questions;
    std::unique_ptr<RunPipeline> _pipeline;
    std::unique_ptr<SessionChoice> _sessions;
    std::unique_ptr<AttachmentCollector> _attachments;
    std::unique_ptr<BotCommands> _commands;
    std::unique_ptr<ship::ShipRoom> _ship;
    std::unique_ptr<orva::claude::ClaudeSpawner> _claude;
};

}  // namespace orva::bot
