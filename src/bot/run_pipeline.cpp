// One CLI run and the handlers of its outcome (answer, error, exit), which text messages,
// attachment runs and session re-runs share.

#include "bot/run_pipeline.h"

#include "bot/bot_log.h"
#include "bot/prompt_queue.h"
#include "bot/reply_texts.h"
#include "bot/telegram_format.h"
#include "bot/text_helpers.h"
#include "bot/usage_tally.h"
#include "claude/claude_spawner.h"
#include "core/detached_task.h"

#include <QCoroSignal>

#include <exception>

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

// Everything one run's handlers share. Kept alive by the runner's callbacks and by every handler
// still working on it.
struct RunPipeline::RunState
{
    RunRequest request;
    // "Thinking..." and its edits; sent beside the CLI's start, never before it.
    std::unique_ptr<DynamicStatusMessage> status;
    std::unique_ptr<orva::core::Clock::Timer> typingTimer;
    // Set by the output and error handlers before their first wait, so the exit handler, which
    // the runner starts right after them, knows whether the run answered.
    bool answered = false;
    // The CLI died (a signal, or a failure code without its closing result) after writing text:
    // the answer is followed by a warning. Set before the output handler starts.
    std::optional<int> crashExitCode;
    // The bot was stopped while the run went on: the run was ended and the chat told; nothing
    // of it is sent any more.
    bool endedOnComputer = false;
    // Names the run's permission questions.
    quint64 runId = 0;
    // Outcome handlers still delivering: the next run waits for them, so that its first words
    // never overtake this run's answer.
    int handlersInFlight = 0;
    std::unique_ptr<RunHandlerSignal> handlerFinished = std::make_unique<RunHandlerSignal>();
    // The run ended in an error or a crash (its reaction is 👎).
    bool failed = false;
    // /cancel stopped the run: what it wrote so far is marked "(stopped)".
    bool stopped = false;
    // The run and its handlers are done.
    bool finished = false;

    void stopTyping() { typingTimer.reset(); }
};

RunPipeline::RunPipeline(BotConnection &connection, ResponseDelivery &delivery, PermissionQuestions &questions,
                         const BotContext &context, QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _delivery(delivery)
    , _questions(questions)
    , _context(context)
    , _queue(std::make_unique<PromptQueue>(QString()))
    , _usage(std::make_unique<UsageTally>(QString()))
{
}

void RunPipeline::setUsagePath(const QString &path)
{
    _usage = std::make_unique<UsageTally>(path);
    _usage->load();
}

RunPipeline::~RunPipeline() = default;

QCoro::Task<> RunPipeline::_execute(RunRequest request)
{
    QPointer<RunPipeline> self(this);
    _active = true;
    if (request.fromBeforeRestart) {
        (void)co_await _delivery.sendText(request.chatId, replayedAfterRestartText(request.prompt), request.threadId);
        if (!self)
            co_return;
    }
    auto run = std::make_shared<RunState>();
    run->request = std::move(request);
    if (_beforeRun) {
        co_await _beforeRun(run->request.chatId, run->request.threadId);
        if (!self)
            co_return;
    }
    std::exception_ptr failure;
    try {
        co_await _runClaude(run);
    } catch (...) {
        failure = std::current_exception();
    }
    while (self && run->handlersInFlight > 0)
        co_await qCoro(run->handlerFinished.get(), &RunHandlerSignal::finished);
    if (self && _afterRun && !run->endedOnComputer && !failure)
        co_await _afterRun(run->request.chatId, run->request.threadId);
    if (!self)
        co_return;
    run->finished = true;
    Q_EMIT runFinished();
    if (!self)
        co_return;
    _active = false;
    _queue->finish(run->request.queueId);
    if (!run->endedOnComputer)
        _react(run->request, run->failed || failure ? kReactionFailed : kReactionDone);
    startNext();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> RunPipeline::_tracked(std::shared_ptr<RunState> run, QCoro::Task<> handler)
{
    std::exception_ptr failure;
    try {
        co_await std::move(handler);
    } catch (...) {
        failure = std::current_exception();
    }
    --run->handlersInFlight;
    Q_EMIT run->handlerFinished->finished();
    if (failure)
        std::rethrow_exception(failure);
}

bool RunPipeline::_runsLike(const RunRequest &request) const
{
    const std::shared_ptr<RunState> active = _activeRun.lock();
    return active && !active->finished && !active->answered && !active->stopped && !active->endedOnComputer
        && active->request.sameRunAs(request) && _context.claude->isRunning();
}

QCoro::Task<> RunPipeline::_runClaude(std::shared_ptr<RunState> run)
{
    QPointer<RunPipeline> self(this);
    run->runId = ++_lastRunId;
    const qint64 chatId = run->request.chatId;
    const std::optional<qint64> threadId = run->request.threadId;
    const quint64 runId = run->runId;

    // "typing" now and every few seconds while the CLI works; Telegram shows it for 5 seconds.
    // While a permission question waits it is the user who is expected to act, not Claude.
    auto sendTyping = [self, chatId, threadId, runId] {
        if (self && self->_connection.client() && self->_context.claude->isRunning()
            && !self->_questions.hasQuestions(runId))
            orva::core::startDetached(
                self->_connection.client()->sendChatAction(chatId, QStringLiteral("typing"), threadId), self.data());
    };
    // The CLI does not wait for "Thinking..." to be out: the status message goes on its own, and
    // first: the chat's outbox sends one call at a time, and "typing" is the least of them.
    run->status = std::make_unique<DynamicStatusMessage>(_statusChannel(chatId, threadId), _context.clock);
    _activeRun = run;
    if (_connection.client())
        orva::core::startDetached(_connection.client()->sendChatAction(chatId, QStringLiteral("typing"), threadId),
                                  this);
    run->typingTimer = _context.clock->start(kTypingInterval, true, sendTyping);

    orva::claude::RunCallbacks callbacks;
    callbacks.onProgress = [run](const QString &line) { run->status->updateProgress(line); };
    // The runner does not wait for its callbacks; each handler runs on its own and re-checks the
    // service after every wait.
    callbacks.onCrash = [run](int exitCode) {
        run->crashExitCode = exitCode;
        run->failed = true;
    };
    callbacks.onUsage = [this](const orva::claude::RunUsage &usage) {
        _usage->record(usage, _context.clock->localDateTime());
        if (const std::optional<QString> error = _usage->writeError())
            logger().warn(kBotLogTag, QStringLiteral("Could not save the usage figures: %1").arg(*error));
        if (_context.usageRecorded)
            _context.usageRecorded();
    };
    // A full context holds the chat's queue from this moment: its picker comes first.
    callbacks.onOutput = [this, run](const QString &text) {
        if (isSignedOutText(text))
            run->failed = true;
        if (run->request.detectConditions && isContextFullError(text) && _onContextFull)
            _heldChats.insert(run->request.chatId);
        ++run->handlersInFlight;
        orva::core::startDetached(_tracked(run, _handleRunOutput(run, text)), this);
    };
    callbacks.onError = [this, run](const QString &text) {
        run->failed = true;
        if (run->request.detectConditions && isContextFullError(text) && _onContextFull)
            _heldChats.insert(run->request.chatId);
        ++run->handlersInFlight;
        orva::core::startDetached(_tracked(run, _handleRunError(run, text)), this);
    };
    // The CLI's API errors come as its answer, with a failure code.
    callbacks.onExit = [this, run](int exitCode) {
        if (exitCode != 0)
            run->failed = true;
        ++run->handlersInFlight;
        orva::core::startDetached(_tracked(run, _handleRunExit(run, exitCode)), this);
    };
    callbacks.onPermissionRequest = [this, chatId, threadId, runId](const orva::claude::PermissionRequest &asked,
                                                                    orva::claude::PermissionResponder respond) {
        _questions.ask(runId, chatId, threadId, asked, std::move(respond));
    };
    callbacks.onPermissionCancelled = [this, runId](const QString &requestId) {
        _questions.cancelRequest(runId, requestId);
    };
    const RunRequest &r = run->request;
    const bool skipPermissions = r.permission == PermissionMode::skip;
    QString permissionMode;
    if (r.permission == PermissionMode::plan)
        permissionMode = QStringLiteral("plan");
    else if (r.permission == PermissionMode::acceptEdits)
        permissionMode = QStringLiteral("acceptEdits");

    if (!r.startActivity.isEmpty())
        _context.log(r.startActivity);
    orva::claude::RunSession session;
    switch (r.mode) {
    case RunRequest::Mode::continueRecent:
        session = orva::claude::RunSession::recent();
        break;
    case RunRequest::Mode::resume:
        session = orva::claude::RunSession::resume(r.sessionId);
        break;
    case RunRequest::Mode::fresh:
        session = orva::claude::RunSession::fresh();
        break;
    }
    orva::claude::KeepReady keepReady{readyChatKey(chatId, threadId), _context.keepClaudeReady};
    co_await _context.claude->execute(std::move(callbacks), r.project, r.prompt, std::move(session), skipPermissions,
                                      permissionMode, std::move(keepReady), r.model);
    // The run is over. A run the runner refused gets no exit callback, so its typing indicator
    // would otherwise tick for as long as the service lives.
    run->stopTyping();
}

QCoro::Task<bool> RunPipeline::_beginOutcome(std::shared_ptr<RunState> run)
{
    QPointer<RunPipeline> self(this);
    run->answered = true;
    if (run->endedOnComputer)
        co_return false;
    // The status message stops changing, and the outcome waits for a "Thinking..." still on its
    // way, so that it never shows below what follows.
    run->status->cancel();
    co_await run->status->sent();
    co_return bool(self);
}

QCoro::Task<> RunPipeline::_endOutcome(std::shared_ptr<RunState> run)
{
    // A run ended on the computer leaves its status message to that ending.
    if (!run->endedOnComputer)
        co_await run->status->deleteMessage();
}

QCoro::Task<bool> RunPipeline::_sendConditionNotice(std::shared_ptr<RunState> run, QString text)
{
    const RunRequest &r = run->request;
    if (isSignedOutText(text)) {
        co_await _sendSignedOutNotice(run);
        co_return true;
    }
    if (!r.detectConditions)
        co_return false;
    if (isContextFullError(text)) {
        co_await _handleContextFull(r);
        co_return true;
    }
    if (isUsageLimitText(text)) {
        co_await _sendUsageLimitNotice(run, text);
        co_return true;
    }
    if (isRateLimitError(text)) {
        co_await _sendRateLimitNotice(run);
        co_return true;
    }
    co_return false;
}

QCoro::Task<> RunPipeline::_handleRunOutput(std::shared_ptr<RunState> run, QString text)
{
    const bool open = co_await _beginOutcome(run);
    if (open)
        co_await _sendRunOutput(run, std::move(text));
    // The answer first: the status message is bookkeeping, deleted once the answer is out.
    co_await _endOutcome(run);
}

QCoro::Task<> RunPipeline::_sendRunOutput(std::shared_ptr<RunState> run, QString text)
{
    QPointer<RunPipeline> self(this);
    const RunRequest &r = run->request;
    const bool noticed = co_await _sendConditionNotice(run, text);
    if (!noticed && self) {
        // What a stopped turn wrote is no finished answer. Marked in a statement of its own: g++ 12
        // frees a ?: temporary of an awaited call too early.
        QString answer = text;
        if (run->stopped)
            answer += QStringLiteral("\n\n(stopped)");
        if (const QString note = _budgetNote(); !note.isEmpty())
            answer += QStringLiteral("\n\n") + note;
        co_await _delivery.sendResponse(r.chatId, answer, r.threadId);
        if (!self)
            co_return;
        // Text followed by a crash is not a finished answer; the user should know.
        if (run->crashExitCode) {
            _context.log(stoppedUnexpectedlyActivity(*run->crashExitCode));
            (void)co_await _delivery.sendText(r.chatId, stoppedUnexpectedlyText(*run->crashExitCode), r.threadId);
        }
    }
}

QCoro::Task<> RunPipeline::_handleRunError(std::shared_ptr<RunState> run, QString text)
{
    const bool open = co_await _beginOutcome(run);
    if (open)
        co_await _sendRunError(run, std::move(text));
    co_await _endOutcome(run);
}

QCoro::Task<> RunPipeline::_sendRunError(std::shared_ptr<RunState> run, QString text)
{
    QPointer<RunPipeline> self(this);
    const RunRequest &r = run->request;
    // The CLI's error output can be long (a stack trace): the log and the activity list get its
    // start, the chat gets all of it in messages Telegram accepts.
    if (!r.errorLabel.isEmpty())
        logger().error(kClaudeLogTag,
                       QStringLiteral("Error (%1): %2").arg(r.errorLabel, truncateText(text, kLoggedErrorLength)));
    const bool noticed = co_await _sendConditionNotice(run, text);
    if (!noticed && self) {
        _context.log(QStringLiteral("Claude error: %1").arg(truncateText(text, kLoggedErrorLength)));
        // JSON and stack traces read best as a code block.
        const FormattedText errorText = plainFormatted(QStringLiteral("Error: "))
            + (looksLikeCodeOrTrace(text) ? formattedSpan(text, QStringLiteral("pre")) : plainFormatted(text));
        (void)co_await _delivery.sendFormatted(r.chatId, errorText, r.threadId);
        if (!self)
            co_return;
        // The CLI's own words do not say that the other mode works as root.
        if (_context.skipPermissions && isRootSkipPermissionsRefusal(text)) {
            _context.log(kRootSkipPermissionsNote);
            (void)co_await _delivery.sendText(r.chatId, kRootSkipPermissionsNote, r.threadId);
        }
    }
}

QCoro::Task<> RunPipeline::_sendSignedOutNotice(std::shared_ptr<RunState> run)
{
    run->failed = true;
    run->stopTyping();
    _context.log(kSignedOutActivity);
    logger().error(kClaudeLogTag, kSignedOutActivity);
    if (_context.signedOutChanged)
        _context.signedOutChanged(true);
    (void)co_await _delivery.sendText(run->request.chatId, kSignedOutText, run->request.threadId);
}

QCoro::Task<> RunPipeline::_sendUsageLimitNotice(std::shared_ptr<RunState> run, QString text)
{
    run->failed = true;
    run->stopTyping();
    const QDateTime now = _context.clock->localDateTime();
    const std::optional<QDateTime> resetsAt = usageLimitResetTime(text, now);
    _context.log(QStringLiteral("Claude usage limit reached"));
    (void)co_await _delivery.sendText(run->request.chatId, usageLimitText(resetsAt, now), run->request.threadId);
}

QCoro::Task<> RunPipeline::_sendRateLimitNotice(std::shared_ptr<RunState> run)
{
    run->stopTyping();
    (void)co_await _delivery.sendText(
        run->request.chatId, QStringLiteral("⚠️ Rate limit reached on all models. Please try again later."),
        run->request.threadId);
}

QCoro::Task<> RunPipeline::_handleRunExit(std::shared_ptr<RunState> run, int exitCode)
{
    run->status->cancel();
    run->stopTyping();
    // Questions still waiting can no longer be answered; their buttons must not look live.
    _questions.endRun(run->runId);
    _context.log(QStringLiteral("Claude exited with code %1").arg(exitCode));
    // A run that went through shows the CLI is signed in again.
    if (exitCode == 0 && !run->failed && _context.signedOutChanged)
        _context.signedOutChanged(false);
    const RunRequest &r = run->request;
    if (r.logResult) {
        _logClaudeResult(exitCode, r.prompt,
                         r.mode == RunRequest::Mode::resume ? std::optional<QString>(r.sessionId) : std::nullopt);
    }
    if (run->answered || run->endedOnComputer)
        co_return;
    run->answered = true;
    QPointer<RunPipeline> self(this);
    co_await run->status->sent();
    // A stopped run that wrote nothing leaves the word to /cancel.
    if (self && !run->stopped) {
        // A CLI that died before writing anything did not finish: "no output" would read as a
        // finished run.
        if (run->crashExitCode) {
            _context.log(stoppedUnexpectedlyActivity(*run->crashExitCode));
            (void)co_await _delivery.sendText(r.chatId, stoppedUnexpectedlyText(*run->crashExitCode), r.threadId);
        } else {
            co_await _delivery.sendNoOutputAnswer(r.chatId, r.threadId);
        }
    }
    co_await _endOutcome(run);
}

QCoro::Task<> RunPipeline::endRunOnComputer()
{
    const std::shared_ptr<RunState> run = _activeRun.lock();
    if (!run || run->answered || run->endedOnComputer || !_context.claude->isRunning())
        co_return;
    QPointer<RunPipeline> self(this);
    run->endedOnComputer = true;
    run->stopTyping();
    _context.claude->kill();
    _context.log(QStringLiteral("Claude run ended: the bot was stopped"));
    // The line first, below a "Thinking..." still on its way; the status message after it.
    run->status->cancel();
    co_await run->status->sent();
    if (!self)
        co_return;
    const Result<Message> told = co_await _delivery.sendText(
        run->request.chatId, QStringLiteral("⏹️ The run was ended on the computer."), run->request.threadId);
    // The chat knows: the journal must not have the next start tell it again that the run was
    // interrupted, should the program end before the killed CLI does.
    if (self && told.ok())
        _queue->finish(run->request.queueId);
    co_await run->status->deleteMessage();
}

QCoro::Task<> RunPipeline::stopRun()
{
    QPointer<RunPipeline> self(this);
    const std::shared_ptr<RunState> run = _activeRun.lock();
    if (run && !run->finished)
        run->stopped = true;
    const bool ended = co_await _context.claude->interrupt();
    if (!self)
        co_return;
    _context.log(ended ? QStringLiteral("Claude stopped the turn") : QStringLiteral("Claude run ended"));
    // A question the CLI did not withdraw itself goes with its run, and says so.
    if (!ended)
        _questions.cancelAll();
    if (run && !run->stopped)
        co_return;
    while (self && run && !run->finished)
        co_await qCoro(this, &RunPipeline::runFinished);
}

QCoro::Task<> RunPipeline::notRunAnswersSent()
{
    QPointer<RunPipeline> self(this);
    while (self && _notRunAnswersInFlight > 0)
        co_await qCoro(this, &RunPipeline::notRunAnswerDone);
}

namespace {

// A status message sent, edited and removed through the bot's client of the moment: a message sent
// before a reconnect is still edited and removed after it.
class ConnectionStatusChannel final : public StatusMessageChannel
{
public:
    ConnectionStatusChannel(QPointer<BotConnection> connection, QPointer<ResponseDelivery> delivery, qint64 chatId,
                            std::optional<qint64> threadId)
        : _connection(std::move(connection))
        , _delivery(std::move(delivery))
        , _chatId(chatId)
        , _threadId(threadId)
    {
    }

    QCoro::Task<std::optional<qint64>> send(QString text, std::function<bool()> wanted) override
    {
        if (!_connection)
            co_return std::nullopt;
        const qint64 chatId = _chatId;
        SendMessageOptions options;
        options.messageThreadId = _threadId;
        // Asked each time a client takes the request: a send that waited out an outage may no
        // longer be wanted.
        const auto skipped = std::make_shared<bool>(false);
        std::function<QCoro::Task<Result<Message>>(BotApiClient &)> call =
            [chatId, text, options, wanted, skipped](BotApiClient &client) -> QCoro::Task<Result<Message>> {
            if (!wanted()) {
                *skipped = true;
                return []() -> QCoro::Task<Result<Message>> {
                    co_return Error{ErrorKind::cancelled, QStringLiteral("Not wanted any more")};
                }();
            }
            return client.sendMessage(chatId, text, options);
        };
        const Result<Message> sent = co_await _connection->callThroughOutage<Message>(std::move(call));
        if (sent.ok())
            co_return sent->messageId;
        // Reported as every other message that does not reach the chat.
        if (!*skipped && _delivery) {
            if (sent.error().kind == ErrorKind::cancelled && !(_connection && _connection->client()))
                _delivery->reportDropped(text);
            else
                _delivery->reportSendFailure(sent.error());
        }
        co_return std::nullopt;
    }

    void edit(qint64 messageId, const QString &text) override
    {
        // An edit is worth nothing later: it is skipped while there is no client.
        if (_connection && _connection->client()) {
            EditMessageOptions options;
            options.replaceable = true;
            orva::core::startDetached(_connection->client()->editMessageText(_chatId, messageId, text, options),
                                      _connection.data());
        }
    }

    QCoro::Task<> remove(qint64 messageId) override
    {
        if (!_connection)
            co_return;
        const qint64 chatId = _chatId;
        // Named, not a temporary in the awaited expression: GCC frees such temporaries too early.
        std::function<QCoro::Task<Result<void>>(BotApiClient &)> remove = [chatId, messageId](BotApiClient &client) {
            return client.deleteMessage(chatId, messageId);
        };
        (void)co_await _connection->callThroughOutage<void>(std::move(remove));
    }

private:
    QPointer<BotConnection> _connection;
    QPointer<ResponseDelivery> _delivery;
    qint64 _chatId;
    std::optional<qint64> _threadId;
};

}  // namespace

QCoro::Task<> RunPipeline::_handleContextFull(const RunRequest &request)
{
    // Not a coroutine: the handler takes its own copies before the request can go.
    if (!_onContextFull)
        return []() -> QCoro::Task<> { co_return; }();
    return _onContextFull(request);
}

std::shared_ptr<StatusMessageChannel> RunPipeline::_statusChannel(qint64 chatId, std::optional<qint64> threadId)
{
    return std::make_shared<ConnectionStatusChannel>(QPointer<BotConnection>(&_connection),
                                                     QPointer<ResponseDelivery>(&_delivery), chatId, threadId);
}

void RunPipeline::_logClaudeResult(int exitCode, const QString &prompt, const std::optional<QString> &sessionId)
{
    const QString shown = QStringLiteral("Prompt: \"%1\"").arg(truncateText(prompt, 100));
    if (exitCode == 0) {
        logger().info(kClaudeLogTag, QStringLiteral("Completed successfully (exit 0)"));
        logger().info(kClaudeLogTag, shown);
        logger().debug(kClaudeLogTag, QStringLiteral("Output preview: no output"));
    } else {
        logger().error(kClaudeLogTag, QStringLiteral("Failed with exit code %1").arg(exitCode));
        logger().error(kClaudeLogTag, shown);
    }
    if (sessionId)
        logger().debug(kClaudeLogTag, QStringLiteral("Session: %1").arg(*sessionId));
}

}  // namespace orva::bot
