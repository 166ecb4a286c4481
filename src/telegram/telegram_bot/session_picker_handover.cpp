// Stand-in for the session picker: keeps the prompt that hit a full context and says so in the
// activity log; the picker itself sends the choice of sessions.

#include "core/log_service.h"
#include "telegram/telegram_bot/telegram_bot_service.h"

namespace orva::telegram {

QCoro::Task<> TelegramBotService::_handleContextFull(qint64 chatId, QString prompt, std::optional<qint64> threadId)
{
    Q_UNUSED(threadId);
    _onLog(QStringLiteral("Context full, showing session picker"));
    _pendingMessages[chatId] = prompt;
    orva::core::LogService::instance().info(QStringLiteral("Bot"), QStringLiteral("Context full in chat %1").arg(chatId));
    co_return;
}

}  // namespace orva::telegram
