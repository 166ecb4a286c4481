// The slash commands. Each handler checks the sender first, answers in the command's chat and
// topic, and works while the forced-update gate is on.

#include "build_config.h"
#include "claude/claude_error.h"
#include "core/detached_task.h"
#include "core/log_service.h"
#include "bot/command_texts.h"
#include "bot/telegram_bot_service.h"

namespace orva::bot {

using namespace orva::telegram;

namespace {

const QString kTag = QStringLiteral("Bot");
const QString kBusy = QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");

orva::core::LogService &logger()
{
    return orva::core::LogService::instance();
}

}  // namespace

QCoro::Task<> TelegramBotService::_registerBotCommands()
{
    if (!_bot)
        co_return;
    QPointer<BotApiClient> client = _bot;
    const Result<void> registered = co_await client->setMyCommands(botCommands());
    if (!registered.ok())
        logger().warn(kTag, QStringLiteral("Could not register the command menu: %1").arg(registered.error().message));
}

void TelegramBotService::_sendTyping(qint64 chatId, std::optional<qint64> threadId)
{
    if (!_bot)
        return;
    // Fire and forget: a lost "typing" hint is not worth a wait or a message.
    orva::core::startDetached(_bot->sendChatAction(chatId, QStringLiteral("typing"), threadId), this);
}

QCoro::Task<> TelegramBotService::_onStartCommand(Message message, QStringList)
{
    if (!_isUserAllowed(message.from)) {
        (void)co_await _reply(message, kNotAuthorizedText);
        co_return;
    }
    _onLog(QStringLiteral("Received /start from @%1").arg(senderName(message.from, QStringLiteral("there"))));
    if (!message.chatId())
        co_return;
    SendMessageOptions options;
    options.parseMode = QStringLiteral("Markdown");
    options.linkPreviewOptions = LinkPreviewOptions{true};
    (void)co_await _reply(message, welcomeText(QString::fromUtf8(orva::build::kHelpUrl)), options);
}

QCoro::Task<> TelegramBotService::_onStatusCommand(Message message, QStringList)
{
    if (!_isUserAllowed(message.from)) {
        (void)co_await _reply(message, kNotAuthorizedText);
        co_return;
    }
    _onLog(QStringLiteral("Received /status command"));
    (void)co_await _reply(message, statusText(_claude->isRunning(), projectPath));
}

QCoro::Task<> TelegramBotService::_onCancelCommand(Message message, QStringList)
{
    if (!_isUserAllowed(message.from)) {
        (void)co_await _reply(message, kNotAuthorizedText);
        co_return;
    }
    _onLog(QStringLiteral("Received /cancel command"));
    if (_claude->isRunning()) {
        // A question still waiting goes with its run, and says so.
        if (QList<PendingApprovals::Question> waiting = _approvals().takeAll(); !waiting.isEmpty())
            _spawn(_settleQuestions(std::move(waiting), PermissionOutcome::runCancelled));
        _claude->kill();
        (void)co_await _reply(message, QStringLiteral("Cancelled current operation."));
    } else {
        (void)co_await _reply(message, QStringLiteral("Nothing to cancel."));
    }
}

QCoro::Task<> TelegramBotService::_onContextCommand(Message message, QStringList)
{
    if (!_isUserAllowed(message.from)) {
        (void)co_await _reply(message, kNotAuthorizedText);
        co_return;
    }
    const auto chatId = message.chatId();
    if (!chatId)
        co_return;
    if (_claude->isRunning()) {
        (void)co_await _reply(message, kBusy);
        co_return;
    }
    QPointer<TelegramBotService> self(this);
    _onLog(QStringLiteral("Measuring context size..."));
    _sendTyping(*chatId, message.replyThreadId());
    // The measurement claims the runner before its first wait, so nothing can start in between.
    const std::optional<orva::claude::ContextMeasurement> measure = co_await _claude->measureContextSize(projectPath);
    if (!self)
        co_return;
    if (!measure) {
        (void)co_await _reply(message, QStringLiteral("Failed to measure context size."));
        co_return;
    }
    (void)co_await _reply(message, contextText(*measure));
    if (!self)
        co_return;
    _onLog(QStringLiteral("Context size: %1 tokens").arg(measure->contextTokens));
}

QCoro::Task<> TelegramBotService::_onSessionCommand(Message message, QStringList)
{
    if (!_isUserAllowed(message.from)) {
        (void)co_await _reply(message, kNotAuthorizedText);
        co_return;
    }
    const auto chatId = message.chatId();
    if (!chatId)
        co_return;
    if (sessionArgument(message.text.value_or(QString())) == QLatin1String("clear")) {
        _selectedSessions.remove(*chatId);
        _onLog(QStringLiteral("Session cleared for chat %1").arg(*chatId));
        (void)co_await _reply(message, QStringLiteral("Session cleared. Next message will use most recent session."));
        co_return;
    }
    std::optional<QString> selected;
    if (_selectedSessions.contains(*chatId))
        selected = _selectedSessions.value(*chatId);
    (void)co_await _reply(message, sessionStatusText(selected));
}

QCoro::Task<> TelegramBotService::_onStubCommand(Message message, QStringList)
{
    if (!_isUserAllowed(message.from)) {
        (void)co_await _reply(message, kNotAuthorizedText);
        co_return;
    }
    if (!message.chatId())
        co_return;
    if (_claude->isRunning()) {
        (void)co_await _reply(message, QStringLiteral("Claude is currently running. Wait for it to finish before stubbing."));
        co_return;
    }
    QPointer<TelegramBotService> self(this);
    _onLog(QStringLiteral("Received /stub command"));
    (void)co_await _reply(message, QStringLiteral("Stubbing attachments from current session..."));
    if (!self)
        co_return;

    QString error;
    try {
        const std::optional<orva::claude::StubResult> result = co_await _claude->stubCurrentSession(projectPath);
        if (!self)
            co_return;
        if (!result) {
            (void)co_await _reply(message, QStringLiteral("No session file found to stub."));
            co_return;
        }
        (void)co_await _reply(message, stubText(*result));
        co_return;
    } catch (const orva::claude::ClaudeError &e) {
        error = e.textForm();
    } catch (const std::exception &e) {
        error = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    _onLog(QStringLiteral("Stub error: %1").arg(error));
    logger().error(kTag, QStringLiteral("Stub error: %1").arg(error));
    (void)co_await _reply(message, QStringLiteral("Failed to stub session: %1").arg(error));
}

QCoro::Task<> TelegramBotService::_onHelpCommand(Message message, QStringList)
{
    if (!_isUserAllowed(message.from)) {
        (void)co_await _reply(message, kNotAuthorizedText);
        co_return;
    }
    (void)co_await _reply(message, helpText());
}

}  // namespace orva::bot
