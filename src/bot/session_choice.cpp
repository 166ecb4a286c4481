// Recovery from a full context: the prompt is kept, the project's recent sessions are offered
// as buttons, and a press runs the kept prompt once in the chosen or a fresh session.

#include "core/log_service.h"
#include "bot/session_picker_view.h"
#include "bot/telegram_bot_service.h"

namespace orva::bot {

using namespace orva::telegram;

namespace {

const QString kTag = QStringLiteral("Bot");
const QString kClaudeTag = QStringLiteral("Claude");

orva::core::LogService &logger()
{
    return orva::core::LogService::instance();
}

}  // namespace

QCoro::Task<> TelegramBotService::_handleContextFull(qint64 chatId, QString prompt, std::optional<qint64> threadId)
{
    QPointer<TelegramBotService> self(this);
    _onLog(QStringLiteral("Context full, showing session picker"));
    // One kept prompt per chat: a newer one replaces it, so every picker runs the latest.
    _pendingMessages[chatId] = prompt;

    const QList<orva::claude::SessionSummary> sessions = co_await _claude->listSessions(projectPath);
    if (!self)
        co_return;
    _onLog(QStringLiteral("Found %1 sessions").arg(sessions.size()));
    // Ages count from the service's clock (formatAge in session_picker_view.h).
    const SessionPicker picker = buildSessionPicker(sessions, _timing.now());
    for (const QString &id : picker.leftOut)
        logger().warn(kTag, QStringLiteral("Session left out of the picker, its id is too long for a button: %1").arg(id));

    QPointer<BotApiClient> client = co_await _clientForSending();
    if (!self)
        co_return;
    if (!client) {
        _reportDropped(picker.text);
        co_return;
    }
    SendMessageOptions options;
    options.messageThreadId = threadId;
    options.replyMarkup = picker.keyboard;
    const Result<Message> sent = co_await client->sendMessage(chatId, picker.text, options);
    if (self && !sent.ok())
        _reportSendFailure(sent.error());
}

QCoro::Task<> TelegramBotService::_onCallbackQuery(CallbackQuery query)
{
    const std::optional<qint64> chatId = query.message ? query.message->chatId() : std::nullopt;
    if (!chatId)
        co_return;
    QPointer<TelegramBotService> self(this);
    if (!_isUserAllowed(query.from)) {
        if (QPointer<BotApiClient> client = _bot)
            (void)co_await client->answerCallbackQuery(query.id, QStringLiteral("Not authorized"));
        co_return;
    }
    if (!query.data)
        co_return;
    const QString data = *query.data;
    _onLog(QStringLiteral("Button pressed: %1").arg(data));
    // A question's buttons answer differently (an expired one gets a notice of its own).
    if (const std::optional<PermissionCallback> pressed = parsePermissionCallback(data)) {
        co_await _onPermissionButton(std::move(query), *pressed);
        co_return;
    }
    if (QPointer<BotApiClient> client = _bot) {
        (void)co_await client->answerCallbackQuery(query.id);
        if (!self)
            co_return;
    }
    if (data.startsWith(QStringLiteral("session:")))
        co_await _handleSessionSelection(*chatId, data.mid(8), query.message->replyThreadId());
}

QCoro::Task<> TelegramBotService::_handleSessionSelection(qint64 chatId, QString selection,
                                                          std::optional<qint64> threadId)
{
    if (!_pendingMessages.contains(chatId)) {
        (void)co_await _sendText(chatId, QStringLiteral("No pending message. Please resend."), threadId);
        co_return;
    }
    const QString prompt = _pendingMessages.take(chatId);
    _onLog(QStringLiteral("Session selected: %1").arg(selection));
    const bool fresh = selection == QLatin1String("new");
    if (fresh) {
        _selectedSessions.remove(chatId);
        _onLog(QStringLiteral("Cleared session selection (starting fresh)"));
    } else {
        _selectedSessions[chatId] = selection;
        _onLog(QStringLiteral("Stored session selection: %1").arg(selection));
    }

    // The re-run answers whatever comes back, as it is: a second full context or a rate limit
    // arrives as a plain answer or error, never as another picker.
    RunRequest request;
    request.chatId = chatId;
    request.threadId = threadId;
    request.prompt = prompt;
    request.detectConditions = false;
    if (fresh) {
        request.mode = RunRequest::Mode::fresh;
        request.errorLabel = QStringLiteral("new session");
        request.startActivity = QStringLiteral("Starting fresh session");
        logger().info(kClaudeTag, QStringLiteral("Starting fresh session"));
    } else {
        request.mode = RunRequest::Mode::resume;
        request.sessionId = selection;
        request.errorLabel = QStringLiteral("resume");
        request.startActivity = QStringLiteral("Resuming session: %1").arg(selection);
        logger().info(kClaudeTag, QStringLiteral("Resuming session: %1").arg(selection));
    }
    co_await _runPrompt(std::move(request));
}

}  // namespace orva::bot
