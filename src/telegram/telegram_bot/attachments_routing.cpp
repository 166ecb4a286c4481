// Stand-in routing of attachments until their handlers are in place: documents of a type the bot
// does not take get their answer; other attachments are dropped rather than run as text.

#include "core/log_service.h"
#include "telegram/telegram_bot/telegram_bot_service.h"
#include "telegram/text_helpers.h"

namespace orva::telegram {

QCoro::Task<bool> TelegramBotService::_routeAttachment(Message message, qint64 chatId)
{
    Q_UNUSED(chatId);
    static const QStringList supported{
        QStringLiteral(".pdf"), QStringLiteral(".doc"), QStringLiteral(".docx"), QStringLiteral(".rtf"),
        QStringLiteral(".md"),  QStringLiteral(".mov"), QStringLiteral(".mp4"),  QStringLiteral(".m4a"),
        QStringLiteral(".txt"), QStringLiteral(".json"), QStringLiteral(".ips"), QStringLiteral(".zip"),
    };
    if (message.document) {
        const std::optional<QString> &name = message.document->fileName;
        if (!name || !supported.contains(lowerCaseExtension(*name))) {
            (void)co_await _reply(message, unsupportedDocumentReply(name));
            co_return true;
        }
    }
    if (!message.photo.isEmpty() || message.document || message.audio) {
        orva::core::LogService::instance().debug(QStringLiteral("Bot"), QStringLiteral("Attachment dropped"));
        co_return true;
    }
    co_return false;
}

}  // namespace orva::telegram
