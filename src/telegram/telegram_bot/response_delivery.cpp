// Answer delivery: the CLI's answer as photos and plain-text chunks, and the answer to a run that
// produced nothing.

#include "core/log_service.h"
#include "telegram/telegram_bot/telegram_bot_service.h"
#include "telegram/text_helpers.h"

#include <QFileInfo>

namespace orva::telegram {

namespace {

const QString kTag = QStringLiteral("Bot");

orva::core::LogService &logger()
{
    return orva::core::LogService::instance();
}

}  // namespace

// Returns the send's result either way; only with report set does a failure leave an activity line
// and a log entry, so callers that report in their own words pass false. A cancelled error while
// _bot is null means the bot has stopped, and it is reported as a dropped message rather than a
// send failure.
QCoro::Task<Result<Message>> TelegramBotService::_sendText(qint64 chatId, QString text,
                                                           std::optional<qint64> threadId, bool report)
{
    QPointer<TelegramBotService> self(this);
    SendMessageOptions options;
    options.messageThreadId = threadId;
    // Always the client of the moment: after a reconnect the handlers use the new one, and
    // during a reconnect's pause they wait for it.
    // Named, not a temporary in the awaited expression: GCC frees such temporaries too early.
    std::function<QCoro::Task<Result<Message>>(BotApiClient &)> send =
        [chatId, text, options](BotApiClient &client) { return client.sendMessage(chatId, text, options); };
    Result<Message> sent = co_await _callThroughOutage<Message>(std::move(send));
    // A deleted service has nothing to report to, and checking self here also keeps the read of
    // _bot below off a destroyed object.
    if (!self || !report || sent.ok())
        co_return sent;
    if (sent.error().kind == ErrorKind::cancelled && !_bot)
        _reportDropped(text);
    else
        _reportSendFailure(sent.error());
    co_return sent;
}

void TelegramBotService::_reportDropped(const QString &text)
{
    logger().warn(kTag, QStringLiteral("Message not sent, the bot is stopped: \"%1\"").arg(_truncate(text, 100)));
    _onLog(QStringLiteral("Message not sent, the bot is stopped: \"%1\"").arg(_truncate(text, 50)));
}

void TelegramBotService::_reportSendFailure(const Error &error)
{
    logger().warn(kTag, QStringLiteral("Send failed: %1").arg(error.message));
    _onLog(QStringLiteral("Error sending message: %1").arg(error.message));
}

// Each chunk waits for the previous one, so Telegram receives them in order; the result is true
// only when every chunk was sent, which includes an empty list.
QCoro::Task<bool> TelegramBotService::_sendChunks(qint64 chatId, QStringList chunks, std::optional<qint64> threadId)
{
    QPointer<TelegramBotService> self(this);
    for (const QString &chunk : chunks) {
        // report is false here: the failure is reported below, once, as a response error for the
        // chunk that failed.
        const Result<Message> sent = co_await _sendText(chatId, chunk, threadId, false);
        if (!self)
            co_return false;
        if (!sent.ok()) {
            // Later chunks would read as a broken answer: stop at the first failure.
            if (sent.error().kind == ErrorKind::cancelled && !_bot) {
                _reportDropped(chunk);
            } else {
                logger().warn(kTag, QStringLiteral("Send failed: %1").arg(sent.error().message));
                _onLog(QStringLiteral("Error sending response: %1").arg(sent.error().message));
            }
            co_return false;
        }
    }
    co_return true;
}

// Checks for a client once up front, so a stopped bot drops the whole answer with a single report
// instead of one per photo and chunk.
QCoro::Task<> TelegramBotService::_sendResponse(qint64 chatId, QString text, std::optional<qint64> threadId)
{
    QPointer<TelegramBotService> self(this);
    if (!co_await _clientForSending()) {
        if (self)
            _reportDropped(text);
        co_return;
    }
    if (!self)
        co_return;

    // Images first, found in the answer as the CLI wrote it; the paths stay in the text.
    const QStringList paths = _extractImagePaths(text);
    // A photo that fails is logged by _sendPhoto and does not stop the others; the text still
    // follows.
    for (const QString &path : paths) {
        co_await _sendPhoto(chatId, path, threadId);
        if (!self)
            co_return;
    }
    (void)co_await _sendChunks(chatId, _splitForTelegram(_stripWrappingAsterisks(text)), threadId);
}

// Keeps only the candidates that name an existing regular file, so directories and missing paths
// are never sent as photos.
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
    QPointer<TelegramBotService> self(this);
    QPointer<BotApiClient> client = co_await _clientForSending();
    if (!self || !client)
        co_return;
    // Checked again because waiting for a client may have taken a rebuild's pause since
    // _extractImagePaths looked.
    if (!QFileInfo(path).isFile()) {
        _onLog(QStringLiteral("Image file not found: %1").arg(path));
        co_return;
    }
    _onLog(QStringLiteral("Sending image to Telegram: %1").arg(path));
    SendPhotoOptions options;
    options.messageThreadId = threadId;
    std::function<QCoro::Task<Result<Message>>(BotApiClient &)> send =
        [chatId, path, options](BotApiClient &bot) { return bot.sendPhoto(chatId, path, options); };
    const Result<Message> sent = co_await _callThroughOutage<Message>(std::move(send));
    // A photo dropped because the bot stopped is skipped without a trace, unlike _sendText; any
    // other failure leaves only an activity line.
    if (!self || (!sent.ok() && sent.error().kind == ErrorKind::cancelled && !_bot))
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
    // A recent plan file counts as the run's answer; without one the chat gets a line explaining
    // the empty run.
    const std::optional<QString> plan = co_await _checkForNewPlan();
    if (!self)
        co_return;
    // Sent through _sendResponse, so image paths in the plan go out as photos and a long plan is
    // split into chunks.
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
