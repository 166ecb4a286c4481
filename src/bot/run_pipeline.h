#pragma once

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/permission_questions.h"
#include "bot/response_delivery.h"
#include "bot/run_request.h"
#include "bot/status_message.h"

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orva::bot {

class PromptQueue;
class UsageTally;

// Tells the end of a run that one of its outcome handlers finished. It belongs to the run, not to
// the pipeline, so that the wait ends also when the pipeline is destroyed while a handler works.
class RunHandlerSignal final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void finished();
};

// One CLI run of a prompt and how its outcome reaches the chat: "typing" and "Thinking...",
// the live status message, the answer, the error, the exit, a crash, a rate limit, a full
// context (handed to onContextFull), and the end of a run whose bot stops. Every prompt is
// accepted into the bot's queue (run_pipeline_queue.cpp): it runs at once when nothing else
// does, else waits its turn.
class RunPipeline final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTypingInterval{4'000};

    // One CLI run and how its outcome is handled (run_request.h). A text message uses every part;
    // attachment runs and re-runs after a session choice switch parts off.
    using RunRequest = orva::bot::RunRequest;

    // A run that hit a full context, whole: the re-run after the session choice is the same run.
    using ContextFullHandler = std::function<QCoro::Task<>(RunRequest)>;

    RunPipeline(BotConnection &connection, ResponseDelivery &delivery, PermissionQuestions &questions,
                const BotContext &context, QObject *parent = nullptr);
    ~RunPipeline() override;

    void setOnContextFull(ContextFullHandler handler) { _onContextFull = std::move(handler); }
    // Around every run of an accepted prompt: `before` ahead of its CLI's start, `after` once its
    // answer is out (not after a run the bot's stop ended). The run waits for each. (chat, topic)
    using RunHook = std::function<QCoro::Task<>(qint64, std::optional<qint64>)>;
    void setRunHooks(RunHook before, RunHook after)
    {
        _beforeRun = std::move(before);
        _afterRun = std::move(after);
    }

    // Accepts the prompt (journal, 👀 on its message). When nothing else runs or waits before it,
    // sends "typing", runs the CLI with "Thinking..." sent beside its start, and returns when the run has ended and its
    // handlers have been started; otherwise answers that it is queued and returns.
    QCoro::Task<> run(RunRequest request);
    // A run is going, or the runner is held by a command (/context, /stub).
    bool isBusy() const;
    // The "➕ Tell Claude now" button of a queued prompt (its key), pressed on a notice in the
    // chat and topic: writes the prompt into the same run going on and takes it out of the queue.
    // False when no prompt of that chat and notice waits with the key, or no such run takes input.
    bool tellRunning(const QString &key, qint64 chatId, std::optional<qint64> threadId, qint64 noticeMessageId);
    // The chat (and topic) a kept CLI serves.
    static QString readyChatKey(qint64 chatId, std::optional<qint64> threadId);
    // Starts the first waiting prompt that may run, when nothing runs.
    void startNext();
    // Reads what a previous process left in the journal: the chat hears of interrupted and old
    // prompts, the others wait again and run first. Call before the first update is dispatched.
    void resumeLeftOver();
    PromptQueue &queue() { return *_queue; }
    // The journal file (none: the queue is kept in memory only). Set before start.
    void setJournalPath(const QString &path);
    // The project's usage tally (none: counted in memory only). Set before start; read at once.
    void setUsagePath(const QString &path);
    const UsageTally &usage() const { return *_usage; }
    // A session picker waits in the chat: nothing queued there runs until it is answered or the
    // chat sends /cancel.
    bool isHeld(qint64 chatId) const { return _heldChats.contains(chatId); }
    void release(qint64 chatId);
    // Today's counted cost has reached the daily budget: new runs wait for the next day.
    bool budgetUsed() const;
    // "▶️ Run anyway" on a held message of the chat (its key): it runs over the budget. False when
    // no such message waits.
    bool runAnyway(const QString &key, qint64 chatId);
    // Ends the run in progress, if any, because the bot stops: its status message goes and the
    // chat gets one line; nothing else of the run is sent.
    QCoro::Task<> endRunOnComputer();
    // /cancel: stops the run's turn the CLI's way (the interrupt; the process group is killed when
    // the CLI has not ended within its limit) and returns once the text written so far, marked
    // "(stopped)", has been delivered.
    QCoro::Task<> stopRun();

    // From the start of a stop until the next start no run begins: a message that reaches the
    // pipeline meanwhile (a download that finishes, an update fetched while the stop ends the
    // current run) is answered that it was not run, instead of starting a CLI nobody will wait for.
    void setClosing(bool closing) { _closing = closing; }
    // Returns once every such answer has been sent (or failed), so the stop can close the
    // connection without cutting one off.
    QCoro::Task<> notRunAnswersSent();

Q_SIGNALS:
    void notRunAnswerDone();
    // A run and all its handlers have finished.
    void runFinished();

private:
    struct RunState;
    // The run of an accepted prompt; the next one starts when it ends.
    QCoro::Task<> _execute(RunRequest request);
    QCoro::Task<> _runClaude(std::shared_ptr<RunState> run);
    // The same run as the request's (all but its text) is going and its CLI takes input.
    bool _runsLike(const RunRequest &request) const;
    // Runs one outcome handler of the run and counts it out when it ends.
    QCoro::Task<> _tracked(std::shared_ptr<RunState> run, QCoro::Task<> handler);
    // The id of the message sent; none when it was not.
    QCoro::Task<std::optional<qint64>>
    _replyTo(RunRequest request, QString text,
             std::optional<orva::telegram::InlineKeyboardMarkup> keyboard = std::nullopt);
    QCoro::Task<> _tellLeftOver(QList<RunRequest> interrupted, QList<RunRequest> tooOld);
    // The "⏳ Queued" notice of a prompt: the chat's notice of the prompts queued behind the same
    // run takes it in (edited with the count), else a new notice answers its message.
    QCoro::Task<> _noteQueued(RunRequest request, int ahead, bool tellable);
    void _editQueuedNotice(const QString &chatKey);
    // The random key of a waiting prompt, which its notice's button carries.
    QString _queueKeyOf(quint64 queueId) const;
    // A reaction on the user's message; Telegram refusing it is logged once.
    void _react(const RunRequest &request, const QString &emoji);
    QCoro::Task<> _setReaction(qint64 chatId, qint64 messageId, QString emoji);
    // Log entries and activity lines show this much of a CLI error; the chat gets all of it.
    static constexpr qsizetype kLoggedErrorLength = 2000;

    // What an answer and an error both do first: the run counts as answered, its status message
    // stops changing and is out (or left unsent). False when nothing more may be sent (the run was
    // ended on the computer, or the pipeline is gone).
    QCoro::Task<bool> _beginOutcome(std::shared_ptr<RunState> run);
    // What every outcome does last, once the user has it: the status message goes. Static: it
    // runs also when the pipeline is gone.
    static QCoro::Task<> _endOutcome(std::shared_ptr<RunState> run);
    // The CLI's conditions that get a notice of their own instead of its text (signed out, a full
    // context, a usage or rate limit); true when one was sent.
    QCoro::Task<bool> _sendConditionNotice(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _handleRunOutput(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _sendRunOutput(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _handleRunError(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _sendRunError(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _handleRunExit(std::shared_ptr<RunState> run, int exitCode);
    QCoro::Task<> _sendRateLimitNotice(std::shared_ptr<RunState> run);
    // The CLI's usage limit, with the time it resets in the computer's time when it said.
    QCoro::Task<> _sendUsageLimitNotice(std::shared_ptr<RunState> run, QString text);
    // Said instead of the CLI's own words, which name a command of its terminal.
    QCoro::Task<> _sendSignedOutNotice(std::shared_ptr<RunState> run);
    QCoro::Task<> _handleContextFull(const RunRequest &request);
    std::shared_ptr<StatusMessageChannel> _statusChannel(qint64 chatId, std::optional<qint64> threadId);
    void _logClaudeResult(int exitCode, const QString &prompt, const std::optional<QString> &sessionId = {});

    BotConnection &_connection;
    ResponseDelivery &_delivery;
    PermissionQuestions &_questions;
    const BotContext &_context;
    ContextFullHandler _onContextFull;
    RunHook _beforeRun;
    RunHook _afterRun;
    std::weak_ptr<RunState> _activeRun;
    quint64 _lastRunId = 0;
    bool _closing = false;
    int _notRunAnswersInFlight = 0;
    std::unique_ptr<PromptQueue> _queue;
    std::unique_ptr<UsageTally> _usage;
    // From the start of an accepted prompt's run until its CLI has ended.
    bool _active = false;
    QSet<qint64> _heldChats;
    // Waiting prompts the user let run over the day's budget.
    QSet<quint64> _overBudget;
    // Starts the queue again when the day the budget held it ends.
    std::unique_ptr<orva::core::Clock::Timer> _nextDayTimer;
    QDate _heldDay;
    void _holdUntilTomorrow();
    // Today's cost and the 80 % line an answer carries; empty below 80 % or with no budget.
    QString _budgetNote() const;
    bool _reactionRefusalLogged = false;
    // The notice of the prompts that arrived in one chat (and topic) while the same run went.
    struct QueuedNotice
    {
        quint64 runId = 0;  // the run they arrived during
        std::optional<qint64> messageId;  // once it is in the chat
        QList<quint64> queueIds;  // in arrival order; the first one's message it answers
        int firstAhead = 0;
        bool tellable = false;
    };
    QHash<QString, QueuedNotice> _queuedNotices;
};

}  // namespace orva::bot
