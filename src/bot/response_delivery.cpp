// Answer delivery: plain texts and replies, the CLI's answer as photos and plain-text chunks, and
// the answer to a run that produced nothing.

#include "bot/response_delivery.h"

#include "bot/bot_log.h"
#include "bot/path_checks.h"
#include "bot/reply_texts.h"
#include "bot/text_helpers.h"
#include "build_config.h"
#include "claude/plan_files.h"
#include "core/detached_task.h"

#include <QDir>
#include <QFileInfo>

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

ResponseDelivery::ResponseDelivery(BotConnection &connection, const BotContext &context, QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _context(context)
{
}

QCoro::Task<Result<Message>> ResponseDelivery::sendText(qint64 chatId, QString text, std::optional<qint64> threadId,
                                                        bool report, QList<MessageEntity> entities)
{
    QPointer<ResponseDelivery> self(this);
    SendMessageOptions options;
    options.messageThreadId = threadId;
    options.entities = entities;
    // Always the client of the moment: after a reconnect the handlers use the new one, and
    // during a reconnect's pause they wait for it.
    // Named, not a temporary in the awaited expression: GCC frees such temporaries too early.
    std::function<QCoro::Task<Result<Message>>(BotApiClient &)> send = [chatId, text, options](BotApiClient &client) {
        return client.sendMessage(chatId, text, options);
    };
    Result<Message> sent = co_await _connection.callThroughOutage<Message>(std::move(send));
    if (self && !sent.ok() && !entities.isEmpty() && isFormattingRefusal(sent.error())) {
        // The words matter more than their looks: the same text once more, without formatting.
        const QString why =
            QStringLiteral("Formatting refused, sending as plain text: %1").arg(sent.error().remote.description);
        logger().warn(kBotLogTag, why);
        _context.log(why);
        sent = co_await sendText(chatId, text, threadId, false);
    }
    if (!self || !report || sent.ok())
        co_return sent;
    if (sent.error().kind == ErrorKind::cancelled && !_connection.client())
        reportDropped(text);
    else
        reportSendFailure(sent.error());
    co_return sent;
}

void ResponseDelivery::reportDropped(const QString &text)
{
    logger().warn(kBotLogTag,
                  QStringLiteral("Message not sent, the bot is stopped: \"%1\"").arg(truncateText(text, 100)));
    _context.log(QStringLiteral("Message not sent, the bot is stopped: \"%1\"").arg(truncateText(text, 50)));
}

bool ResponseDelivery::isFormattingRefusal(const Error &error)
{
    if (error.kind != ErrorKind::api || error.remote.httpStatus != 400)
        return false;
    const QString description = error.remote.description.toLower();
    return description.contains(QLatin1String("entit")) || description.contains(QLatin1String("parse"));
}

void ResponseDelivery::reportSendFailure(const Error &error)
{
    logger().warn(kBotLogTag, QStringLiteral("Send failed: %1").arg(error.message));
    _context.log(QStringLiteral("Error sending message: %1").arg(error.message));
}

QCoro::Task<bool> ResponseDelivery::sendChunks(qint64 chatId, QStringList chunks, std::optional<qint64> threadId)
{
    QPointer<ResponseDelivery> self(this);
    for (const QString &chunk : chunks) {
        const Result<Message> sent = co_await sendText(chatId, chunk, threadId, false);
        if (!self)
            co_return false;
        if (!sent.ok()) {
            // Later chunks would read as a broken answer: stop at the first failure.
            if (sent.error().kind == ErrorKind::cancelled && !_connection.client()) {
                reportDropped(chunk);
            } else {
                logger().warn(kBotLogTag, QStringLiteral("Send failed: %1").arg(sent.error().message));
                _context.log(QStringLiteral("Error sending response: %1").arg(sent.error().message));
            }
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> ResponseDelivery::sendFormattedChunks(qint64 chatId, QList<FormattedText> chunks,
                                                        std::optional<qint64> threadId)
{
    QPointer<ResponseDelivery> self(this);
    for (const FormattedText &chunk : chunks) {
        const Result<Message> sent = co_await sendText(chatId, chunk.text, threadId, false, chunk.entities);
        if (!self)
            co_return false;
        if (!sent.ok()) {
            if (sent.error().kind == ErrorKind::cancelled && !_connection.client()) {
                reportDropped(chunk.text);
            } else {
                logger().warn(kBotLogTag, QStringLiteral("Send failed: %1").arg(sent.error().message));
                _context.log(QStringLiteral("Error sending response: %1").arg(sent.error().message));
            }
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> ResponseDelivery::sendFormatted(qint64 chatId, FormattedText text, std::optional<qint64> threadId)
{
    if (!_context.formattedAnswers)
        co_return co_await sendChunks(chatId, splitForTelegram(text.text), threadId);
    co_return co_await sendFormattedChunks(chatId, splitFormatted(text), threadId);
}

QCoro::Task<> ResponseDelivery::sendResponse(qint64 chatId, QString text, std::optional<qint64> threadId)
{
    co_await _sendAnswer(chatId, std::move(text), {}, threadId);
}

QCoro::Task<> ResponseDelivery::_sendAnswer(qint64 chatId, QString text, FormattedText heading,
                                            std::optional<qint64> threadId)
{
    QPointer<ResponseDelivery> self(this);
    if (!co_await _connection.clientForSending()) {
        if (self)
            reportDropped(text);
        co_return;
    }
    if (!self)
        co_return;

    // Images first, found in the answer as the CLI wrote it; the paths stay in the text.
    const QStringList paths = _extractImagePaths(text);
    for (const QString &path : paths) {
        co_await sendPhoto(chatId, path, threadId);
        if (!self)
            co_return;
    }
    if (_context.formattedAnswers)
        (void)co_await sendFormattedChunks(chatId, splitFormatted(heading + markdownToTelegram(text)), threadId);
    else
        (void)co_await sendChunks(chatId, splitForTelegram(stripWrappingAsterisks(heading.text + text)), threadId);
}

QStringList ResponseDelivery::_extractImagePaths(const QString &text) const
{
    // The answer may have been steered by text the agent read: a path it names is uploaded only
    // when it is an image of this user's in the project or the temporary folder, never a key or
    // a document elsewhere that merely ends in ".png". A path that names nothing is passed over
    // without a word, as before.
    QStringList found;
    for (const QString &path : imagePathCandidates(text)) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        const ImageCheck check = checkImageForUpload(path, _context.projectPath, QDir::tempPath());
        if (check.refusal) {
            const QString line = QStringLiteral("Image not sent: %1: %2").arg(*check.refusal, path);
            _context.activity(line, orva::core::LogLevel::warn);
            continue;
        }
        found.append(check.upload);
    }
    return found;
}

QCoro::Task<> ResponseDelivery::sendPhoto(qint64 chatId, QString path, std::optional<qint64> threadId)
{
    QPointer<ResponseDelivery> self(this);
    QPointer<BotApiClient> client = co_await _connection.clientForSending();
    if (!self || !client)
        co_return;
    if (!QFileInfo(path).isFile()) {
        _context.log(QStringLiteral("Image file not found: %1").arg(path));
        co_return;
    }
    _context.log(QStringLiteral("Sending image to Telegram: %1").arg(path));
    SendPhotoOptions options;
    options.messageThreadId = threadId;
    std::function<QCoro::Task<Result<Message>>(BotApiClient &)> send = [chatId, path, options](BotApiClient &bot) {
        return bot.sendPhoto(chatId, path, options);
    };
    const Result<Message> sent = co_await _connection.callThroughOutage<Message>(std::move(send));
    if (!self || (!sent.ok() && sent.error().kind == ErrorKind::cancelled && !_connection.client()))
        co_return;
    if (!sent.ok())
        _context.log(QStringLiteral("Error sending photo: %1").arg(sent.error().message));
}

QCoro::Task<> ResponseDelivery::sendNoOutputAnswer(qint64 chatId, std::optional<qint64> threadId)
{
    QPointer<ResponseDelivery> self(this);
    const std::optional<QString> plan = co_await _checkForNewPlan();
    if (!self)
        co_return;
    if (plan) {
        if (_context.formattedAnswers) {
            // The heading is bold by the program's hand, whatever the plan's Markdown begins with.
            const FormattedText heading = plainFormatted(QStringLiteral("📋 "))
                + formattedSpan(QStringLiteral("Claude created a plan:"), QStringLiteral("bold"))
                + plainFormatted(QStringLiteral("\n\n"));
            co_await _sendAnswer(chatId, *plan, heading, threadId);
            co_return;
        }
        // The heading's asterisks go the way of every answer's emphasis.
        co_await sendResponse(chatId, QStringLiteral("📋 *Claude created a plan:*\n\n") + *plan, threadId);
        co_return;
    }
    (void)co_await sendText(chatId,
                            QStringLiteral("Claude finished but produced no output. This can happen when Claude "
                                           "enters plan mode or needs interactive input."),
                            threadId);
}

QCoro::Task<std::optional<QString>> ResponseDelivery::_checkForNewPlan()
{
    const Result<std::optional<orva::claude::PlanFile>> search =
        orva::claude::findNewPlan(orva::claude::plansFolder(), _context.clock->localDateTime());
    if (!search) {
        orva::core::LogService::instance().debug(QStringLiteral("Claude"),
                                                 QStringLiteral("Plan check error: %1").arg(search.error().message));
        co_return std::nullopt;
    }
    const std::optional<orva::claude::PlanFile> &plan = search.value();
    if (!plan)
        co_return std::nullopt;
    _context.log(QStringLiteral("Detected plan file: %1").arg(plan->name));
    orva::core::LogService::instance().info(QStringLiteral("Claude"),
                                            QStringLiteral("Plan detected: %1").arg(plan->name));
    co_return plan->text;
}

QCoro::Task<Result<Message>> ResponseDelivery::reply(const Message &to, QString text, SendMessageOptions options)
{
    const auto chatId = to.chatId();
    if (!chatId)
        co_return Error{ErrorKind::cancelled, QStringLiteral("No chat to answer")};
    if (!options.messageThreadId)
        options.messageThreadId = to.replyThreadId();
    const qint64 chat = *chatId;
    QPointer<ResponseDelivery> self(this);
    QPointer<BotApiClient> client = co_await _connection.clientForSending();
    if (!self)
        co_return Error{ErrorKind::cancelled, kBotNotRunningError};
    if (!client) {
        reportDropped(text);
        co_return Error{ErrorKind::cancelled, kBotNotRunningError};
    }
    Result<Message> sent = co_await client->sendMessage(chat, text, std::move(options));
    if (self && !sent.ok())
        reportSendFailure(sent.error());
    co_return sent;
}

QCoro::Task<> ResponseDelivery::sendUpdateRequiredMessage(qint64 chatId, std::optional<qint64> threadId)
{
    if (!_connection.client())
        co_return;
    QPointer<BotApiClient> client = _connection.client();
    SendMessageOptions options;
    options.parseMode = QStringLiteral("Markdown");
    options.messageThreadId = threadId;
    const QString text = QStringLiteral("🔄 *Update Required*\n\nA new version of Orva Tesk is required to continue.\n\n"
                                        "Please update the desktop app to continue using the bot.\n\n👉 ")
        + QString::fromLatin1(orva::build::kDownloadUrl);
    const Result<Message> sent = co_await client->sendMessage(chatId, text, options);
    if (!sent.ok())
        logger().warn(kBotLogTag, QStringLiteral("Send failed: %1").arg(sent.error().message));
}

void ResponseDelivery::sendTyping(qint64 chatId, std::optional<qint64> threadId)
{
    if (!_connection.client())
        return;
    // Fire and forget: a lost "typing" hint is not worth a wait or a message.
    orva::core::startDetached(_connection.client()->sendChatAction(chatId, QStringLiteral("typing"), threadId), this);
}

}  // namespace orva::bot
