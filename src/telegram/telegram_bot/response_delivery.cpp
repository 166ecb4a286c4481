// Answer delivery: the CLI's answer as photos and plain-text chunks, and the answer to a run that
// produced nothing.

#include "telegram/telegram_bot/telegram_bot_service.h"
#include "telegram/text_helpers.h"

#include <QFileInfo>

namespace orva::telegram {

QCoro::Task<Result<Message>> TelegramBotService::_sendText(qint64 chatId, QString text,
                                                           std::optional<qint64> threadId)
{
    // Always the client of the moment: after a reconnect the handlers use the new one.
    QPointer<BotApiClient> client = _bot;
    if (!client)
        co_return Error{ErrorKind::cancelled, QStringLiteral("Bot is not running"), 0, 0, {}, {}};
    SendMessageOptions options;
    options.messageThreadId = threadId;
    co_return co_await client->sendMessage(chatId, std::move(text), std::move(options));
}

QCoro::Task<> TelegramBotService::_sendResponse(qint64 chatId, QString text, std::optional<qint64> threadId)
{
    if (!_bot)
        co_return;
    QPointer<TelegramBotService> self(this);

    // Images first, found in the answer as the CLI wrote it; the paths stay in the text.
    const QStringList paths = _extractImagePaths(text);
    for (const QString &path : paths) {
        co_await _sendPhoto(chatId, path, threadId);
        if (!self)
            co_return;
    }

    const QStringList chunks = _splitForTelegram(_stripWrappingAsterisks(text));
    for (const QString &chunk : chunks) {
        if (!_bot)
            co_return;
        const Result<Message> sent = co_await _sendText(chatId, chunk, threadId);
        if (!self)
            co_return;
        if (!sent.ok()) {
            // Later chunks would read as a broken answer: stop at the first failure.
            _onLog(QStringLiteral("Error sending response: %1").arg(sent.error().message));
            co_return;
        }
    }
}

QStringList TelegramBotService::_extractImagePaths(const QString &text) const
{
    QStringList found;
    for (const QString &path : imagePathCandidates(text)) {
        if (QFileInfo(path).isFile())
            found.append(path);
    }
    return found;
}

QCoro::Task<> TelegramBotService::_sendPhoto(qint64 chatId, QString path, std::optional<qint64> threadId)
{
    QPointer<BotApiClient> client = _bot;
    if (!client)
        co_return;
    if (!QFileInfo(path).isFile()) {
        _onLog(QStringLiteral("Image file not found: %1").arg(path));
        co_return;
    }
    QPointer<TelegramBotService> self(this);
    _onLog(QStringLiteral("Sending image to Telegram: %1").arg(path));
    SendPhotoOptions options;
    options.messageThreadId = threadId;
    const Result<Message> sent = co_await client->sendPhoto(chatId, path, std::move(options));
    if (!self)
        co_return;
    if (!sent.ok())
        _onLog(QStringLiteral("Error sending photo: %1").arg(sent.error().message));
}

QString TelegramBotService::_stripWrappingAsterisks(const QString &text)
{
    return stripWrappingAsterisks(text);
}

QStringList TelegramBotService::_splitForTelegram(const QString &text)
{
    return splitForTelegram(text);
}

QCoro::Task<> TelegramBotService::_handleNoOutput(qint64 chatId, std::optional<qint64> threadId)
{
    QPointer<TelegramBotService> self(this);
    const std::optional<QString> plan = co_await _checkForNewPlan();
    if (!self)
        co_return;
    if (plan) {
        // The heading's asterisks go the way of every answer's emphasis.
        co_await _sendResponse(chatId, QStringLiteral("📋 *Claude created a plan:*\n\n") + *plan, threadId);
        co_return;
    }
    (void)co_await _sendText(chatId,
                             QStringLiteral("Claude finished but produced no output. This can happen when Claude "
                                            "enters plan mode or needs interactive input."),
                             threadId);
}

}  // namespace orva::telegram
