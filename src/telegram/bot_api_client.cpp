/*
 * Implements a Telegram Bot API client on Qt networking and QCoro coroutines. Each public method
 * builds JSON or multipart parameters and hands a Sender to callMethod, which may queue the call
 * in an Outbox, sends it, enforces the connection and time limits, turns the answer into a Result,
 * and retries 429 answers. Everything a call needs lives in a shared Connection that each running
 * coroutine holds, so calls can finish after the BotApiClient is gone. Polling runs as a detached
 * loop tagged with a generation number: startPolling, stopPolling and the destructor bump that
 * number and cancel the current request through a CallControl, and stopPolling also confirms the
 * last offset to Telegram. downloadFile streams the body into a temporary file and renames it into
 * place only once it is complete.
 */
#include "telegram/bot_api_client.h"

#include "telegram/entity_nesting.h"
#include "telegram/method_answer.h"

#include "build_config.h"
#include "core/detached_task.h"
#include "core/http_client.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

#include <functional>

namespace orva::telegram {

namespace detail {

// What a call needs after its client may be gone: the HTTP access, the token, the limits
// and the clock. Every running call holds a reference, so the access outlives it.
struct Connection
{
    Connection(QString token, QUrl base, ClientTimeouts limits, std::shared_ptr<orva::core::Clock> clock)
        : http(std::move(base))
        , token(std::move(token))
        , timeouts(limits)
        , clock(orva::core::Clock::orSystem(std::move(clock)))
    {
    }

    // Built from the base URL; methodUrl and downloadFile derive every request URL from it.
    orva::core::HttpClient http;
    // Embedded in every request URL, which is why error texts pass through redacted before they
    // leave callMethod.
    QString token;
    ClientTimeouts timeouts;
    std::shared_ptr<orva::core::Clock> clock;
    // Declared after clock and timeouts on purpose: members are initialised in declaration order,
    // so this initialiser reads both only after they are set. setOutbox can later swap it.
    std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>(clock, timeouts.outbox);
};

// Lets the owner of a call (the polling loop) abort it from outside.
struct CallControl
{
    // Stays true once set. readExchange uses it to tell this cancel apart from a transfer timeout,
    // and callMethod uses it to refuse further attempts.
    bool cancelled = false;
    // A QPointer, so it becomes null when callMethod's ReplyPtr deletes the reply, and cancel then
    // only sets the flag.
    QPointer<QNetworkReply> reply;

    void cancel()
    {
        cancelled = true;
        if (reply)
            reply->abort();
    }
};

}  // namespace detail

namespace {

using detail::CallControl;
using detail::Connection;
using namespace std::chrono_literals;

using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::HttpClient;
using orva::core::ReplyPtr;
using orva::core::Result;

// Builds "/bot<token>/<method>" against the connection's base URL.
QUrl methodUrl(const Connection &connection, const QString &method)
{
    return connection.http.url(QStringLiteral("/bot") + connection.token + QLatin1Char('/') + method);
}

// Converts the raw reply into the Exchange that interpretMethodAnswer and downloadFile inspect. A
// null control means the call cannot be cancelled, so cancelled stays false.
Exchange readExchange(QNetworkReply &reply, const CallControl *control, bool timedOut)
{
    const orva::core::HttpAnswer answer = HttpClient::read(reply, timedOut);
    Exchange exchange;
    exchange.cancelled = control && control->cancelled;
    exchange.networkError = answer.error;
    exchange.errorString = answer.errorString;
    exchange.status = answer.status;
    // A transfer timeout also ends as OperationCanceledError; only our own cancel is a cancel.
    exchange.timedOut = timedOut
        || (!exchange.cancelled
            && (exchange.networkError == QNetworkReply::OperationCanceledError
                || exchange.networkError == QNetworkReply::TimeoutError));
    exchange.body = answer.body;
    return exchange;
}

// Both texts can echo the request URL, and the URL contains the token.
Error redacted(Error error, const QString &token)
{
    error.message = BotApiClient::redactToken(error.message, token);
    error.remote.description = BotApiClient::redactToken(error.remote.description, token);
    return error;
}

// Builds and sends one attempt of a call; yields the reply or a local failure
// (e.g. an upload whose file cannot be opened).
using Sender = std::function<Result<QNetworkReply *>(Connection &)>;

// total: the limit caps the whole exchange and goes to HttpClient::finish. progress: finish gets
// no cap, and the request's own transfer timeout aborts the reply only when no data moves for that
// long.
enum class Limit { total, progress };

// Which way a call goes: through the outbox (to a chat, or to no chat) or straight out (polling,
// the health check's getMe, file look-ups and downloads, which Telegram does not count as sending).
struct Route
{
    // False (the default Route) means the call skips the outbox entirely and goes out at once.
    bool viaOutbox = false;
    // Present only for calls to a chat. It also decides the 429 policy in callMethod: calls with a
    // chat are exempt from the flood-wait budget.
    std::optional<qint64> chatId;
    Importance importance = Importance::message;
    // A key shared by calls that can stand in for each other while waiting. Edits and deletions of
    // one message both use "edit <id>".
    QString mergeKey;
    // What the outbox keeps when the bot stops before the call went (BotApiClient::sendKept).
    QJsonObject keep;

    static Route toChat(qint64 chatId, Importance importance = Importance::message, QString mergeKey = {})
    {
        return Route{true, chatId, importance, std::move(mergeKey), {}};
    }
    static Route toNoChat() { return Route{true, std::nullopt, Importance::message, {}, {}}; }
    // Rvalue-qualified, so it can only be chained on a fresh Route, as in
    // Route::toChat(id).kept(method, params).
    Route kept(const QString &method, const QJsonObject &params) &&
    {
        keep = QJsonObject{{QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
        return std::move(*this);
    }
};

// Sends a Bot API method, waits out 429 answers within the flood-wait budget, and
// yields the answer's `result`. Coroutine parameters are values: callers need not
// keep anything alive.
QCoro::Task<Result<QJsonValue>> callMethod(std::shared_ptr<Connection> connection, QString method, Sender send,
                                           std::chrono::milliseconds limit, Limit limitKind,
                                           std::shared_ptr<CallControl> control, Route route = {})
{
    // Adds up the 429 pauses across all attempts of this call, for comparison with
    // floodWaitBudget.
    std::chrono::milliseconds waited{0};
    std::unique_ptr<Outbox::Place> place;
    // Entered once, before the first attempt. A retried call therefore keeps the same place
    // instead of queuing again.
    if (route.viaOutbox)
        place = Outbox::enter(connection->outbox, route.chatId, route.importance, route.mergeKey, route.keep);
    for (;;) {
        if (place) {
            // Resolves once the outbox lets this call go. False means the place was dropped, and
            // dropReason says why.
            const bool mayGo = co_await Outbox::turn(*place);
            if (!mayGo)
                co_return makeError(ErrorKind::cancelled,
                                    QStringLiteral("Not sent (%1): %2").arg(method, place->dropReason()));
        }
        // Checked before every attempt, so a cancel that lands during a 429 pause ends the call
        // without sending again.
        if (control && control->cancelled)
            co_return makeError(ErrorKind::cancelled, QStringLiteral("Request cancelled (%1)").arg(method));

        // A Sender failure is local (for example an unreadable file) and is never retried.
        Result<QNetworkReply *> sent = send(*connection);
        if (!sent.ok())
            co_return redacted(sent.error(), connection->token);
        // Owns the reply for this attempt only; a retry gets a new reply from send.
        ReplyPtr reply(sent.value());
        // Lets CallControl::cancel abort exactly the attempt that is currently on the wire.
        if (control)
            control->reply = reply.get();

        // The connection limit, when there is one, runs until the request is on the wire.
        bool requestSent = false;
        bool connectTimedOut = false;
        QTimer connectLimit;
        connectLimit.setSingleShot(true);
        // The timer aborts the reply if it fires, and the flag turns that abort into a timeout.
        // The lambdas capture coroutine locals by reference, which is sound because the frame
        // stays suspended in finish until the reply ends, and the timer is stopped right after.
        QObject::connect(&connectLimit, &QTimer::timeout, reply.get(), [&connectTimedOut, r = reply.get()] {
            connectTimedOut = true;
            r->abort();
        });
        // Once the request is written, the connect limit no longer applies; only the total or
        // progress limit governs the rest.
        QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectLimit, [&requestSent, &connectLimit] {
            requestSent = true;
            connectLimit.stop();
        });
        // With no connect limit configured the timer never starts, and only the other limits can
        // end a stalled connect.
        if (connection->timeouts.connect)
            connectLimit.start(*connection->timeouts.connect);

        // Only Limit::total passes the limit here. Upload senders rely on the request's transfer
        // timeout instead. Whatever finish yields is counted as a timeout.
        const bool timedOut =
            co_await HttpClient::finish(reply.get(), limitKind == Limit::total ? std::optional(limit) : std::nullopt);
        connectLimit.stop();
        // An abort by the connect timer is reported the same way as the end of the total limit.
        Exchange exchange = readExchange(*reply, control.get(), timedOut || connectTimedOut);
        exchange.requestSent = requestSent;
        // The limit is passed on as well as the exchange, for the error it builds.
        Result<QJsonValue> answer = interpretMethodAnswer(exchange, method, limit);
        if (answer.ok())
            co_return answer;

        const Error &error = answer.error();
        if (error.kind == ErrorKind::api && error.remote.errorCode == 429 && error.remote.retryAfter) {
            // A retry_after of 0 still pauses 1 s. Example with a 10 s budget and no chat: answers
            // of 3 s wait 3, 6, then 9 s in total; the next 3 s would make 12 > 10, so the 429
            // error is returned.
            const std::chrono::seconds pause(std::max(*error.remote.retryAfter, 1));
            // A call to a chat waits as long as Telegram says: what it carries must arrive. Other
            // calls (a button's answer is worth nothing late) wait within the budget.
            if (!route.chatId && waited + pause > connection->timeouts.floodWaitBudget)
                co_return redacted(error, connection->token);
            waited += pause;
            // With a place, the outbox is told to hold it for the pause, and the next loop round
            // waits for its turn there. Without one, the coroutine sleeps on the connection's
            // clock, which lets a test clock drive it.
            if (place) {
                place->outbox->hold(*place, pause);
            } else {
                co_await orva::core::sleepOn(connection->clock, pause);
            }
            continue;
        }
        co_return redacted(error, connection->token);
    }
}

// The params are serialised once, when the Sender is made, so every 429 retry posts the same
// bytes.
Sender jsonSender(QString method, QJsonObject params)
{
    return [method = std::move(method), body = QJsonDocument(params).toJson(QJsonDocument::Compact)](
               Connection &connection) -> Result<QNetworkReply *> {
        QNetworkRequest request(methodUrl(connection, method));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return connection.http.network().post(request, body);
    };
}

// A missing limit falls back to timeouts.request. A missing route sends straight out, skipping the
// outbox.
QCoro::Task<Result<QJsonValue>> callJson(std::shared_ptr<Connection> connection, QString method, QJsonObject params,
                                         std::shared_ptr<CallControl> control = {},
                                         std::optional<std::chrono::milliseconds> limit = {}, Route route = {})
{
    const auto timeLimit = limit.value_or(connection->timeouts.request);
    Sender sender = jsonSender(method, std::move(params));
    co_return co_await callMethod(std::move(connection), std::move(method), std::move(sender), timeLimit, Limit::total,
                                  std::move(control), std::move(route));
}

// Chat calls cannot be cancelled from outside and always use the default request limit.
QCoro::Task<Result<QJsonValue>> callChat(std::shared_ptr<Connection> connection, QString method, QJsonObject params,
                                         Route route)
{
    co_return co_await callJson(std::move(connection), std::move(method), std::move(params), {}, {}, std::move(route));
}

// A successful answer whose result is not an object becomes invalidResponse; the method name goes
// into the message.
Result<Message> toMessage(const Result<QJsonValue> &answer, const QString &method)
{
    if (!answer.ok())
        return answer.error();
    if (!answer.value().isObject())
        return makeError(ErrorKind::invalidResponse,
                         QStringLiteral("Unexpected answer from Telegram (%1)").arg(method));
    return messageFromJson(answer.value().toObject());
}

Result<void> toVoid(const Result<QJsonValue> &answer)
{
    if (!answer.ok())
        return answer.error();
    return Result<void>::success();
}

// Every entity list goes out as Telegram's rules allow it: a list that breaks them would make
// Telegram refuse the whole message, and the answer would lose all of its formatting.
void putEntities(QJsonObject &params, const QString &text, const QList<MessageEntity> &listed)
{
    // When nothing survives nesting, no "entities" key is sent at all, and the text goes out
    // plain.
    const QList<MessageEntity> nested = nestedAsTelegramAllows(text, listed);
    if (nested.isEmpty())
        return;
    QJsonArray entities;
    for (const MessageEntity &entity : nested)
        entities.append(toJson(entity));
    params.insert(QStringLiteral("entities"), entities);
}

// Without a thread id the key is left out, and Telegram uses the chat's main thread.
void putThread(QJsonObject &params, const std::optional<qint64> &threadId)
{
    if (threadId)
        params.insert(QStringLiteral("message_thread_id"), *threadId);
}

QCoro::Task<Result<User>> getMeImpl(std::shared_ptr<Connection> connection, std::shared_ptr<CallControl> control,
                                    std::optional<std::chrono::milliseconds> timeLimit = std::nullopt)
{
    // Goes straight out with no route. The polling loop passes its control so stopPolling can
    // abort it.
    const auto answer =
        co_await callJson(std::move(connection), QStringLiteral("getMe"), QJsonObject(), std::move(control), timeLimit);
    if (!answer.ok())
        co_return answer.error();
    if (!answer.value().isObject())
        co_return makeError(ErrorKind::invalidResponse, QStringLiteral("Unexpected answer from Telegram (getMe)"));
    co_return userFromJson(answer.value().toObject());
}

QCoro::Task<Result<QList<Update>>> getUpdatesImpl(std::shared_ptr<Connection> connection, qint64 offset,
                                                  int timeoutSeconds, QStringList allowedUpdates,
                                                  std::optional<int> maxCount, std::shared_ptr<CallControl> control)
{
    QJsonObject params{{QStringLiteral("offset"), offset},
                       {QStringLiteral("timeout"), timeoutSeconds},
                       {QStringLiteral("allowed_updates"), QJsonArray::fromStringList(allowedUpdates)}};
    // The limit field is sent only when maxCount is given, as stopPolling's confirming call does
    // with 1.
    if (maxCount)
        params.insert(QStringLiteral("limit"), *maxCount);
    // A long poll is limited by ClientTimeouts::polling, which sits above the
    // server's wait; a short one like any other call.
    const std::optional<std::chrono::milliseconds> limit =
        timeoutSeconds > 0 ? std::optional(connection->timeouts.polling) : std::nullopt;
    const auto answer = co_await callJson(std::move(connection), QStringLiteral("getUpdates"), std::move(params),
                                          std::move(control), limit);
    if (!answer.ok())
        co_return answer.error();
    if (!answer.value().isArray())
        co_return makeError(ErrorKind::invalidResponse, QStringLiteral("Unexpected answer from Telegram (getUpdates)"));
    QList<Update> updates;
    for (const QJsonValue &item : answer.value().toArray()) {
        // Array entries that are not objects are skipped silently rather than failing the whole
        // batch.
        if (item.isObject())
            updates.append(updateFromJson(item.toObject()));
    }
    co_return updates;
}

}  // namespace

BotApiClient::BotApiClient(const QString &token, const QUrl &baseUrl, ClientTimeouts timeouts,
                           std::shared_ptr<orva::core::Clock> clock, QObject *parent)
    : QObject(parent)
    , _connection(std::make_shared<Connection>(token, baseUrl, timeouts, std::move(clock)))
{
    // Registered so Update and Error can travel through queued signal connections and QVariant.
    qRegisterMetaType<orva::telegram::Update>();
    qRegisterMetaType<orva::core::Error>();
}

BotApiClient::~BotApiClient()
{
    // Makes stillMine false in a running _pollLoop, so the loop returns at its next check without
    // touching this object.
    ++_pollGeneration;
    _polling = false;
    if (_pollControl)
        _pollControl->cancel();
}

QUrl BotApiClient::baseUrlFromEnvironment()
{
    // The variable's value (through HttpClient::baseFromEnvironment) or else the build's
    // configured Telegram API address.
    return HttpClient::baseFromEnvironment("ORVA_TESK_TELEGRAM_API", QString::fromLatin1(orva::build::kTelegramApi));
}

QString BotApiClient::redactToken(QString text, const QString &token)
{
    static const QString kHidden = QStringLiteral("<token>");
    // With an empty token there is nothing to hide. The early return also keeps replace from being
    // called with an empty string.
    if (token.isEmpty())
        return text;
    text.replace(token, kHidden);
    // In URLs the token can appear percent-encoded, for example ':' as %3A. Hex digits may be
    // upper or lower case (%3A or %3a), hence the case-insensitive replace. The call is skipped
    // when encoding changes nothing.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
    if (encoded != token)
        text.replace(encoded, kHidden, Qt::CaseInsensitive);
    return text;
}

QUrl BotApiClient::baseUrl() const
{
    return _connection->http.base();
}

ClientTimeouts BotApiClient::timeouts() const
{
    return _connection->timeouts;
}

void BotApiClient::setOutbox(std::shared_ptr<Outbox> outbox)
{
    // callMethod reads connection->outbox once, when a call enters. So only calls that start after
    // this use the new outbox.
    _connection->outbox = std::move(outbox);
}

std::shared_ptr<Outbox> BotApiClient::outbox() const
{
    return _connection->outbox;
}

QCoro::Task<Result<User>> BotApiClient::getMe(std::optional<std::chrono::milliseconds> timeLimit)
{
    // Not tied to any CallControl, so stopPolling cannot abort it.
    return getMeImpl(_connection, {}, timeLimit);
}

QCoro::Task<Result<QList<Update>>> BotApiClient::getUpdates(qint64 offset, int timeoutSeconds,
                                                            QStringList allowedUpdates)
{
    return getUpdatesImpl(_connection, offset, timeoutSeconds, std::move(allowedUpdates), std::nullopt, {});
}

QCoro::Task<Result<Message>> BotApiClient::sendMessage(qint64 chatId, QString text, SendMessageOptions options)
{
    // Both texts and entities refer to the same text. putEntities needs it to check entity ranges.
    QJsonObject params{{QStringLiteral("chat_id"), chatId}, {QStringLiteral("text"), text}};
    putThread(params, options.messageThreadId);
    if (!options.parseMode.isEmpty())
        params.insert(QStringLiteral("parse_mode"), options.parseMode);
    putEntities(params, text, options.entities);
    if (options.replyMarkup)
        params.insert(QStringLiteral("reply_markup"), toJson(*options.replyMarkup));
    if (options.linkPreviewOptions)
        params.insert(QStringLiteral("link_preview_options"), toJson(*options.linkPreviewOptions));
    // Telegram receives allow_sending_without_reply, so a deleted target does not turn into an
    // error.
    if (options.replyToMessageId)
        // The message may be gone by the time the answer is ready; the answer still goes out.
        params.insert(QStringLiteral("reply_parameters"),
                      QJsonObject{{QStringLiteral("message_id"), *options.replyToMessageId},
                                  {QStringLiteral("allow_sending_without_reply"), true}});
    const QString method = QStringLiteral("sendMessage");
    // A text without buttons (an answer, a notice) is kept when the bot stops before it went; a
    // message with buttons belongs to a run or a choice that ends with the bot.
    Route route = options.replyMarkup ? Route::toChat(chatId) : Route::toChat(chatId).kept(method, params);
    co_return toMessage(co_await callChat(_connection, method, std::move(params), std::move(route)), method);
}

QCoro::Task<Result<Message>> BotApiClient::editMessageText(qint64 chatId, qint64 messageId, QString text,
                                                           EditMessageOptions options)
{
    QJsonObject params{
        {QStringLiteral("chat_id"), chatId}, {QStringLiteral("message_id"), messageId}, {QStringLiteral("text"), text}};
    if (!options.parseMode.isEmpty())
        params.insert(QStringLiteral("parse_mode"), options.parseMode);
    putEntities(params, text, options.entities);
    if (options.replyMarkup)
        params.insert(QStringLiteral("reply_markup"), toJson(*options.replyMarkup));
    if (options.linkPreviewOptions)
        params.insert(QStringLiteral("link_preview_options"), toJson(*options.linkPreviewOptions));
    const QString method = QStringLiteral("editMessageText");
    // A replaceable edit is a status update that a newer edit or a deletion of the same message
    // can stand in for while it waits. Any other edit goes with ordinary message importance and no
    // merge key.
    const Route route = options.replaceable
        ? Route::toChat(chatId, Importance::status, QStringLiteral("edit %1").arg(messageId))
        : Route::toChat(chatId);
    const auto answer = co_await callChat(_connection, method, std::move(params), route);
    // Telegram answers `true` instead of the message for inline-mode messages.
    if (answer.ok() && answer.value().isBool()) {
        Message edited;
        edited.messageId = messageId;
        edited.chat = Chat{chatId, {}, {}, {}};
        edited.text = text;
        co_return edited;
    }
    co_return toMessage(answer, method);
}

QCoro::Task<Result<void>> BotApiClient::deleteMessage(qint64 chatId, qint64 messageId)
{
    QJsonObject params{{QStringLiteral("chat_id"), chatId}, {QStringLiteral("message_id"), messageId}};
    // An edit of the message still waiting is worth nothing once it is gone. A deletion is kept
    // like a message: a status message's goes after the answer that is kept before it.
    const QString method = QStringLiteral("deleteMessage");
    // Its merge key "edit <id>" matches replaceable edits of the same message, so a deletion can
    // stand in for an edit still waiting.
    Route route =
        Route::toChat(chatId, Importance::message, QStringLiteral("edit %1").arg(messageId)).kept(method, params);
    co_return toVoid(co_await callChat(_connection, method, std::move(params), std::move(route)));
}

QCoro::Task<Result<void>> BotApiClient::sendKept(QJsonObject kept)
{
    // Accepts only what sendMessage and deleteMessage keep, with a numeric chat_id. Anything else
    // becomes invalidResponse and is not sent.
    const QString method = kept.value(QStringLiteral("method")).toString();
    const QJsonObject params = kept.value(QStringLiteral("params")).toObject();
    const QJsonValue chat = params.value(QStringLiteral("chat_id"));
    if ((method != QLatin1String("sendMessage") && method != QLatin1String("deleteMessage")) || !chat.isDouble())
        co_return makeError(ErrorKind::invalidResponse, QStringLiteral("Not a kept message (%1)").arg(method));
    const qint64 chatId = chat.toInteger();
    // The routes are rebuilt exactly as the original calls built them. kept is applied again, so a
    // kept call that is still unsent when the bot stops is kept once more.
    Route route = method == QLatin1String("deleteMessage")
        ? Route::toChat(chatId, Importance::message,
                        QStringLiteral("edit %1").arg(params.value(QStringLiteral("message_id")).toInteger()))
        : Route::toChat(chatId);
    route = std::move(route).kept(method, params);
    co_return toVoid(co_await callChat(_connection, method, params, std::move(route)));
}

QCoro::Task<Result<void>> BotApiClient::setMessageReaction(qint64 chatId, qint64 messageId, QString emoji)
{
    // Sends a one-element reaction array, so the bot's earlier reaction on that message is
    // replaced, not added to.
    const QJsonArray reaction{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("emoji")}, {QStringLiteral("emoji"), emoji}}};
    QJsonObject params{{QStringLiteral("chat_id"), chatId},
                       {QStringLiteral("message_id"), messageId},
                       {QStringLiteral("reaction"), reaction}};
    // Only the newest reaction on a message shows: a newer one replaces one still waiting.
    const Route route = Route::toChat(chatId, Importance::status, QStringLiteral("reaction %1").arg(messageId));
    co_return toVoid(co_await callChat(_connection, QStringLiteral("setMessageReaction"), std::move(params), route));
}

QCoro::Task<Result<void>> BotApiClient::sendChatAction(qint64 chatId, QString action,
                                                       std::optional<qint64> messageThreadId)
{
    QJsonObject params{{QStringLiteral("chat_id"), chatId}, {QStringLiteral("action"), action}};
    putThread(params, messageThreadId);
    // Action importance tells the outbox this is a typing-style hint rather than a message.
    co_return toVoid(co_await callChat(_connection, QStringLiteral("sendChatAction"), std::move(params),
                                       Route::toChat(chatId, Importance::action)));
}

QCoro::Task<Result<Message>> BotApiClient::sendPhoto(qint64 chatId, QString filePath, SendPhotoOptions options)
{
    // Each attempt (a 429 is retried) needs a fresh multipart body and file handle.
    Sender sender = [chatId, filePath, options](Connection &connection) -> Result<QNetworkReply *> {
        // If the file cannot be opened, the call fails with ErrorKind::file before anything is
        // sent, and it is not retried.
        auto file = std::make_unique<QFile>(filePath);
        if (!file->open(QIODevice::ReadOnly))
            return makeError(ErrorKind::file,
                             QStringLiteral("Cannot read photo %1: %2").arg(filePath, file->errorString()));

        auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        auto addField = [&multipart](const QString &name, const QString &value) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            multipart->append(part);
        };
        addField(QStringLiteral("chat_id"), QString::number(chatId));
        if (options.messageThreadId)
            addField(QStringLiteral("message_thread_id"), QString::number(*options.messageThreadId));
        if (options.caption)
            addField(QStringLiteral("caption"), *options.caption);
        if (!options.parseMode.isEmpty())
            addField(QStringLiteral("parse_mode"), options.parseMode);

        QString fileName = QFileInfo(filePath).fileName();
        // A '"' in the name would end the quoted filename in the header early, so it becomes '_'.
        // Example: a"b.png goes out as a_b.png.
        fileName.replace(QLatin1Char('"'), QLatin1Char('_'));
        QHttpPart photo;
        photo.setHeader(QNetworkRequest::ContentDispositionHeader,
                        QStringLiteral("form-data; name=\"photo\"; filename=\"%1\"").arg(fileName));
        photo.setHeader(QNetworkRequest::ContentTypeHeader,
                        QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchExtension).name());
        photo.setBodyDevice(file.get());
        // The file is parented to the multipart, and the multipart to the reply. Deleting the
        // reply in callMethod therefore frees both, and release hands ownership over to Qt.
        file->setParent(multipart.get());
        file.release();
        multipart->append(photo);

        QNetworkRequest request(methodUrl(connection, QStringLiteral("sendPhoto")));
        // This transfer timeout is the progress limit: the reply is aborted only after this long
        // with no bytes moving. readExchange then reports it as a timeout.
        request.setTransferTimeout(int(connection.timeouts.transfer.count()));
        QNetworkReply *reply = connection.http.network().post(request, multipart.get());
        multipart->setParent(reply);
        multipart.release();
        return reply;
    };
    const QString method = QStringLiteral("sendPhoto");
    const auto limit = _connection->timeouts.transfer;
    co_return toMessage(
        co_await callMethod(_connection, method, std::move(sender), limit, Limit::progress, {}, Route::toChat(chatId)),
        method);
}

QCoro::Task<Result<Message>> BotApiClient::sendDocument(qint64 chatId, QString fileName, QByteArray content,
                                                        SendDocumentOptions options)
{
    // Each attempt (a 429 is retried) needs a fresh multipart body.
    Sender sender = [chatId, fileName, content, options](Connection &connection) -> Result<QNetworkReply *> {
        auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        auto addField = [&multipart](const QString &name, const QByteArray &value) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value);
            multipart->append(part);
        };
        // Multipart fields are plain text, so numbers go as decimal strings.
        addField(QStringLiteral("chat_id"), QByteArray::number(chatId));
        if (options.messageThreadId)
            addField(QStringLiteral("message_thread_id"), QByteArray::number(*options.messageThreadId));
        if (options.caption)
            addField(QStringLiteral("caption"), options.caption->toUtf8());
        // reply_parameters is a JSON object, so it goes into one form field as a compact JSON
        // string.
        if (options.replyToMessageId)
            addField(QStringLiteral("reply_parameters"),
                     QJsonDocument(QJsonObject{{QStringLiteral("message_id"), *options.replyToMessageId}})
                         .toJson(QJsonDocument::Compact));

        QString name = fileName;
        name.replace(QLatin1Char('"'), QLatin1Char('_'));
        QHttpPart document;
        document.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"document\"; filename=\"%1\"").arg(name));
        // The document is always labelled UTF-8 text, whatever the file name says.
        document.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
        document.setBody(content);
        multipart->append(document);

        QNetworkRequest request(methodUrl(connection, QStringLiteral("sendDocument")));
        request.setTransferTimeout(int(connection.timeouts.transfer.count()));
        QNetworkReply *reply = connection.http.network().post(request, multipart.get());
        multipart->setParent(reply);
        multipart.release();
        return reply;
    };
    const QString method = QStringLiteral("sendDocument");
    const auto limit = _connection->timeouts.transfer;
    co_return toMessage(
        co_await callMethod(_connection, method, std::move(sender), limit, Limit::progress, {}, Route::toChat(chatId)),
        method);
}

QCoro::Task<Result<void>> BotApiClient::answerCallbackQuery(QString callbackQueryId, QString text, bool showAlert)
{
    QJsonObject params{{QStringLiteral("callback_query_id"), callbackQueryId}};
    if (!text.isEmpty())
        params.insert(QStringLiteral("text"), text);
    if (showAlert)
        params.insert(QStringLiteral("show_alert"), true);
    // Goes through the outbox with no chat, so 429 pauses count against floodWaitBudget.
    co_return toVoid(co_await callJson(_connection, QStringLiteral("answerCallbackQuery"), std::move(params), {}, {},
                                       Route::toNoChat()));
}

QCoro::Task<Result<void>> BotApiClient::setMyCommands(QList<BotCommand> commands)
{
    QJsonArray list;
    for (const BotCommand &command : commands)
        list.append(toJson(command));
    QJsonObject params{{QStringLiteral("commands"), list}};
    // Goes through the outbox with no chat, like answerCallbackQuery.
    co_return toVoid(
        co_await callJson(_connection, QStringLiteral("setMyCommands"), std::move(params), {}, {}, Route::toNoChat()));
}

QCoro::Task<Result<File>> BotApiClient::getFile(QString fileId)
{
    QJsonObject params{{QStringLiteral("file_id"), fileId}};
    // A file look-up goes straight out with the default request limit; it does not pass through
    // the outbox.
    const auto answer = co_await callJson(_connection, QStringLiteral("getFile"), std::move(params));
    if (!answer.ok())
        co_return answer.error();
    if (!answer.value().isObject())
        co_return makeError(ErrorKind::invalidResponse, QStringLiteral("Unexpected answer from Telegram (getFile)"));
    co_return fileFromJson(answer.value().toObject());
}

QCoro::Task<Result<qint64>> BotApiClient::downloadFile(QString telegramFilePath, QString destinationPath)
{
    // Local copies keep the connection and token valid even if the client is destroyed while the
    // download runs.
    const std::shared_ptr<Connection> connection = _connection;
    const QString token = connection->token;

    // The body goes to a new file of its own beside the destination (created exclusively, so
    // nothing already there is written through), which takes the destination's name only when
    // complete and only while nothing, not even a link, is at that name. A failed download
    // leaves nothing behind.
    const auto taken = [&destinationPath] {
        const QFileInfo destination(destinationPath);
        // isSymLink also catches a link whose target is missing, for which exists() is false.
        return destination.exists() || destination.isSymLink();
    };
    if (taken())
        co_return makeError(ErrorKind::file, QStringLiteral("Cannot write %1: it already exists").arg(destinationPath));
    // The temporary file sits in the destination's own directory, so the final rename does not
    // need to cross directories.
    QTemporaryFile file(destinationPath + QStringLiteral(".part-XXXXXX"));
    if (!file.open())
        co_return makeError(ErrorKind::file,
                            QStringLiteral("Cannot write %1: %2").arg(destinationPath, file.errorString()));

    QString relative = telegramFilePath;
    // The path is appended after "/file/bot<token>/". Leading slashes are stripped so the URL does
    // not get an empty segment.
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    QNetworkRequest request(connection->http.url(QStringLiteral("/file/bot") + token + QLatin1Char('/') + relative));
    request.setTransferTimeout(int(connection->timeouts.transfer.count()));
    ReplyPtr reply(connection->http.network().get(request));

    // The body goes to disk as it arrives, so a large file never sits in memory.
    qint64 written = 0;
    bool writeFailed = false;
    // Context object for the readyRead connection. It dies with the coroutine frame, so drain,
    // which captures locals by reference, is never called after the frame is gone.
    QObject receiver;
    auto drain = [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = reply->readAll();
        // Bodies of non-200 answers are read and thrown away, so an error page never ends up in
        // the file. Nothing more is written after a failed write.
        if (status != 200 || writeFailed || chunk.isEmpty())
            return;
        if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            // The abort finishes the reply early. writeFailed is checked before the timeout test
            // below because this abort also shows up as OperationCanceledError.
            reply->abort();
            return;
        }
        written += chunk.size();
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &receiver, drain);

    co_await reply.get();
    // Picks up bytes that arrived without a readyRead being handled before the reply finished.
    if (reply->isOpen())
        drain();

    // There is no control here, so an OperationCanceledError counts as timedOut. That covers the
    // request's transfer timeout.
    const Exchange exchange = readExchange(*reply, nullptr, false);
    if (writeFailed)
        co_return makeError(ErrorKind::file,
                            QStringLiteral("Cannot write %1: %2").arg(destinationPath, file.errorString()));
    if (exchange.timedOut) {
        co_return makeError(ErrorKind::timeout,
                            QStringLiteral("Download stalled for %1").arg(secondsText(connection->timeouts.transfer)));
    }
    // Status 0 means no HTTP answer arrived at all. The error string can contain the URL, so the
    // token is redacted.
    if (exchange.status == 0) {
        co_return makeError(ErrorKind::network,
                            redactToken(QStringLiteral("Network error: %1").arg(exchange.errorString), token));
    }
    if (exchange.status != 200) {
        Error error = makeError(ErrorKind::http, QStringLiteral("Download failed: HTTP %1").arg(exchange.status));
        error.remote.httpStatus = exchange.status;
        co_return error;
    }
    if (exchange.networkError != QNetworkReply::NoError) {
        // Status 200 but the body broke off midway.
        co_return makeError(ErrorKind::network,
                            redactToken(QStringLiteral("Network error: %1").arg(exchange.errorString), token));
    }
    // The taken check is repeated after flushing because something may have appeared at the
    // destination during the download.
    if (!file.flush())
        co_return makeError(ErrorKind::file,
                            QStringLiteral("Cannot write %1: %2").arg(destinationPath, file.errorString()));
    if (taken())
        co_return makeError(ErrorKind::file, QStringLiteral("Cannot write %1: it already exists").arg(destinationPath));
    // Renamed while still open: the file then keeps its content under the new name rather than
    // being removed with the temporary object.
    file.setAutoRemove(false);
    // On failure the temporary file is removed by hand, since auto-remove is already off.
    if (!file.rename(destinationPath)) {
        const QString reason = file.errorString();
        file.remove();
        co_return makeError(ErrorKind::file, QStringLiteral("Cannot write %1: %2").arg(destinationPath, reason));
    }
    // The byte count covers only what drain wrote, which is the body of a 200 answer.
    co_return written;
}

void BotApiClient::startPolling()
{
    // Calling it while polling is a no-op, so two loops never run at once.
    if (_polling)
        return;
    _polling = true;
    _pollControl = std::make_shared<CallControl>();
    // The loop gets its own generation number. startDetached ties the coroutine to this object.
    orva::core::startDetached(_pollLoop(++_pollGeneration), this);
}

QCoro::Task<> BotApiClient::stopPolling()
{
    // Without a running loop there is nothing to cancel or confirm.
    if (!_polling)
        co_return;
    _polling = false;
    // Bumped before the cancel, so the old loop sees stillMine false even when the aborted
    // getUpdates answers first.
    ++_pollGeneration;
    if (_pollControl)
        _pollControl->cancel();
    _pollControl.reset();

    if (_offset > _confirmedOffset) {
        // Telegram forgets updates only when a later getUpdates names a higher
        // offset. Without this a rebuilt client would run the last batch again.
        const std::shared_ptr<Connection> connection = _connection;
        // Copies are taken before the await; self is checked afterwards because the client may be
        // destroyed while the call runs.
        const qint64 offset = _offset;
        QPointer<BotApiClient> self(this);
        // Timeout 0 and limit 1 keep this call short. It has no control, so nothing can cancel it.
        const auto confirmed = co_await getUpdatesImpl(connection, offset, 0, defaultAllowedUpdates(), 1, nullptr);
        if (self && confirmed.ok())
            _confirmedOffset = std::max(_confirmedOffset, offset);
    }
}

QCoro::Task<> BotApiClient::_pollLoop(quint64 generation)
{
    // The loop holds its own references to the connection and control. stopPolling resets
    // _pollControl, but the loop's copy keeps the current request cancellable.
    QPointer<BotApiClient> self(this);
    const std::shared_ptr<Connection> connection = _connection;
    const std::shared_ptr<CallControl> control = _pollControl;
    // False once the client is destroyed, or once stopPolling, the destructor or a new
    // startPolling has bumped the generation. An old loop then ends without touching state.
    auto stillMine = [&] { return self && _pollGeneration == generation; };
    // Clears the polling state before emitting, so a slot that calls startPolling can start a
    // fresh loop.
    auto fail = [&](const Error &error) {
        _polling = false;
        _pollControl.reset();
        Q_EMIT pollingFailed(error);
    };

    // The token is checked with getMe before any polling, so a rejected token fails at once
    // through pollingFailed.
    const Result<User> me = co_await getMeImpl(connection, control);
    if (!stillMine())
        co_return;
    if (!me.ok()) {
        fail(me.error());
        co_return;
    }
    _me = me.value();
    Q_EMIT pollingStarted(me.value());

    // The first poll does not wait on the server: it shows at once that the connection works
    // (a rebuilt client reports the reconnect only then) and confirms the offset it starts from.
    bool first = true;
    while (stillMine()) {
        const qint64 offset = _offset;
        // After the first round, each getUpdates lets the server hold the request for up to 50 s,
        // within timeouts.polling.
        const int wait = first ? 0 : 50;
        first = false;
        const Result<QList<Update>> updates =
            co_await getUpdatesImpl(connection, offset, wait, defaultAllowedUpdates(), std::nullopt, control);
        if (!stillMine())
            co_return;
        if (!updates.ok()) {
            fail(updates.error());
            co_return;
        }
        // A successful getUpdates with this offset means Telegram has dropped every update below
        // it. stopPolling therefore only re-confirms a higher _offset.
        _confirmedOffset = std::max(_confirmedOffset, offset);
        Q_EMIT pollSucceeded();
        // A slot of pollSucceeded may stop polling or destroy the client, so the loop checks
        // before handing out updates.
        if (!stillMine())
            co_return;
        for (const Update &update : updates.value()) {
            // takeUpdate is given _offset and the update's id, and decides whether the update is
            // new.
            if (!takeUpdate(_offset, update.updateId))
                continue;  // already handed out; never go back
            // Updates of unknown kind still pass through takeUpdate, so they are skipped in later
            // rounds but never emitted.
            if (update.kind != UpdateKind::unknown)
                Q_EMIT updateReceived(update);
            // Checked after each update because a slot may stop polling or delete the client. Any
            // updates left in the batch are then not emitted.
            if (!stillMine())
                co_return;
        }
    }
}

}  // namespace orva::telegram
