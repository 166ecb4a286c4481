// The slash commands.

#include "bot/commands.h"

#include "bot/bot_log.h"
#include "bot/command_texts.h"
#include "bot/reply_texts.h"
#include "build_config.h"
#include "claude/claude_spawner.h"

#include <algorithm>

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Result;

BotCommands::BotCommands(BotConnection &connection, ResponseDelivery &delivery, SessionChoice &sessions,
                         PermissionQuestions &questions, const BotContext &context, QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _delivery(delivery)
    , _sessions(sessions)
    , _questions(questions)
    , _context(context)
    , _commands{
          {QStringLiteral("start"), &BotCommands::_onStartCommand},
          {QStringLiteral("status"), &BotCommands::_onStatusCommand},
          {QStringLiteral("cancel"), &BotCommands::_onCancelCommand},
          {QStringLiteral("context"), &BotCommands::_onContextCommand},
          {QStringLiteral("session"), &BotCommands::_onSessionCommand},
          {QStringLiteral("stub"), &BotCommands::_onStubCommand},
          {QStringLiteral("help"), &BotCommands::_onHelpCommand},
      }
{
}

bool BotCommands::handles(const QString &command) const
{
    return std::any_of(_commands.begin(), _commands.end(),
                       [&](const Entry &entry) { return entry.command == command; });
}

QCoro::Task<> BotCommands::run(QString command, Message message, QStringList args)
{
    for (const Entry &entry : _commands) {
        if (entry.command == command)
            return (this->*entry.handler)(std::move(message), std::move(args));
    }
    return []() -> QCoro::Task<> { co_return; }();
}

QCoro::Task<> BotCommands::registerMenu()
{
    if (!_connection.client())
        co_return;
    QPointer<BotApiClient> client = _connection.client();
    const Result<void> registered = co_await client->setMyCommands(botCommands());
    if (!registered.ok())
        logger().warn(kBotLogTag,
                      QStringLiteral("Could not register the command menu: %1").arg(registered.error().message));
}

QCoro::Task<> BotCommands::_onStartCommand(Message message, QStringList)
{
    _context.log(QStringLiteral("Received /start from @%1").arg(senderName(message.from, QStringLiteral("there"))));
    if (!message.chatId())
        co_return;
    SendMessageOptions options;
    options.parseMode = QStringLiteral("Markdown");
    options.linkPreviewOptions = LinkPreviewOptions{true};
    (void)co_await _delivery.reply(message, welcomeText(QString::fromUtf8(orva::build::kHelpUrl)), options);
}

QCoro::Task<> BotCommands::_onStatusCommand(Message message, QStringList)
{
    _context.log(QStringLiteral("Received /status command"));
    (void)co_await _delivery.reply(message, statusText(_context.claude->isRunning(), _context.projectPath));
}

QCoro::Task<> BotCommands::_onCancelCommand(Message message, QStringList)
{
    _context.log(QStringLiteral("Received /cancel command"));
    if (_context.claude->isRunning()) {
        // A question still waiting goes with its run, and says so.
        _questions.cancelAll();
        _context.claude->kill();
        (void)co_await _delivery.reply(message, QStringLiteral("Cancelled current operation."));
    } else {
        (void)co_await _delivery.reply(message, QStringLiteral("Nothing to cancel."));
    }
}

QCoro::Task<> BotCommands::_onContextCommand(Message message, QStringList)
{
    const auto chatId = message.chatId();
    if (!chatId)
        co_return;
    if (_context.claude->isRunning()) {
        (void)co_await _delivery.reply(message, kBusyText);
        co_return;
    }
    QPointer<BotCommands> self(this);
    _context.log(QStringLiteral("Measuring context size..."));
    _delivery.sendTyping(*chatId, message.replyThreadId());
    // The measurement claims the runner before its first wait, so nothing can start in between.
    const std::optional<orva::claude::ContextMeasurement> measure =
        co_await _context.claude->measureContextSize(_context.projectPath);
    if (!self)
        co_return;
    if (!measure) {
        (void)co_await _delivery.reply(message, QStringLiteral("Failed to measure context size."));
        co_return;
    }
    (void)co_await _delivery.reply(message, contextText(*measure));
    if (!self)
        co_return;
    _context.log(QStringLiteral("Context size: %1 tokens").arg(measure->contextTokens));
}

QCoro::Task<> BotCommands::_onSessionCommand(Message message, QStringList)
{
    const auto chatId = message.chatId();
    if (!chatId)
        co_return;
    if (sessionArgument(message.text.value_or(QString())) == QLatin1String("clear")) {
        _sessions.clear(*chatId);
        _context.log(QStringLiteral("Session cleared for chat %1").arg(*chatId));
        (void)co_await _delivery.reply(message,
                                       QStringLiteral("Session cleared. Next message will use most recent session."));
        co_return;
    }
    (void)co_await _delivery.reply(message, sessionStatusText(_sessions.selected(*chatId)));
}

QCoro::Task<> BotCommands::_onStubCommand(Message message, QStringList)
{
    if (!message.chatId())
        co_return;
    if (_context.claude->isRunning()) {
        (void)co_await _delivery.reply(
            message, QStringLiteral("Claude is currently running. Wait for it to finish before stubbing."));
        co_return;
    }
    QPointer<BotCommands> self(this);
    _context.log(QStringLiteral("Received /stub command"));
    (void)co_await _delivery.reply(message, QStringLiteral("Stubbing attachments from current session..."));
    if (!self)
        co_return;

    QString error;
    try {
        const Result<std::optional<orva::claude::StubResult>> result =
            co_await _context.claude->stubCurrentSession(_context.projectPath);
        if (!self)
            co_return;
        if (result.ok()) {
            const QString answer = *result ? stubText(**result) : QStringLiteral("No session file found to stub.");
            (void)co_await _delivery.reply(message, answer);
            co_return;
        }
        error = result.error().textForm();
    } catch (const std::exception &e) {
        // Only what the program never raises itself ends here (memory running out, a misread
        // result); the chat is told all the same.
        error = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    _context.log(QStringLiteral("Stub error: %1").arg(error));
    logger().error(kBotLogTag, QStringLiteral("Stub error: %1").arg(error));
    (void)co_await _delivery.reply(message, QStringLiteral("Failed to stub session: %1").arg(error));
}

QCoro::Task<> BotCommands::_onHelpCommand(Message message, QStringList)
{
    (void)co_await _delivery.reply(message, helpText());
}

}  // namespace orva::bot
