// The text message pipeline: from an incoming message to a CLI run, and the handlers of that
// run's outcome (answer, error, exit), which attachment runs and session re-runs share.

#include "core/log_service.h"
#include "telegram/permission_view.h"
#include "telegram/telegram_bot/telegram_bot_service.h"
#include "telegram/text_helpers.h"

#include <exception>

namespace orva::telegram {

namespace {

const QString kBotTag = QStringLiteral("Bot");
const QString kClaudeTag = QStringLiteral("Claude");

orva::core::LogService &logger()
{
    return orva::core::LogService::instance();
}

template <typename T>
QCoro::Task<> awaitAndDrop(QCoro::Task<T> call)
{
    (void)co_await std::move(call);
}

// Lets a Bot API call run to its end on its own; its result is of no interest.
template <typename T>
void detach(QCoro::Task<T> call)
{
    awaitAndDrop(std::move(call));
}

}  // namespace

// Everything one run's handlers share. Kept alive by the runner's callbacks and by every handler
// still working on it.
struct TelegramBotService::RunState
{
    RunRequest request;
    std::unique_ptr<DynamicStatusMessage> status;  // none when "Thinking..." could not be sent
    std::unique_ptr<RunClock::Timer> typingTimer;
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

    void stopTyping() { typingTimer.reset(); }
};

QCoro::Task<> TelegramBotService::_onMessage(Message message, QStringList)
{
    QPointer<TelegramBotService> self(this);
    const QString text = message.text.value_or(QString());
    if (text.startsWith(QLatin1Char('/')))
        co_return;
    if (!_isUserAllowed(message.from)) {
        (void)co_await _reply(message, kNotAuthorizedText);
        co_return;
    }

    bool failed = false;
    QString failure;
    try {
        const auto chatId = message.chatId();
        if (!chatId || !message.from)
            co_return;
        if (_updateRequired) {
            co_await _sendUpdateRequiredMessage(*chatId, message.replyThreadId());
            co_return;
        }

        if (co_await _routeAttachment(message, *chatId))
            co_return;
        if (!self)
            co_return;

        const QString body = message.text ? *message.text : message.caption.value_or(QString());
        if (body.isEmpty())
            co_return;  // voice notes, stickers and the like without a caption

        QString prompt = body;
        if (const auto &quoted = message.replyToMessage) {
            const QString quotedText = quoted->text && !quoted->text->isEmpty() ? *quoted->text
                                                                                : quoted->caption.value_or(QString());
            if (!quotedText.isEmpty()) {
                const bool fromBot = quoted->from && quoted->from->isBot;
                prompt = promptWithReplyContext(body, quotedText, fromBot);
                logger().info(kBotTag, QStringLiteral("Inline reply to %1, added context")
                                           .arg(fromBot ? QStringLiteral("Claude") : QStringLiteral("User")));
            }
        }

        const QString name = senderName(message.from, QStringLiteral("unknown"));
        _onLog(QStringLiteral("Message from @%1: \"%2\"").arg(name, _truncate(prompt, 50)));
        logger().info(kBotTag, QStringLiteral("Message from @%1 (user %2)").arg(name).arg(message.from->id));
        logger().info(kBotTag, QStringLiteral("Content: \"%1\"").arg(_truncate(prompt, 100)));

        if (co_await _refuseIfBusy(message))
            co_return;
        if (!self)
            co_return;

        RunRequest request;
        request.chatId = *chatId;
        request.threadId = message.replyThreadId();
        request.prompt = prompt;
        if (const auto selected = _selectedSessions.constFind(*chatId); selected != _selectedSessions.cend()) {
            request.mode = RunRequest::Mode::resume;
            request.sessionId = *selected;
            request.startActivity = QStringLiteral("Using selected session: %1").arg(*selected);
            request.errorLabel = QStringLiteral("session");
        } else {
            request.errorLabel = QStringLiteral("continue");
        }
        co_await _runPrompt(std::move(request));
    } catch (const std::exception &error) {
        failed = true;
        failure = QStringLiteral("Exception: %1").arg(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        failed = true;
        failure = QStringLiteral("Exception: unknown error");
    }
    if (!failed || !self)
        co_return;
    _onLog(QStringLiteral("Error handling message: %1").arg(failure));
    logger().exception(failure, QStringLiteral("(not available)"));
    (void)co_await _reply(message, QStringLiteral("Something went wrong. Please try again."));
}

QCoro::Task<bool> TelegramBotService::_refuseIfBusy(Message message)
{
    if (!_claude->isRunning())
        co_return false;
    (void)co_await _reply(message, QStringLiteral(
                                       "⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it."));
    co_return true;
}

QCoro::Task<> TelegramBotService::_runPrompt(RunRequest request)
{
    QPointer<TelegramBotService> self(this);
    auto run = std::make_shared<RunState>();
    run->request = std::move(request);
    run->runId = ++_lastRunId;
    const qint64 chatId = run->request.chatId;
    const std::optional<qint64> threadId = run->request.threadId;
    const quint64 runId = run->runId;

    // "typing" now and every few seconds while the CLI works; Telegram shows it for 5 seconds.
    // While a permission question waits it is the user who is expected to act, not Claude.
    auto sendTyping = [self, chatId, threadId, runId] {
        if (self && self->_bot && self->_claude->isRunning() && !self->_approvals().hasQuestions(runId))
            detach(self->_bot->sendChatAction(chatId, QStringLiteral("typing"), threadId));
    };
    if (_bot)
        detach(_bot->sendChatAction(chatId, QStringLiteral("typing"), threadId));
    run->typingTimer = _runClock->start(kTypingInterval, true, sendTyping);

    const Result<Message> thinking = co_await _sendText(chatId, QStringLiteral("Thinking..."), threadId);
    if (!self)
        co_return;
    if (thinking.ok())
        run->status = std::make_unique<DynamicStatusMessage>(_statusChannel(chatId, thinking->messageId), chatId,
                                                              thinking->messageId, _runClock);
    _activeRun = run;

    orva::claude::RunCallbacks callbacks;
    callbacks.onProgress = [run](const QString &line) {
        if (run->status)
            run->status->updateProgress(line);
    };
    // The runner does not wait for its callbacks; each handler runs on its own and re-checks the
    // service after every wait.
    callbacks.onCrash = [run](int exitCode) { run->crashExitCode = exitCode; };
    callbacks.onOutput = [this, run](const QString &text) { _spawn(_handleRunOutput(run, text)); };
    callbacks.onError = [this, run](const QString &text) { _spawn(_handleRunError(run, text)); };
    callbacks.onExit = [this, run](int exitCode) { _spawn(_handleRunExit(run, exitCode)); };
    callbacks.onPermissionRequest = [this, chatId, threadId, runId](const orva::claude::PermissionRequest &asked,
                                                                    orva::claude::PermissionResponder respond) {
        _askPermission(runId, chatId, threadId, asked, std::move(respond));
    };

    const RunRequest &r = run->request;
    if (!r.startActivity.isEmpty())
        _onLog(r.startActivity);
    switch (r.mode) {
    case RunRequest::Mode::continueRecent:
        co_await _claude->execute(std::move(callbacks), projectPath, r.prompt, skipPermissions);
        break;
    case RunRequest::Mode::resume:
        co_await _claude->executeWithSession(std::move(callbacks), projectPath, r.prompt, r.sessionId,
                                             skipPermissions);
        break;
    case RunRequest::Mode::fresh:
        co_await _claude->executeNewSession(std::move(callbacks), projectPath, r.prompt, skipPermissions);
        break;
    }
    // The run is over. A run the runner refused gets no exit callback, so its typing indicator
    // would otherwise tick for as long as the service lives.
    run->stopTyping();
}

QCoro::Task<> TelegramBotService::_handleRunOutput(std::shared_ptr<RunState> run, QString text)
{
    QPointer<TelegramBotService> self(this);
    run->answered = true;
    if (run->endedOnComputer)
        co_return;
    if (run->status)
        co_await run->status->deleteMessage();
    if (!self)
        co_return;
    const RunRequest &r = run->request;
    if (r.detectConditions && _isContextFullError(text)) {
        co_await _handleContextFull(r.chatId, r.prompt, r.threadId);
    } else if (r.detectConditions && _isRateLimitError(text)) {
        co_await _sendRateLimitNotice(run);
    } else {
        co_await _sendResponse(r.chatId, text, r.threadId);
        if (!self)
            co_return;
        // Text followed by a crash is not a finished answer; the user should know.
        if (run->crashExitCode) {
            _onLog(QStringLiteral("Claude stopped unexpectedly (exit %1)").arg(*run->crashExitCode));
            (void)co_await _sendText(r.chatId,
                                     QStringLiteral("⚠️ Claude stopped unexpectedly (exit %1).").arg(*run->crashExitCode),
                                     r.threadId);
        }
    }
}

QCoro::Task<> TelegramBotService::_handleRunError(std::shared_ptr<RunState> run, QString text)
{
    QPointer<TelegramBotService> self(this);
    run->answered = true;
    if (run->endedOnComputer)
        co_return;
    if (run->status)
        co_await run->status->deleteMessage();
    if (!self)
        co_return;
    const RunRequest &r = run->request;
    // The CLI's error output can be long (a stack trace): the log and the activity list get its
    // start, the chat gets all of it in messages Telegram accepts.
    if (!r.errorLabel.isEmpty())
        logger().error(kClaudeTag, QStringLiteral("Error (%1): %2").arg(r.errorLabel, _truncate(text, kLoggedErrorLength)));
    if (r.detectConditions && _isContextFullError(text)) {
        co_await _handleContextFull(r.chatId, r.prompt, r.threadId);
    } else if (r.detectConditions && _isRateLimitError(text)) {
        co_await _sendRateLimitNotice(run);
    } else {
        _onLog(QStringLiteral("Claude error: %1").arg(_truncate(text, kLoggedErrorLength)));
        (void)co_await _sendChunks(r.chatId, _splitForTelegram(QStringLiteral("Error: %1").arg(text)), r.threadId);
        if (!self)
            co_return;
        // The CLI's own words do not say that the other mode works as root.
        if (skipPermissions && isRootSkipPermissionsRefusal(text)) {
            _onLog(kRootSkipPermissionsNote);
            (void)co_await _sendText(r.chatId, kRootSkipPermissionsNote, r.threadId);
        }
    }
}

QCoro::Task<> TelegramBotService::_sendRateLimitNotice(std::shared_ptr<RunState> run)
{
    run->stopTyping();
    (void)co_await _sendText(run->request.chatId,
                             QStringLiteral("⚠️ Rate limit reached on all models. Please try again later."),
                             run->request.threadId);
}

QCoro::Task<> TelegramBotService::_handleRunExit(std::shared_ptr<RunState> run, int exitCode)
{
    if (run->status)
        run->status->cancel();
    run->stopTyping();
    // Questions still waiting can no longer be answered; their buttons must not look live.
    if (QList<PendingApprovals::Question> left = _approvals().takeRun(run->runId); !left.isEmpty())
        _spawn(_settleQuestions(std::move(left), PermissionOutcome::runEnded));
    _onLog(QStringLiteral("Claude exited with code %1").arg(exitCode));
    const RunRequest &r = run->request;
    if (r.logResult) {
        _logClaudeResult(exitCode, r.prompt,
                         r.mode == RunRequest::Mode::resume ? std::optional<QString>(r.sessionId) : std::nullopt);
    }
    if (run->answered || run->endedOnComputer)
        co_return;
    run->answered = true;
    QPointer<TelegramBotService> self(this);
    if (run->status)
        co_await run->status->deleteMessage();
    if (!self)
        co_return;
    // A CLI that died before writing anything did not finish: "no output" would read as a
    // finished run.
    if (run->crashExitCode) {
        _onLog(QStringLiteral("Claude stopped unexpectedly (exit %1)").arg(*run->crashExitCode));
        (void)co_await _sendText(r.chatId, QStringLiteral("⚠️ Claude stopped unexpectedly (exit %1).").arg(*run->crashExitCode),
                                 r.threadId);
        co_return;
    }
    co_await _handleNoOutput(r.chatId, r.threadId);
}

QCoro::Task<> TelegramBotService::_endRunOnComputer()
{
    const std::shared_ptr<RunState> run = _activeRun.lock();
    if (!run || run->answered || run->endedOnComputer || !_claude->isRunning())
        co_return;
    QPointer<TelegramBotService> self(this);
    run->endedOnComputer = true;
    run->stopTyping();
    _claude->kill();
    _onLog(QStringLiteral("Claude run ended: the bot was stopped"));
    if (run->status)
        co_await run->status->deleteMessage();
    if (!self)
        co_return;
    (void)co_await _sendText(run->request.chatId, QStringLiteral("⏹️ The run was ended on the computer."),
                             run->request.threadId);
}

namespace {

// A status message's edits and deletion through the service's client of the moment: a message
// sent before a reconnect is still edited and removed after it.
class ServiceStatusChannel final : public StatusMessageChannel
{
public:
    using Remover = std::function<QCoro::Task<>()>;

    ServiceStatusChannel(QPointer<TelegramBotService> service, Remover remover, qint64 chatId, qint64 messageId)
        : _service(std::move(service)), _remover(std::move(remover)), _chatId(chatId), _messageId(messageId)
    {
    }

    void edit(const QString &text) override
    {
        // An edit is worth nothing later: it is skipped while there is no client.
        if (_service && _service->bot())
            detach(_service->bot()->editMessageText(_chatId, _messageId, text));
    }

    QCoro::Task<> remove() override
    {
        if (!_service)
            co_return;
        // A copy: the channel may go while the deletion waits for the connection.
        const Remover remover = _remover;
        co_await remover();
    }

private:
    QPointer<TelegramBotService> _service;
    Remover _remover;
    qint64 _chatId;
    qint64 _messageId;
};

}  // namespace

std::unique_ptr<StatusMessageChannel> TelegramBotService::_statusChannel(qint64 chatId, qint64 messageId)
{
    QPointer<TelegramBotService> self(this);
    auto remover = [self, chatId, messageId]() -> QCoro::Task<> {
        if (!self)
            co_return;
        std::function<QCoro::Task<Result<void>>(BotApiClient &)> remove =
            [chatId, messageId](BotApiClient &client) { return client.deleteMessage(chatId, messageId); };
        (void)co_await self->_callThroughOutage<void>(std::move(remove));
    };
    return std::make_unique<ServiceStatusChannel>(self, std::move(remover), chatId, messageId);
}

void TelegramBotService::_logClaudeResult(int exitCode, const QString &prompt, const std::optional<QString> &sessionId)
{
    const QString shown = QStringLiteral("Prompt: \"%1\"").arg(_truncate(prompt, 100));
    if (exitCode == 0) {
        logger().info(kClaudeTag, QStringLiteral("Completed successfully (exit 0)"));
        logger().info(kClaudeTag, shown);
        logger().debug(kClaudeTag, QStringLiteral("Output preview: no output"));
    } else {
        logger().error(kClaudeTag, QStringLiteral("Failed with exit code %1").arg(exitCode));
        logger().error(kClaudeTag, shown);
    }
    if (sessionId)
        logger().debug(kClaudeTag, QStringLiteral("Session: %1").arg(*sessionId));
}

QString TelegramBotService::_truncate(const QString &text, qsizetype max)
{
    return truncateText(text, max);
}

bool TelegramBotService::_isRateLimitError(const QString &text)
{
    return isRateLimitError(text);
}

bool TelegramBotService::_isContextFullError(const QString &text)
{
    return isContextFullError(text);
}

}  // namespace orva::telegram
