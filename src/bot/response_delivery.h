#pragma once

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/telegram_format.h"
#include "telegram/types.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <optional>

namespace orva::bot {

// Everything the bot says in a chat goes out here, through the client of the moment: plain
// texts and replies, an answer as photos and chunks in order, the "typing" hint, the answer to a
// run that produced nothing. A message that finds no bot, or fails, leaves an activity line and
// a log entry.
class ResponseDelivery final : public QObject
{
    Q_OBJECT

public:
    ResponseDelivery(BotConnection &connection, const BotContext &context, QObject *parent = nullptr);

    // A plain-text message to a chat through the client of the moment (waiting for it while a
    // rebuild is pending); skipped (cancelled error) once the bot has stopped. With `report`, a
    // failed or dropped message leaves an activity line and a log entry.
    // With `entities`, a message that Telegram refuses for its formatting goes again as the same
    // plain text, and the log says why.
    QCoro::Task<core::Result<telegram::Message>> sendText(qint64 chatId, QString text, std::optional<qint64> threadId,
                                                          bool report = true,
                                                          QList<telegram::MessageEntity> entities = {});
    // A plain-text answer in the message's chat and topic; failures are logged and ignored.
    QCoro::Task<core::Result<telegram::Message>> reply(const telegram::Message &to, QString text,
                                                       telegram::SendMessageOptions options = {});
    // Sends chunks in order and stops at the first failure, which is reported; false then.
    QCoro::Task<bool> sendChunks(qint64 chatId, QStringList chunks, std::optional<qint64> threadId);
    QCoro::Task<bool> sendFormattedChunks(qint64 chatId, QList<FormattedText> chunks, std::optional<qint64> threadId);
    // A text the program wrote with its own formatting: with formatted answers on, in messages
    // cut to fit with their entities; off, the same text plain, cut as answers are.
    QCoro::Task<bool> sendFormatted(qint64 chatId, FormattedText text, std::optional<qint64> threadId);
    // Photos named in the answer first, then the text in chunks, strictly in order.
    QCoro::Task<> sendResponse(qint64 chatId, QString text, std::optional<qint64> threadId = {});
    QCoro::Task<> sendPhoto(qint64 chatId, QString path, std::optional<qint64> threadId = {});
    // A run that ended without a word: the plan the CLI wrote meanwhile, if any, else a notice.
    QCoro::Task<> sendNoOutputAnswer(qint64 chatId, std::optional<qint64> threadId = {});
    QCoro::Task<> sendUpdateRequiredMessage(qint64 chatId, std::optional<qint64> threadId = {});
    // The "typing" hint, not waited for; failures are ignored.
    void sendTyping(qint64 chatId, std::optional<qint64> threadId);

    void reportDropped(const QString &text);
    // Telegram refused a message for its formatting: 400 about its entities (or parse mode).
    static bool isFormattingRefusal(const core::Error &error);
    void reportSendFailure(const core::Error &error);

private:
    // The answer's photos, then `heading` and the answer in chunks.
    QCoro::Task<> _sendAnswer(qint64 chatId, QString text, FormattedText heading, std::optional<qint64> threadId);
    QStringList _extractImagePaths(const QString &text) const;
    // The text of a plan file the CLI wrote within the last minute, or none; never fails.
    QCoro::Task<std::optional<QString>> _checkForNewPlan();

    BotConnection &_connection;
    const BotContext &_context;
};

}  // namespace orva::bot
