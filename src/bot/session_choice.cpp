// The chat's session choice and the recovery from a full context.

#include "bot/session_choice.h"

#include "bot/bot_log.h"
#include "bot/session_picker_view.h"
#include "claude/claude_spawner.h"

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Result;

SessionChoice::SessionChoice(BotConnection &connection, ResponseDelivery &delivery, RunPipeline &pipeline,
                             const BotContext &context, QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _delivery(delivery)
    , _pipeline(pipeline)
    , _context(context)
{
}

std::optional<QString> SessionChoice::selected(qint64 chatId) const
{
    if (const auto found = _selectedSessions.constFind(chatId); found != _selectedSessions.cend())
        return *found;
    return std::nullopt;
}

void SessionChoice::clear(qint64 chatId)
{
    _selectedSessions.remove(chatId);
    _context.claude->endReady();
}

QCoro::Task<> SessionChoice::offerSessions(RunPipeline::RunRequest request)
{
    QPointer<SessionChoice> self(this);
    _context.log(QStringLiteral("Context full, showing session picker"));
    const qint64 chatId = request.chatId;
    const std::optional<qint64> threadId = request.threadId;
    _pendingMessages[chatId] = std::move(request);

    const QList<orva::claude::SessionSummary> sessions = co_await _context.claude->listSessions(_context.projectPath);
    if (!self)
        co_return;
    _context.log(QStringLiteral("Found %1 sessions").arg(sessions.size()));
    // Ages count from the service's clock (formatAge in session_picker_view.h).
    const SessionPicker picker = buildSessionPicker(sessions, _context.clock->localDateTime());
    for (const QString &id : picker.leftOut)
        logger().warn(kBotLogTag,
                      QStringLiteral("Session left out of the picker, its id is too long for a button: %1").arg(id));

    QPointer<BotApiClient> client = co_await _connection.clientForSending();
    if (!self)
        co_return;
    if (!client) {
        _delivery.reportDropped(picker.text);
        co_return;
    }
    // Whatever the buttons carry, and nothing else, is a choice this chat may make.
    QSet<QString> offered;
    for (const auto &row : picker.keyboard.inlineKeyboard) {
        for (const InlineKeyboardButton &button : row) {
            if (button.callbackData && button.callbackData->startsWith(kSessionDataPrefix))
                offered.insert(button.callbackData->mid(kSessionDataPrefix.size()));
        }
    }
    _offeredSessions[chatId] = offered;
    SendMessageOptions options;
    options.messageThreadId = threadId;
    options.replyMarkup = picker.keyboard;
    const Result<Message> sent = co_await client->sendMessage(chatId, picker.text, options);
    if (self && !sent.ok())
        _delivery.reportSendFailure(sent.error());
}

bool SessionChoice::wasOffered(qint64 chatId, const QString &selection) const
{
    const auto found = _offeredSessions.constFind(chatId);
    return found != _offeredSessions.cend() && found->contains(selection);
}

QCoro::Task<> SessionChoice::choose(qint64 chatId, QString selection, std::optional<qint64> threadId)
{
    if (!_pendingMessages.contains(chatId)) {
        (void)co_await _delivery.sendText(chatId, QStringLiteral("No pending message. Please resend."), threadId);
        co_return;
    }
    // The kept run goes again as it was (its permission mode, sender and model), in the chosen
    // session; it answers no message of its own.
    RunPipeline::RunRequest request = _pendingMessages.take(chatId);
    _context.log(QStringLiteral("Session selected: %1").arg(selection));
    const bool fresh = selection == QLatin1String("new");
    // A CLI kept for the chat stays in its session: the choice needs another.
    _context.claude->endReady();
    if (fresh) {
        _selectedSessions.remove(chatId);
        _context.log(QStringLiteral("Cleared session selection (starting fresh)"));
    } else {
        _selectedSessions[chatId] = selection;
        _context.log(QStringLiteral("Stored session selection: %1").arg(selection));
    }

    // The re-run answers whatever comes back, as it is: a second full context or a rate limit
    // arrives as a plain answer or error, never as another picker.
    request.messageId.reset();
    request.queueId = 0;
    request.fromBeforeRestart = false;
    request.detectConditions = false;
    request.chosenSession = true;
    if (fresh) {
        request.mode = RunPipeline::RunRequest::Mode::fresh;
        request.sessionId.clear();
        request.errorLabel = QStringLiteral("new session");
        request.startActivity = QStringLiteral("Starting fresh session");
        logger().info(kClaudeLogTag, QStringLiteral("Starting fresh session"));
    } else {
        request.mode = RunPipeline::RunRequest::Mode::resume;
        request.sessionId = selection;
        request.errorLabel = QStringLiteral("resume");
        request.startActivity = QStringLiteral("Resuming session: %1").arg(selection);
        logger().info(kClaudeLogTag, QStringLiteral("Resuming session: %1").arg(selection));
    }
    co_await _pipeline.run(std::move(request));
}

}  // namespace orva::bot
