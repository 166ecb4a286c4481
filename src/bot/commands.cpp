// The slash commands.

#include "bot/commands.h"

#include "bot/bot_log.h"
#include "bot/command_texts.h"
#include "bot/pending_approvals.h"
#include "bot/permission_rules.h"
#include "bot/prompt_queue.h"
#include "bot/reply_texts.h"
#include "bot/text_helpers.h"
#include "build_config.h"
#include "claude/claude_spawner.h"

#include <algorithm>

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Result;

BotCommands::BotCommands(BotConnection &connection, ResponseDelivery &delivery, SessionChoice &sessions,
                         PermissionQuestions &questions, RunPipeline &pipeline, const BotContext &context,
                         QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _delivery(delivery)
    , _sessions(sessions)
    , _questions(questions)
    , _pipeline(pipeline)
    , _context(context)
    , _commands{
          {QStringLiteral("start"), &BotCommands::_onStartCommand},
          {QStringLiteral("status"), &BotCommands::_onStatusCommand},
          {QStringLiteral("cancel"), &BotCommands::_onCancelCommand},
          {QStringLiteral("context"), &BotCommands::_onContextCommand},
          {QStringLiteral("session"), &BotCommands::_onSessionCommand},
          {QStringLiteral("stub"), &BotCommands::_onStubCommand},
          {QStringLiteral("help"), &BotCommands::_onHelpCommand},
          {QStringLiteral("queue"), &BotCommands::_onQueueCommand},
          {QStringLiteral("usage"), &BotCommands::_onUsageCommand},
          {QStringLiteral("plan"), &BotCommands::_onPlanCommand},
          {QStringLiteral("permissions"), &BotCommands::_onPermissionsCommand},
          {QStringLiteral("model"), &BotCommands::_onModelCommand},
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
    (void)co_await _delivery.reply(
        message,
        statusText(_pipeline.isBusy(), _pipeline.queue().waitingCount(), _context.projectPath, _context.model));
}

QCoro::Task<> BotCommands::_onCancelCommand(Message message, QStringList args)
{
    _context.log(QStringLiteral("Received /cancel command"));
    const bool all = args.contains(QStringLiteral("all"), Qt::CaseInsensitive);
    // Cleared before the run ends, so that the next prompt does not start in between.
    const int cleared = all ? _pipeline.queue().clear() : 0;
    const bool running = _context.claude->isRunning();
    // Counted now: once the run has stopped, the next prompt starts.
    const int waiting = _pipeline.queue().waitingCount();
    QPointer<BotCommands> self(this);
    if (running) {
        // The turn stops the CLI's way; what it wrote so far arrives before the confirmation.
        co_await _pipeline.stopRun();
        if (!self)
            co_return;
        // A question still waiting goes with its run, and says so.
        _questions.cancelAll();
    }
    // A session picker left unanswered would otherwise hold the chat's queue for good.
    if (const auto chatId = message.chatId())
        _pipeline.release(*chatId);
    (void)co_await _delivery.reply(message, cancelText(running, waiting, cleared));
}

QueueListing BotCommands::_listing(qint64 chatId) const
{
    QList<WaitingPromptLine> lines;
    for (const QueuedPrompt &entry : _pipeline.queue().waiting(chatId))
        lines.append({entry.key, entry.request.prompt, entry.acceptedAt});
    return queueListing(lines, _context.clock->localDateTime());
}

QCoro::Task<> BotCommands::_onQueueCommand(Message message, QStringList)
{
    const auto chatId = message.chatId();
    if (!chatId)
        co_return;
    QueueListing listing = _listing(*chatId);
    SendMessageOptions options;
    options.replyMarkup = std::move(listing.keyboard);
    (void)co_await _delivery.reply(message, listing.text, std::move(options));
}

QCoro::Task<> BotCommands::onQueueButton(Message listing, QString action)
{
    const auto chatId = listing.chatId();
    if (!chatId)
        co_return;
    // A listing acts on its own chat's prompts only.
    if (action == QLatin1String("clear")) {
        const int cleared = _pipeline.queue().clear(*chatId);
        _context.log(QStringLiteral("Queue cleared: %1 message(s)").arg(cleared));
    } else if (action.startsWith(QLatin1String("drop:"))) {
        const std::optional<QueuedPrompt> entry = _pipeline.queue().waitingWithKey(action.mid(5));
        if (entry && entry->request.chatId == *chatId && _pipeline.queue().drop(entry->request.queueId))
            _context.log(QStringLiteral("Queued message removed"));
    }
    QPointer<BotApiClient> client = _connection.client();
    if (!client)
        co_return;
    QueueListing redrawn = _listing(*chatId);
    EditMessageOptions options;
    options.replyMarkup = std::move(redrawn.keyboard);
    // An unchanged listing (a second press on a prompt already gone) is refused by Telegram as
    // not modified; there is nothing else to tell.
    (void)co_await client->editMessageText(*listing.chatId(), listing.messageId, redrawn.text, std::move(options));
}

QCoro::Task<> BotCommands::_onContextCommand(Message message, QStringList)
{
    const auto chatId = message.chatId();
    if (!chatId)
        co_return;
    if (_pipeline.isBusy()) {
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
    // Prompts that arrived meanwhile waited for the runner.
    _pipeline.startNext();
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
    if (_pipeline.isBusy()) {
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
        _pipeline.startNext();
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
    _context.activity(QStringLiteral("Stub error: %1").arg(error), orva::core::LogLevel::error);
    (void)co_await _delivery.reply(message, QStringLiteral("Failed to stub session: %1").arg(error));
}

QCoro::Task<> BotCommands::_onUsageCommand(Message message, QStringList)
{
    _context.log(QStringLiteral("Received /usage command"));
    (void)co_await _delivery.reply(
        message, usageText(_pipeline.usage(), _context.clock->localDateTime(), _context.model, _context.dailyBudget));
}

QCoro::Task<> BotCommands::_onPlanCommand(Message message, QStringList)
{
    const auto chatId = message.chatId();
    if (!chatId || !message.from)
        co_return;
    const QString prompt = sessionArgument(message.text.value_or(QString()));
    if (prompt.isEmpty()) {
        (void)co_await _delivery.reply(message, kPlanUsageText);
        co_return;
    }
    _context.log(QStringLiteral("Received /plan: \"%1\"").arg(truncateText(prompt, 50)));
    RunPipeline::RunRequest request = newRunRequest(_context, *chatId, message.replyThreadId());
    request.senderId = message.from->id;
    request.messageId = message.messageId;
    request.prompt = prompt;
    request.permission = PermissionMode::plan;
    if (const std::optional<QString> selected = _sessions.selected(*chatId)) {
        request.mode = RunPipeline::RunRequest::Mode::resume;
        request.sessionId = *selected;
        request.errorLabel = QStringLiteral("session");
    } else {
        request.errorLabel = QStringLiteral("continue");
    }
    co_await _pipeline.run(std::move(request));
}

QCoro::Task<> BotCommands::_onPermissionsCommand(Message message, QStringList)
{
    RulesListing listing = rulesListing(readProjectRules(_context.projectPath));
    SendMessageOptions options;
    options.replyMarkup = std::move(listing.keyboard);
    (void)co_await _delivery.reply(message, listing.text, std::move(options));
}

QCoro::Task<> BotCommands::onRulesButton(CallbackQuery query, QString action)
{
    QPointer<BotCommands> self(this);
    QString notice;
    if (const std::optional<RuleRemoval> removal = parseRuleRemoval(action)) {
        const Result<QString> removed = removeProjectRule(_context.projectPath, removal->index, removal->digest);
        if (removed.ok()) {
            _context.log(QStringLiteral("Rule removed from the project: %1").arg(*removed));
        } else {
            notice = removed.error().message;
            logger().warn(kBotLogTag, QStringLiteral("Rule not removed: %1").arg(removed.error().message));
        }
    }
    if (QPointer<BotApiClient> client = co_await _connection.clientForSending(); self && client)
        (void)co_await client->answerCallbackQuery(query.id, notice);
    if (!self || !query.message || !query.message->chatId())
        co_return;
    QPointer<BotApiClient> client = _connection.client();
    if (!client)
        co_return;
    RulesListing redrawn = rulesListing(readProjectRules(_context.projectPath));
    EditMessageOptions options;
    options.replyMarkup = std::move(redrawn.keyboard);
    (void)co_await client->editMessageText(*query.message->chatId(), query.message->messageId, redrawn.text,
                                           std::move(options));
}

QCoro::Task<> BotCommands::_onModelCommand(Message message, QStringList)
{
    _context.log(QStringLiteral("Received /model command"));
    const auto chatId = message.chatId();
    if (!chatId)
        co_return;
    const QString key = PendingApprovals::randomKey();
    _modelKeys.append({key, *chatId});
    if (_modelKeys.size() > kMaxModelKeys)
        _modelKeys.removeFirst();
    ModelChoice choice = modelChoice(_context.model, key);
    SendMessageOptions options;
    options.replyMarkup = std::move(choice.keyboard);
    (void)co_await _delivery.reply(message, choice.text, std::move(options));
}

QCoro::Task<> BotCommands::onModelButton(CallbackQuery query, QString action)
{
    QPointer<BotCommands> self(this);
    const qsizetype colon = action.indexOf(QLatin1Char(':'));
    const QString key = action.left(colon);
    const QString chosen = colon < 0 ? QString() : action.mid(colon + 1);
    const std::optional<qint64> chatId = query.message ? query.message->chatId() : std::nullopt;
    const bool known = chatId && std::any_of(_modelKeys.cbegin(), _modelKeys.cend(), [&](const auto &entry) {
                           return entry.first == key && entry.second == *chatId;
                       });
    const bool valid = known && (chosen == QLatin1String("default") || kModelAliases.contains(chosen));
    if (QPointer<BotApiClient> client = co_await _connection.clientForSending(); self && client)
        (void)co_await client->answerCallbackQuery(query.id, valid ? QString() : kExpiredButtonText);
    if (!self || !valid)
        co_return;
    const QString model = chosen == QLatin1String("default") ? QString() : chosen;
    if (model != _context.model) {
        _context.log(QStringLiteral("Model set to %1").arg(modelName(model)));
        if (_setModel)
            _setModel(model);
    }
    QPointer<BotApiClient> client = _connection.client();
    if (!client)
        co_return;
    ModelChoice redrawn = modelChoice(model, key);
    EditMessageOptions options;
    options.replyMarkup = std::move(redrawn.keyboard);
    // A second press on the model in force is refused by Telegram as not modified.
    (void)co_await client->editMessageText(*chatId, query.message->messageId, redrawn.text, std::move(options));
}

QCoro::Task<> BotCommands::_onHelpCommand(Message message, QStringList)
{
    (void)co_await _delivery.reply(message, helpText());
}

}  // namespace orva::bot
