/*
 * Simulates the Telegram Bot API on a local HTTP server for tests. Every request reaches _handle
 * through the FakeHttpServer callback. _handle turns the path, query and JSON, form or multipart
 * body into a RecordedCall, records it and emits callRecorded. It then applies the optional rate
 * limiter and any injected fault before _answer hands the call to per-method handlers, which read
 * and change per-bot state: sent messages, commands and pending updates. Tests add updates with
 * the push* helpers; these wait in a bot's pendingUpdates and reach open getUpdates long polls on
 * a later event-loop turn. A bot must be registered with addBot before updates are pushed for it
 * or its methods are answered.
 */
#include "fake_bot_api.h"

#include "entity_rules.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <utility>

namespace orva::test {

namespace {

// Wraps a result in the success envelope {"ok": true, "result": ...} that every successful method
// answer uses.
QJsonObject okAnswer(const QJsonValue &result)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
}

// Serializes the body as compact JSON; only status and body are set here, so every other response
// field keeps its HttpResponse default.
HttpResponse jsonResponse(int status, const QJsonObject &body)
{
    HttpResponse response;
    response.status = status;
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return response;
}

// The error_code always mirrors the HTTP status. "parameters" is added only when retryAfter is
// given, so errorResponse(429, d, 5) yields
// {"ok":false,"error_code":429,"description":d,"parameters":{"retry_after":5}}.
HttpResponse errorResponse(int status, const QString &description, std::optional<int> retryAfter = {})
{
    QJsonObject body{{QStringLiteral("ok"), false},
                     {QStringLiteral("error_code"), status},
                     {QStringLiteral("description"), description}};
    if (retryAfter)
        body.insert(QStringLiteral("parameters"), QJsonObject{{QStringLiteral("retry_after"), *retryAfter}});
    return jsonResponse(status, body);
}

HttpResponse ok(const QJsonValue &result)
{
    return jsonResponse(200, okAnswer(result));
}

// JSON bodies carry nested values as real objects, while form and multipart bodies carry them as
// JSON text; this reads both the same way. A string that parses to neither an object nor an array
// (for example "hello") comes back unchanged, so a later toObject() on it gives an empty object.
QJsonValue parsedJson(const QJsonValue &value)
{
    if (!value.isString())
        return value;
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return value;
}

// The quoted form is tried first, so name="a b" yields a b without the quotes; the bare form stops
// at ';' or whitespace. A missing parameter and an empty value both return an empty array.
QByteArray headerParameter(const QByteArray &header, const QByteArray &name)
{
    // name="value" or name=value inside a header such as Content-Disposition; the
    // leading ";" keeps "name" from matching the tail of "filename".
    const QString escaped = QRegularExpression::escape(QString::fromLatin1(name));
    const QRegularExpression quoted(QStringLiteral("(?:^|;)\\s*%1=\"([^\"]*)\"").arg(escaped),
                                    QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression bare(QStringLiteral("(?:^|;)\\s*%1=([^;\\s]*)").arg(escaped),
                                  QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(header);
    if (const auto match = quoted.match(text); match.hasMatch())
        return match.captured(1).toUtf8();
    if (const auto match = bare.match(text); match.hasMatch())
        return match.captured(1).toUtf8();
    return {};
}

// Walks the parts between "--boundary" lines: each part's headers run up to the first blank line,
// and its data runs up to the CRLF before the next delimiter. A part with filename= becomes an
// UploadedFile and any other part becomes a string parameter; a later field with the same name
// overwrites an earlier one. Parsing stops at the closing delimiter or at the first malformed
// part, keeping the parts read so far.
void parseMultipart(const HttpRequest &request, QJsonObject &params, QList<UploadedFile> &files)
{
    const QByteArray boundary = headerParameter(request.header("content-type"), "boundary");
    // Without a boundary in Content-Type nothing is parsed, so the call keeps only its query
    // parameters.
    if (boundary.isEmpty())
        return;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray &body = request.body;
    qsizetype position = body.indexOf(delimiter);
    while (position >= 0) {
        position += delimiter.size();
        // "--" right after a delimiter marks the closing delimiter, so no more parts follow.
        if (body.mid(position, 2) == "--")
            break;
        // Skips the rest of the delimiter line so that position lands on the part's first header
        // line.
        position = body.indexOf("\r\n", position);
        if (position < 0)
            break;
        position += 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", position);
        // The CRLF before a delimiter belongs to the delimiter, so searching for it keeps that
        // CRLF out of the part's data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, position);
        // A blank line found beyond the next delimiter belongs to a later part, so this part has
        // no header end and is treated as malformed.
        if (headEnd < 0 || next < 0 || headEnd > next)
            break;
        QMap<QByteArray, QByteArray> headers;
        // Splitting on '\n' leaves a trailing '\r' that trimmed() removes; lowercasing the names
        // makes the "content-disposition" lookup case-insensitive.
        for (const QByteArray &line : body.mid(position, headEnd - position).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        // Data starts after the four bytes of CRLFCRLF. For example, with headEnd 50 and next 60
        // the data is bytes 54 to 59, which is 6 bytes.
        const QByteArray data = body.mid(headEnd + 4, next - (headEnd + 4));
        const QByteArray disposition = headers.value("content-disposition");
        const QString name = QString::fromUtf8(headerParameter(disposition, "name"));
        // Only the raw text "filename=" is checked, so a part with filename="" still counts as a
        // file.
        if (disposition.contains("filename=")) {
            files.append({name, QString::fromUtf8(headerParameter(disposition, "filename")),
                          QString::fromUtf8(headers.value("content-type")), data});
        } else {
            params.insert(name, QString::fromUtf8(data));
        }
        // next points at the CRLF before the delimiter; skipping 2 lands on the delimiter, and the
        // loop's += delimiter.size() then steps past it.
        position = next + 2;
    }
}

// Items are fully percent-decoded. A repeated key keeps its last value, and because _handle adds
// body fields after the query, a body field overrides a query item with the same name.
void addQuery(const QUrlQuery &query, QJsonObject &params)
{
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        params.insert(key, value);
}

// Gives the text form of any JSON parameter. Numbers become integer text, and a fractional value
// falls back to its truncated double, so 3.7 gives "3"; objects and arrays become compact JSON,
// and null or a missing value gives an empty string.
QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toInteger(qint64(value.toDouble())));
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return {};
}

// Returns the first key other than update_id, in QJsonObject's key order, as the update's kind;
// for example {"message": ..., "update_id": 5} gives "message". An update with no other key gives
// an empty string.
QString updateKind(const QJsonObject &update)
{
    for (auto it = update.begin(); it != update.end(); ++it) {
        if (it.key() != QLatin1String("update_id"))
            return it.key();
    }
    return {};
}

}  // namespace

// --- RecordedCall ---

QString RecordedCall::text(const QString &name) const
{
    // Lets tests read a parameter as text whether it arrived as a typed JSON value or as a form
    // string; a missing parameter reads as empty.
    return jsonText(params.value(name));
}

// Accepts JSON numbers and numeric strings alike. A missing parameter, a non-numeric string or a
// non-integral number such as 1.5 yields fallback.
qint64 RecordedCall::integer(const QString &name, qint64 fallback) const
{
    const QJsonValue value = params.value(name);
    if (value.isDouble())
        return value.toInteger(fallback);
    bool ok = false;
    const qint64 number = value.toString().toLongLong(&ok);
    return ok ? number : fallback;
}

// Only JSON true or the exact string "true" counts as true; "1" or "True" read as false.
bool RecordedCall::boolean(const QString &name) const
{
    const QJsonValue value = params.value(name);
    return value.isBool() ? value.toBool() : value.toString() == QLatin1String("true");
}

// Works for nested values sent as JSON objects or as JSON text in a form field; anything else
// gives an empty object.
QJsonObject RecordedCall::object(const QString &name) const
{
    return parsedJson(params.value(name)).toObject();
}

// Same as object(), but for arrays; a value that is not an array gives an empty array.
QJsonArray RecordedCall::array(const QString &name) const
{
    return parsedJson(params.value(name)).toArray();
}

// --- Fault ---

Fault Fault::status(int httpStatus, QString description, int times)
{
    // times is the number of matching calls the fault affects; _takeFault never expires a fault
    // whose times is zero or negative.
    Fault fault;
    fault.httpStatus = httpStatus;
    fault.description = std::move(description);
    fault.times = times;
    return fault;
}

Fault Fault::floodWait(int retryAfterSeconds, int times)
{
    // A 429 whose retryAfter errorResponse emits as parameters.retry_after; on a rate-limited
    // call, _handle also passes it to the limiter.
    Fault fault = status(429, QStringLiteral("Too Many Requests: retry after %1").arg(retryAfterSeconds), times);
    fault.retryAfter = retryAfterSeconds;
    return fault;
}

Fault Fault::dropped(int times)
{
    // The connection is closed without any response, and callAnswered is not emitted for the call.
    Fault fault;
    fault.dropConnection = true;
    fault.times = times;
    return fault;
}

Fault Fault::delayed(std::chrono::milliseconds delay, int times)
{
    // A fault with no status, body or drop: once the delay has passed, the call gets its normal
    // answer.
    Fault fault;
    fault.delay = delay;
    fault.times = times;
    return fault;
}

Fault Fault::heldBack(int times)
{
    // The answer is parked in _held until releaseHeld runs it.
    Fault fault;
    fault.held = true;
    fault.times = times;
    return fault;
}

Fault Fault::raw(QByteArray body, int httpStatus, int times)
{
    // An httpStatus of 0 is sent as 200 when the fault acts, so a raw body alone reads as a
    // success carrying unexpected content.
    Fault fault;
    fault.rawBody = std::move(body);
    fault.httpStatus = httpStatus;
    fault.times = times;
    return fault;
}

// --- FakeBotApi ---

FakeBotApi::FakeBotApi(QObject *parent)
    : QObject(parent)
    , _server(new FakeHttpServer(
          [this](const HttpRequest &request, HttpResponder responder) { _handle(request, std::move(responder)); },
          this))
{
    // Registers RecordedCall with Qt's meta-type system so the signals that carry it can be used
    // over queued connections and through QVariant.
    qRegisterMetaType<orva::test::RecordedCall>();
}

FakeBotApi::~FakeBotApi() = default;

QString FakeBotApi::baseUrl() const
{
    return _server->baseUrl();
}

quint16 FakeBotApi::port() const
{
    return _server->port();
}

void FakeBotApi::shutDown()
{
    // Waiting polls are dropped without an answer; their timeout timers then find no poll with
    // their id and do nothing.
    _waitingPolls.clear();
    _server->close();
}

bool FakeBotApi::restore()
{
    // Only the server is reopened; bots, recorded calls, files and faults are all kept.
    return _server->reopen();
}

void FakeBotApi::addBot(const QString &token, const QString &username, const QString &firstName)
{
    // Adding a token that already exists replaces its whole Bot, which resets its counters,
    // pending updates and sent messages.
    Bot bot;
    bot.token = token;
    bool numeric = false;
    // The part of the token before ':' is used as the bot id, so "123:abc" gives id 123. A token
    // whose first part is not a number gets 7000000000 plus the current bot count.
    const qint64 id = token.section(QLatin1Char(':'), 0, 0).toLongLong(&numeric);
    bot.id = numeric ? id : 7000000000 + _bots.size();
    bot.username = username;
    bot.firstName = firstName;
    _bots.insert(token, bot);
}

void FakeBotApi::removeBot(const QString &token)
{
    _bots.remove(token);
}

bool FakeBotApi::hasBot(const QString &token) const
{
    return _bots.contains(token);
}

FakeBotApi::Bot *FakeBotApi::_bot(const QString &token)
{
    // The returned pointer points into _bots, so it must not be held across addBot or removeBot.
    auto it = _bots.find(token);
    return it == _bots.end() ? nullptr : &it.value();
}

const FakeBotApi::Bot *FakeBotApi::_bot(const QString &token) const
{
    auto it = _bots.constFind(token);
    return it == _bots.cend() ? nullptr : &it.value();
}

QJsonObject FakeBotApi::user(qint64 id, const QString &firstName, const QString &username, bool isBot)
{
    // The username is left out when empty, in the same way Telegram omits an absent optional
    // field.
    QJsonObject object{
        {QStringLiteral("id"), id}, {QStringLiteral("is_bot"), isBot}, {QStringLiteral("first_name"), firstName}};
    if (!username.isEmpty())
        object.insert(QStringLiteral("username"), username);
    return object;
}

QJsonObject FakeBotApi::privateChat(qint64 id)
{
    // Every chat is reported as private with the same first name, whatever its id.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QStringLiteral("private")},
            {QStringLiteral("first_name"), QStringLiteral("Tester")}};
}

QJsonObject FakeBotApi::_newIncomingMessage(Bot &bot, const IncomingMessage &described)
{
    // nextMessageId is shared with _storeSent, so incoming and sent messages of one bot form a
    // single increasing id sequence.
    QJsonObject message{{QStringLiteral("message_id"), bot.nextMessageId++},
                        {QStringLiteral("date"), QDateTime::currentSecsSinceEpoch()},
                        {QStringLiteral("chat"), privateChat(described.chatId)}};
    // Without an explicit sender, the sender is a user whose id equals the chat id, as in a
    // private chat; noSender leaves "from" out entirely.
    if (!described.noSender)
        message.insert(QStringLiteral("from"), described.from.isEmpty() ? user(described.chatId) : described.from);
    if (!described.text.isEmpty()) {
        message.insert(QStringLiteral("text"), described.text);
        // A command entity covers the leading '/' up to the first whitespace, so "/start now" gets
        // offset 0 and length 6.
        static const QRegularExpression command(QStringLiteral("^/\\S+"));
        const auto match = command.match(described.text);
        if (match.hasMatch()) {
            message.insert(QStringLiteral("entities"),
                           QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("bot_command")},
                                                  {QStringLiteral("offset"), 0},
                                                  {QStringLiteral("length"), match.capturedLength()}}});
        }
    }
    if (described.caption)
        message.insert(QStringLiteral("caption"), *described.caption);
    // A thread id also marks the message as a topic message.
    if (described.messageThreadId) {
        message.insert(QStringLiteral("message_thread_id"), *described.messageThreadId);
        message.insert(QStringLiteral("is_topic_message"), true);
    }
    if (!described.mediaGroupId.isEmpty())
        message.insert(QStringLiteral("media_group_id"), described.mediaGroupId);
    if (!described.replyTo.isEmpty())
        message.insert(QStringLiteral("reply_to_message"), described.replyTo);
    if (!described.photo.isEmpty())
        message.insert(QStringLiteral("photo"), described.photo);
    if (!described.document.isEmpty())
        message.insert(QStringLiteral("document"), described.document);
    if (!described.audio.isEmpty())
        message.insert(QStringLiteral("audio"), described.audio);
    if (!described.voice.isEmpty())
        message.insert(QStringLiteral("voice"), described.voice);
    // Extra keys go in last, so they override any generated field with the same name.
    for (auto it = described.extra.begin(); it != described.extra.end(); ++it)
        message.insert(it.key(), it.value());
    return message;
}

QJsonObject FakeBotApi::pushMessage(const QString &token, IncomingMessage described, const QString &kind)
{
    // Returns the message rather than the update, so a test can pass it on to pushReply,
    // pushEditedText or pushCallbackQuery; kind becomes the update's key.
    Bot *bot = _bot(token);
    // Debug builds stop here on an unknown token; other builds return an empty object and push
    // nothing.
    Q_ASSERT_X(bot, "FakeBotApi::pushMessage", "unknown bot token; call addBot first");
    if (!bot)
        return {};
    const QJsonObject message = _newIncomingMessage(*bot, described);
    pushUpdate(token, QJsonObject{{kind, message}});
    return message;
}

QJsonObject FakeBotApi::pushText(const QString &token, qint64 chatId, qint64 fromId, const QString &text)
{
    IncomingMessage described;
    described.chatId = chatId;
    described.from = user(fromId);
    described.text = text;
    return pushMessage(token, described);
}

QJsonObject FakeBotApi::pushEditedText(const QString &token, const QJsonObject &original, const QString &newText)
{
    // Keeps the original message_id, chat and sender, and recomputes the command entity from the
    // new text. Neither message is stored here; only the update is queued.
    QJsonObject edited = original;
    edited.insert(QStringLiteral("text"), newText);
    edited.insert(QStringLiteral("edit_date"), QDateTime::currentSecsSinceEpoch());
    edited.remove(QStringLiteral("entities"));
    static const QRegularExpression command(QStringLiteral("^/\\S+"));
    const auto match = command.match(newText);
    if (match.hasMatch()) {
        edited.insert(QStringLiteral("entities"),
                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("bot_command")},
                                             {QStringLiteral("offset"), 0},
                                             {QStringLiteral("length"), match.capturedLength()}}});
    }
    pushUpdate(token, QJsonObject{{QStringLiteral("edited_message"), edited}});
    return edited;
}

QJsonObject FakeBotApi::pushReply(const QString &token, qint64 chatId, qint64 fromId, const QString &text,
                                  const QJsonObject &repliedTo)
{
    IncomingMessage described;
    described.chatId = chatId;
    described.from = user(fromId);
    described.text = text;
    described.replyTo = repliedTo;
    return pushMessage(token, described);
}

QJsonArray FakeBotApi::photoSizes(const QString &token, const QByteArray &content)
{
    // Builds three sizes, 90x67, 320x240 and 1280x960 (height is width * 3 / 4 in integer
    // arithmetic). Only the largest size holds content; the two smaller ones store the placeholder
    // bytes "thumbnail 0" and "thumbnail 1".
    QJsonArray sizes;
    const int widths[] = {90, 320, 1280};
    for (int i = 0; i < 3; ++i) {
        const QByteArray bytes = i == 2 ? content : QByteArray("thumbnail ") + QByteArray::number(i);
        // _nextFileNumber is read before addFile increments it, so the path and the id share a
        // number, for example photos/file_4.jpg with file-id-4.
        const QString fileId = addFile(token, bytes, QStringLiteral("photos/file_%1.jpg").arg(_nextFileNumber));
        sizes.append(QJsonObject{{QStringLiteral("file_id"), fileId},
                                 {QStringLiteral("file_unique_id"), fileId + QStringLiteral("-u")},
                                 {QStringLiteral("width"), widths[i]},
                                 {QStringLiteral("height"), widths[i] * 3 / 4},
                                 {QStringLiteral("file_size"), bytes.size()}});
    }
    return sizes;
}

QJsonObject FakeBotApi::pushPhoto(const QString &token, qint64 chatId, qint64 fromId, const QByteArray &content,
                                  std::optional<QString> caption, const QString &mediaGroupId)
{
    IncomingMessage described;
    described.chatId = chatId;
    described.from = user(fromId);
    described.caption = std::move(caption);
    described.mediaGroupId = mediaGroupId;
    described.photo = photoSizes(token, content);
    return pushMessage(token, described);
}

QJsonObject FakeBotApi::pushDocument(const QString &token, qint64 chatId, qint64 fromId, const QString &fileName,
                                     const QByteArray &content, std::optional<QString> caption,
                                     const QString &mediaGroupId, const QString &mimeType)
{
    // Uses the same numbering as photoSizes, so documents/file_N pairs with file-id-N.
    const QString fileId = addFile(token, content, QStringLiteral("documents/file_%1").arg(_nextFileNumber));
    QJsonObject document{{QStringLiteral("file_id"), fileId},
                         {QStringLiteral("file_unique_id"), fileId + QStringLiteral("-u")},
                         {QStringLiteral("file_size"), content.size()}};
    if (!fileName.isEmpty())
        document.insert(QStringLiteral("file_name"), fileName);
    if (!mimeType.isEmpty())
        document.insert(QStringLiteral("mime_type"), mimeType);
    IncomingMessage described;
    described.chatId = chatId;
    described.from = user(fromId);
    described.caption = std::move(caption);
    described.mediaGroupId = mediaGroupId;
    described.document = document;
    return pushMessage(token, described);
}

QJsonObject FakeBotApi::pushAudio(const QString &token, qint64 chatId, qint64 fromId, const QString &fileName,
                                  const QString &title, const QByteArray &content, std::optional<QString> caption)
{
    // The audio always reports a duration of 3, whatever its content.
    const QString fileId = addFile(token, content, QStringLiteral("music/file_%1").arg(_nextFileNumber));
    QJsonObject audio{{QStringLiteral("file_id"), fileId},
                      {QStringLiteral("file_unique_id"), fileId + QStringLiteral("-u")},
                      {QStringLiteral("duration"), 3},
                      {QStringLiteral("file_size"), content.size()}};
    if (!fileName.isEmpty())
        audio.insert(QStringLiteral("file_name"), fileName);
    if (!title.isEmpty())
        audio.insert(QStringLiteral("title"), title);
    IncomingMessage described;
    described.chatId = chatId;
    described.from = user(fromId);
    described.caption = std::move(caption);
    described.audio = audio;
    return pushMessage(token, described);
}

QJsonObject FakeBotApi::pushCallbackQuery(const QString &token, qint64 fromId, const QJsonObject &message,
                                          const QString &data)
{
    // Callback ids come from one counter shared by all bots (cbq-1, cbq-2, ...), and chat_instance
    // is always the same string.
    QJsonObject query{{QStringLiteral("id"), QStringLiteral("cbq-%1").arg(_nextCallbackId++)},
                      {QStringLiteral("from"), user(fromId)},
                      {QStringLiteral("chat_instance"), QStringLiteral("instance-1")},
                      {QStringLiteral("message"), message},
                      {QStringLiteral("data"), data}};
    pushUpdate(token, QJsonObject{{QStringLiteral("callback_query"), query}});
    return query;
}

QJsonObject FakeBotApi::pushUpdate(const QString &token, QJsonObject update)
{
    Bot *bot = _bot(token);
    Q_ASSERT_X(bot, "FakeBotApi::pushUpdate", "unknown bot token; call addBot first");
    if (!bot)
        return {};
    // An update_id is assigned only when absent, so a test can give its own id; in that case the
    // bot's counter does not advance.
    if (!update.contains(QStringLiteral("update_id")))
        update.insert(QStringLiteral("update_id"), bot->nextUpdateId++);
    bot->pendingUpdates.append(update);
    // Answer waiting polls from the event loop, as a network would, not inside the test's call.
    QTimer::singleShot(0, this, [this, token] { _deliverWaitingPolls(token); });
    return update;
}

int FakeBotApi::pendingUpdateCount(const QString &token) const
{
    // Counts every update not yet confirmed by a later offset, including updates already delivered
    // to a poll.
    const Bot *bot = _bot(token);
    return bot ? int(bot->pendingUpdates.size()) : 0;
}

QString FakeBotApi::addFile(const QString &token, const QByteArray &content, const QString &filePath)
{
    // Files are never removed. Each call stores a new entry with a new id even for identical
    // content, and an empty filePath becomes documents/file_N.
    const int number = _nextFileNumber++;
    StoredFile file;
    file.token = token;
    file.fileId = QStringLiteral("file-id-%1").arg(number);
    file.filePath = filePath.isEmpty() ? QStringLiteral("documents/file_%1").arg(number) : filePath;
    file.content = content;
    _files.append(file);
    return file.fileId;
}

QList<RecordedCall> FakeBotApi::calls(const QString &method) const
{
    // Returns the calls in arrival order, matching the method name exactly; file downloads are
    // recorded under kDownload.
    QList<RecordedCall> matching;
    for (const RecordedCall &call : _calls) {
        if (call.method == method)
            matching.append(call);
    }
    return matching;
}

int FakeBotApi::callCount(const QString &method) const
{
    return int(calls(method).size());
}

RecordedCall FakeBotApi::lastCall(const QString &method) const
{
    for (auto it = _calls.crbegin(); it != _calls.crend(); ++it) {
        if (it->method == method)
            return *it;
    }
    // When no call matches, returns a default RecordedCall whose method is empty.
    return {};
}

bool FakeBotApi::waitForCall(const QString &method, int count, std::chrono::milliseconds timeout)
{
    // Counts calls that were recorded, not calls that were answered, so a held or dropped call
    // also satisfies the wait.
    if (callCount(method) >= count)
        return true;
    // A nested event loop lets the server, timers and deferred deliveries keep running while the
    // test waits; the loop ends at the timeout or as soon as enough calls are recorded.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Captures the locals by reference, which is sound because they outlive loop.exec().
    connect(this, &FakeBotApi::callRecorded, &loop, [&] {
        if (callCount(method) >= count)
            loop.quit();
    });
    timer.start(timeout);
    loop.exec();
    return callCount(method) >= count;
}

void FakeBotApi::clearCalls()
{
    // Because sequence is computed from the list size, numbering starts again at 1 after this.
    _calls.clear();
}

QList<QJsonObject> FakeBotApi::sentMessages(const QString &token, qint64 chatId) const
{
    // The messages are the ones stored by _storeSent, reflecting later edits and deletions; an
    // unknown bot or chat gives an empty list.
    const Bot *bot = _bot(token);
    return bot ? bot->sent.value(chatId) : QList<QJsonObject>();
}

QStringList FakeBotApi::sentTexts(const QString &token, qint64 chatId) const
{
    QStringList texts;
    for (const QJsonObject &message : sentMessages(token, chatId))
        texts.append(message.value(QStringLiteral("text")).toString());
    return texts;
}

QJsonArray FakeBotApi::commands(const QString &token) const
{
    const Bot *bot = _bot(token);
    return bot ? bot->commands : QJsonArray();
}

int FakeBotApi::waitingPolls() const
{
    // Counts only open responders; a closed one can stay in the list until _deliverWaitingPolls
    // removes it.
    int count = 0;
    for (const WaitingPoll &poll : _waitingPolls) {
        if (poll.responder.isOpen())
            ++count;
    }
    return count;
}

void FakeBotApi::injectFault(const QString &method, Fault fault, const QString &token)
{
    // An empty token matches calls for any bot. Faults are checked in the order they were added,
    // and the first match wins.
    _faults.append({method, token, std::move(fault)});
}

void FakeBotApi::limitRates(TelegramLimits limits, std::function<std::chrono::milliseconds()> now)
{
    // Replaces any earlier limiter. now supplies the clock for limiter decisions and for each
    // recorded call's at field.
    _limiter.emplace(limits, std::move(now));
}

void FakeBotApi::clearFaults()
{
    _faults.clear();
}

void FakeBotApi::releaseHeld()
{
    // The held list is taken over before any answer runs, so a call held while the answers run
    // waits for the next release; answers run in the order they were held.
    const QList<std::function<void()>> held = std::exchange(_held, {});
    for (const std::function<void()> &answer : held)
        answer();
}

std::optional<Fault> FakeBotApi::_takeFault(const QString &method, const QString &token)
{
    // Returns a copy taken before the countdown: with times 2, the first match returns the fault
    // and leaves 1, and the second returns it and removes it.
    for (qsizetype i = 0; i < _faults.size(); ++i) {
        InjectedFault &injected = _faults[i];
        if (injected.method != method || (!injected.token.isEmpty() && injected.token != token))
            continue;
        Fault fault = injected.fault;
        if (injected.fault.times > 0 && --injected.fault.times == 0)
            _faults.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

void FakeBotApi::_handle(const HttpRequest &request, HttpResponder responder)
{
    RecordedCall call;
    call.contentType = request.header("content-type");

    // /bot<token>/<method> or /file/bot<token>/<file path>
    static const QRegularExpression methodPath(QStringLiteral("^/bot([^/]*)/([^/]+)$"));
    static const QRegularExpression filePath(QStringLiteral("^/file/bot([^/]*)/(.+)$"));
    QString downloadPath;
    // A download URL records the requested path as file_path so that _answer can match it against
    // stored files.
    if (const auto match = filePath.match(request.path); match.hasMatch()) {
        call.token = match.captured(1);
        call.method = kDownload;
        downloadPath = match.captured(2);
        call.params.insert(QStringLiteral("file_path"), downloadPath);
    } else if (const auto methodMatch = methodPath.match(request.path); methodMatch.hasMatch()) {
        call.token = methodMatch.captured(1);
        call.method = methodMatch.captured(2);
    } else {
        // Any other path is recorded whole as the method, with an empty token.
        call.method = request.path;
    }

    // Query items go in first, so a body field with the same name replaces them.
    addQuery(request.query, call.params);
    const QByteArray contentType = call.contentType.toLower();
    if (contentType.startsWith("application/json")) {
        // A malformed or non-object JSON body yields an empty object and adds nothing; values from
        // a JSON body keep their JSON types.
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        for (auto it = body.begin(); it != body.end(); ++it)
            call.params.insert(it.key(), it.value());
    } else if (contentType.startsWith("application/x-www-form-urlencoded")) {
        QByteArray body = request.body;
        // Form encoding writes spaces as '+', which QUrlQuery does not decode; rewriting '+' as
        // %20 first turns "a+b" into "a b", while a literal plus, sent as %2B, survives.
        body.replace('+', "%20");
        addQuery(QUrlQuery(QString::fromUtf8(body)), call.params);
    } else if (contentType.startsWith("multipart/form-data")) {
        parseMultipart(request, call.params, call.files);
    }

    // sequence is the call's 1-based position in _calls.
    call.sequence = int(_calls.size()) + 1;
    static const QStringList sendingMethods{QStringLiteral("sendMessage"),    QStringLiteral("editMessageText"),
                                            QStringLiteral("deleteMessage"),  QStringLiteral("setMessageReaction"),
                                            QStringLiteral("sendChatAction"), QStringLiteral("sendPhoto"),
                                            QStringLiteral("sendDocument")};
    // Only calls to the listed sending methods that name a chat_id are subject to the rate
    // limiter.
    const bool limited = _limiter && call.has(QStringLiteral("chat_id")) && sendingMethods.contains(call.method);
    // call.at is set only when a limiter exists, and from the limiter's clock.
    if (_limiter)
        call.at = _limiter->now();
    // The call is recorded and signaled before any limit or fault decision, so refused, dropped
    // and held calls are all counted too.
    _calls.append(call);
    Q_EMIT callRecorded(call);

    if (limited) {
        // A refusal from the limiter takes precedence over any injected fault, and that fault is
        // left unconsumed for a later call.
        if (const std::optional<int> retryAfter =
                _limiter->admit(call.token, call.integer(QStringLiteral("chat_id")))) {
            responder.respond(
                errorResponse(429, QStringLiteral("Too Many Requests: retry after %1").arg(*retryAfter), retryAfter));
            _reportAnswered(call, responder);
            return;
        }
    }
    const std::optional<Fault> fault = _takeFault(call.method, call.token);
    // An injected 429 with retry_after on a limited call also starts a wait in the limiter for
    // that chat.
    if (limited && fault && fault->httpStatus == 429 && fault->retryAfter)
        _limiter->startWait(call.token, call.integer(QStringLiteral("chat_id")), *fault->retryAfter);
    if (!fault) {
        _answer(call, responder);
        _reportAnswered(call, responder);
        return;
    }

    // Copies the call, fault and responder so that the answer can run later, from a timer or from
    // releaseHeld, after _handle has returned. Precedence inside is drop, then raw body, then
    // error status, and otherwise the normal answer.
    auto act = [this, call, fault = *fault, responder]() mutable {
        if (fault.dropConnection) {
            responder.drop();
            return;
        }
        if (!fault.rawBody.isEmpty()) {
            HttpResponse response;
            response.status = fault.httpStatus ? fault.httpStatus : 200;
            response.body = fault.rawBody;
            responder.respond(response);
        } else if (fault.httpStatus) {
            responder.respond(errorResponse(fault.httpStatus, fault.description, fault.retryAfter));
        } else {
            _answer(call, responder);
        }
        _reportAnswered(call, responder);
    };
    // A held fault is parked even if it also has a delay; the delay applies only to faults that
    // are not held.
    if (fault->held)
        _held.append(act);
    else if (fault->delay.count() > 0)
        QTimer::singleShot(fault->delay, this, act);
    else
        act();
}

// callAnswered fires only once the responder has been closed by a response.
void FakeBotApi::_reportAnswered(const RecordedCall &call, const HttpResponder &responder)
{
    // A long poll still open is answered later, when an update comes or its time is up.
    if (!responder.isOpen())
        Q_EMIT callAnswered(call);
}

void FakeBotApi::_answer(const RecordedCall &call, HttpResponder responder)
{
    Bot *bot = _bot(call.token);
    // A download needs a registered bot and a file stored under the same token and path; any
    // mismatch, including an unknown bot, gives 404 rather than 401.
    if (call.method == kDownload) {
        for (const StoredFile &file : std::as_const(_files)) {
            if (file.token == call.token && file.filePath == call.text(QStringLiteral("file_path")) && bot) {
                HttpResponse response;
                response.contentType = "application/octet-stream";
                response.body = file.content;
                responder.respond(response);
                return;
            }
        }
        responder.respond(errorResponse(404, QStringLiteral("Not Found")));
        return;
    }
    // For ordinary methods an unknown token, including the empty token of an unrecognized path,
    // gives 401.
    if (!bot) {
        responder.respond(errorResponse(401, QStringLiteral("Unauthorized")));
        return;
    }
    _answerMethod(*bot, call, std::move(responder));
}

QJsonObject FakeBotApi::_storeSent(Bot &bot, qint64 chatId, QJsonObject message)
{
    // Overwrites any message_id, date, chat or sender the caller set, and names the bot itself as
    // the sender. Later edits change only the stored copy, not the object returned here.
    message.insert(QStringLiteral("message_id"), bot.nextMessageId++);
    message.insert(QStringLiteral("date"), QDateTime::currentSecsSinceEpoch());
    message.insert(QStringLiteral("chat"), privateChat(chatId));
    message.insert(QStringLiteral("from"), user(bot.id, bot.firstName, bot.username, true));
    bot.sent[chatId].append(message);
    return message;
}

// Telegram's standard reaction emoji, the only ones a bot may set (ReactionTypeEmoji).
static bool isStandardReaction(const QString &emoji)
{
    static const QString list =
        QStringLiteral("👍 👎 ❤ 🔥 🥰 👏 😁 🤔 🤯 😱 🤬 😢 "
                       "🎉 🤩 🤮 💩 🙏 👌 🕊 🤡 🥱 🥴 😍 🐳 "
                       "❤‍🔥 🌚 🌭 💯 🤣 ⚡ 🍌 🏆 💔 🤨 😐 🍓 "
                       "🍾 💋 🖕 😈 😴 😭 🤓 👻 👨‍💻 👀 🎃 🙈 "
                       "😇 😨 🤝 ✍ 🤗 🫡 🎅 🎄 ☃ 💅 🤪 🗿 "
                       "🆒 💘 🙉 🦄 😘 💊 🙊 😎 👾 🤷‍♂ 🤷 🤷‍♀ "
                       "😡 ");
    // SkipEmptyParts drops the empty piece left by the trailing space. Emoji joined by zero-width
    // joiners stay single tokens, and matching is exact, so the same emoji written with a
    // different variation selector is refused.
    static const QStringList standard = list.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return standard.contains(emoji);
}

void FakeBotApi::_answerMethod(Bot &bot, const RecordedCall &call, HttpResponder responder)
{
    const QString &method = call.method;
    // A missing or non-numeric chat_id reads as 0, which several methods refuse.
    const qint64 chatId = call.integer(QStringLiteral("chat_id"));

    if (method == QLatin1String("getMe")) {
        responder.respond(ok(user(bot.id, bot.firstName, bot.username, true)));
    } else if (method == QLatin1String("getUpdates")) {
        _getUpdates(bot, call, std::move(responder));
    } else if (method == QLatin1String("sendMessage")) {
        const QString text = call.text(QStringLiteral("text"));
        // Checks run in a fixed order, so a request that is wrong in several ways gets the first
        // of these errors: empty chat, empty text, then text too long.
        if (chatId == 0)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: chat_id is empty")));
        if (text.trimmed().isEmpty())
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: message text is empty")));
        // The 4096 limit counts QString size, which is UTF-16 code units.
        if (text.size() > 4096)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: message is too long")));
        const QJsonArray entities = call.array(QStringLiteral("entities"));
        if (call.has(QStringLiteral("entities"))) {
            // Each call that carries entities uses up one pending forced refusal before its
            // entities are really checked.
            if (_entityRefusals > 0) {
                --_entityRefusals;
                return responder.respond(errorResponse(
                    400,
                    QStringLiteral("Bad Request: can't parse entities: Can't find end of the entity starting "
                                   "at byte offset 0")));
            }
            // entityProblem returns a description when the entities do not fit the text, and that
            // description is appended to the parse error.
            if (const auto problem = entityProblem(text, entities))
                return responder.respond(
                    errorResponse(400, QStringLiteral("Bad Request: can't parse entities: ") + *problem));
        }
        QJsonObject message{{QStringLiteral("text"), text}};
        // An empty entities array is not stored, so the message looks like one sent without
        // formatting.
        if (!entities.isEmpty())
            message.insert(QStringLiteral("entities"), entities);
        if (call.has(QStringLiteral("message_thread_id"))) {
            message.insert(QStringLiteral("message_thread_id"), call.integer(QStringLiteral("message_thread_id")));
            message.insert(QStringLiteral("is_topic_message"), true);
        }
        if (call.has(QStringLiteral("reply_markup")))
            message.insert(QStringLiteral("reply_markup"), call.object(QStringLiteral("reply_markup")));
        responder.respond(ok(_storeSent(bot, chatId, message)));
    } else if (method == QLatin1String("editMessageText")) {
        const qint64 messageId = call.integer(QStringLiteral("message_id"));
        const QString text = call.text(QStringLiteral("text"));
        // The same limits as a new message (QString sizes are UTF-16 units, as Telegram counts).
        if (text.trimmed().isEmpty())
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: message text is empty")));
        if (text.size() > 4096)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: message is too long")));
        const QJsonArray entities = call.array(QStringLiteral("entities"));
        if (call.has(QStringLiteral("entities"))) {
            if (const auto problem = entityProblem(text, entities))
                return responder.respond(
                    errorResponse(400, QStringLiteral("Bad Request: can't parse entities: ") + *problem));
        }
        // Indexing with [] adds an empty list for a chat that has no sent messages, and the search
        // then simply finds nothing.
        for (QJsonObject &message : bot.sent[chatId]) {
            if (message.value(QStringLiteral("message_id")).toInteger() != messageId)
                continue;
            // Only the text is compared, so an edit that changes only entities or markup but keeps
            // the same text is still refused as not modified.
            if (message.value(QStringLiteral("text")).toString() == text) {
                return responder.respond(
                    errorResponse(400,
                                  QStringLiteral("Bad Request: message is not modified: specified new message content "
                                                 "and reply markup are exactly the same as a current content and reply "
                                                 "markup of the message")));
            }
            message.insert(QStringLiteral("text"), text);
            // The edit's formatting replaces the old one.
            if (entities.isEmpty())
                message.remove(QStringLiteral("entities"));
            else
                message.insert(QStringLiteral("entities"), entities);
            // Telegram drops the inline keyboard of an edited message unless the edit names one.
            if (call.has(QStringLiteral("reply_markup")))
                message.insert(QStringLiteral("reply_markup"), call.object(QStringLiteral("reply_markup")));
            else
                message.remove(QStringLiteral("reply_markup"));
            // The stored message is changed in place, so later sentMessages calls show the edit.
            message.insert(QStringLiteral("edit_date"), QDateTime::currentSecsSinceEpoch());
            return responder.respond(ok(message));
        }
        responder.respond(errorResponse(400, QStringLiteral("Bad Request: message to edit not found")));
    } else if (method == QLatin1String("deleteMessage")) {
        const qint64 messageId = call.integer(QStringLiteral("message_id"));
        // deleteMessage does not check chat_id; an unknown chat or message id ends in "message to
        // delete not found".
        QList<QJsonObject> &messages = bot.sent[chatId];
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages[i].value(QStringLiteral("message_id")).toInteger() == messageId) {
                messages.removeAt(i);
                return responder.respond(ok(true));
            }
        }
        responder.respond(errorResponse(400, QStringLiteral("Bad Request: message to delete not found")));
    } else if (method == QLatin1String("setMessageReaction")) {
        if (chatId == 0)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: chat_id is empty")));
        if (call.integer(QStringLiteral("message_id")) == 0)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: message_id is empty")));
        // An empty or missing reaction array passes every check and is answered true.
        const QJsonArray reaction = call.array(QStringLiteral("reaction"));
        // A bot may set one reaction, and only an emoji of the standard list.
        if (reaction.size() > 1)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: REACTIONS_TOO_MANY")));
        // Each entry must be of type "emoji" with an emoji from the standard list; any other entry
        // gets REACTION_INVALID.
        for (const QJsonValue &value : reaction) {
            const QJsonObject type = value.toObject();
            if (type.value(QStringLiteral("type")).toString() != QLatin1String("emoji")
                || !isStandardReaction(type.value(QStringLiteral("emoji")).toString()))
                return responder.respond(errorResponse(400, QStringLiteral("Bad Request: REACTION_INVALID")));
        }
        responder.respond(ok(true));
    } else if (method == QLatin1String("sendChatAction") || method == QLatin1String("answerCallbackQuery")) {
        // These two methods are accepted without any checks and change no state.
        responder.respond(ok(true));
    } else if (method == QLatin1String("setMyCommands")) {
        // Replaces the stored commands; a missing parameter stores an empty array.
        bot.commands = call.array(QStringLiteral("commands"));
        responder.respond(ok(true));
    } else if (method == QLatin1String("sendPhoto")) {
        if (chatId == 0)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: chat_id is empty")));
        QByteArray content;
        bool found = false;
        // If several file parts are named "photo", the last one is used.
        for (const UploadedFile &file : call.files) {
            if (file.field == QLatin1String("photo")) {
                content = file.data;
                found = true;
            }
        }
        // A photo given as a plain parameter instead of an upload is accepted, and its sizes are
        // then built from empty content.
        if (!found && !call.has(QStringLiteral("photo")))
            return responder.respond(
                errorResponse(400, QStringLiteral("Bad Request: there is no photo in the request")));
        if (found && content.isEmpty())
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: file must be non-empty")));
        // photoSizes stores three new files under the bot's token each time a photo is sent.
        QJsonObject message{{QStringLiteral("photo"), photoSizes(bot.token, content)}};
        if (call.has(QStringLiteral("caption")))
            message.insert(QStringLiteral("caption"), call.text(QStringLiteral("caption")));
        responder.respond(ok(_storeSent(bot, chatId, message)));
    } else if (method == QLatin1String("sendDocument")) {
        if (chatId == 0)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: chat_id is empty")));
        const UploadedFile *upload = nullptr;
        // If several file parts are named "document", the last one is used; the pointer stays
        // valid because call and its files do not change during the method.
        for (const UploadedFile &file : call.files) {
            if (file.field == QLatin1String("document"))
                upload = &file;
        }
        if (!upload && !call.has(QStringLiteral("document")))
            return responder.respond(
                errorResponse(400, QStringLiteral("Bad Request: there is no document in the request")));
        if (upload && upload->data.isEmpty())
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: file must be non-empty")));
        // Captions over 1024 UTF-16 units are refused here, and only for sendDocument.
        if (call.has(QStringLiteral("caption")) && call.text(QStringLiteral("caption")).size() > 1024)
            return responder.respond(errorResponse(400, QStringLiteral("Bad Request: message caption is too long")));
        QJsonObject document;
        // A document given as a plain parameter stores an empty document object, with no file
        // attached.
        if (upload) {
            document.insert(QStringLiteral("file_name"), upload->fileName);
            document.insert(QStringLiteral("file_id"), addFile(bot.token, upload->data));
            document.insert(QStringLiteral("file_size"), upload->data.size());
        }
        QJsonObject message{{QStringLiteral("document"), document}};
        if (call.has(QStringLiteral("caption")))
            message.insert(QStringLiteral("caption"), call.text(QStringLiteral("caption")));
        responder.respond(ok(_storeSent(bot, chatId, message)));
    } else if (method == QLatin1String("getFile")) {
        const QString fileId = call.text(QStringLiteral("file_id"));
        // A file id is found only among files stored under the same bot token.
        for (const StoredFile &file : std::as_const(_files)) {
            if (file.token == bot.token && file.fileId == fileId) {
                return responder.respond(ok(QJsonObject{{QStringLiteral("file_id"), file.fileId},
                                                        {QStringLiteral("file_unique_id"), file.fileId + "-u"},
                                                        {QStringLiteral("file_size"), file.content.size()},
                                                        {QStringLiteral("file_path"), file.filePath}}));
            }
        }
        responder.respond(errorResponse(400, QStringLiteral("Bad Request: invalid file_id")));
    } else {
        responder.respond(errorResponse(404, QStringLiteral("Not Found")));
    }
}

// Confirmation by offset is permanent, while the updates selected here stay pending and are
// delivered again until a later offset confirms them. For example, with pending ids 5, 6 and 7,
// offset 6 and limit 1, id 5 is removed and [6] is returned. Updates of kinds filtered out stay
// pending until a higher offset confirms them.
QList<QJsonObject> FakeBotApi::_takeReady(Bot &bot, qint64 offset, int limit, const QStringList &allowed)
{
    // An offset confirms every earlier update, as on Telegram.
    bot.pendingUpdates.removeIf(
        [offset](const QJsonObject &update) { return update.value(QStringLiteral("update_id")).toInteger() < offset; });
    QList<QJsonObject> ready;
    // The limit counts only updates that pass the allowed_updates filter.
    for (const QJsonObject &update : std::as_const(bot.pendingUpdates)) {
        if (ready.size() >= limit)
            break;
        if (!allowed.isEmpty() && !allowed.contains(updateKind(update)))
            continue;
        ready.append(update);
    }
    return ready;
}

void FakeBotApi::_getUpdates(Bot &bot, const RecordedCall &call, HttpResponder responder)
{
    WaitingPoll poll;
    poll.token = bot.token;
    poll.offset = call.integer(QStringLiteral("offset"));
    // The limit defaults to 100 and is clamped to the range 1 to 100, so 0 becomes 1 and 500
    // becomes 100.
    poll.limit = int(std::clamp<qint64>(call.integer(QStringLiteral("limit"), 100), 1, 100));
    for (const QJsonValue &kind : call.array(QStringLiteral("allowed_updates")))
        poll.allowed.append(kind.toString());
    poll.responder = responder;
    poll.id = _nextPollId++;

    // Telegram lets only one getUpdates wait per bot: a newer one ends the older with 409.
    for (qsizetype i = _waitingPolls.size() - 1; i >= 0; --i) {
        // The loop runs backwards so that removeAt does not skip the next entry.
        if (_waitingPolls[i].token != bot.token)
            continue;
        _waitingPolls[i].responder.respond(errorResponse(
            409,
            QStringLiteral("Conflict: terminated by other getUpdates request; make sure that only one bot "
                           "instance is running")));
        _waitingPolls.removeAt(i);
    }

    // Confirmation by offset also happens when the poll is answered at once.
    const QList<QJsonObject> ready = _takeReady(bot, poll.offset, poll.limit, poll.allowed);
    const qint64 timeoutSeconds = call.integer(QStringLiteral("timeout"));
    // A missing or zero timeout answers at once, even with an empty list; a non-empty list is
    // answered at once whatever the timeout.
    if (!ready.isEmpty() || timeoutSeconds <= 0) {
        QJsonArray result;
        for (const QJsonObject &update : ready)
            result.append(update);
        responder.respond(ok(result));
        return;
    }

    // The wait is capped at 50 seconds, and further by _longPollCap when it is set.
    std::chrono::milliseconds wait = std::chrono::seconds(std::min<qint64>(timeoutSeconds, 50));
    if (_longPollCap)
        wait = std::min(wait, *_longPollCap);
    const int id = poll.id;
    _waitingPolls.append(poll);
    // The timer looks the poll up by id, so a poll already answered with updates, ended by a 409
    // or cleared by shutDown gets no second answer.
    QTimer::singleShot(wait, this, [this, id] {
        for (qsizetype i = 0; i < _waitingPolls.size(); ++i) {
            if (_waitingPolls[i].id == id) {
                // The responder is copied before removeAt, because the list element no longer
                // exists after removal.
                HttpResponder waiting = _waitingPolls[i].responder;
                _waitingPolls.removeAt(i);
                waiting.respond(ok(QJsonArray()));
                return;
            }
        }
    });
}

// Runs on a later event-loop turn after pushUpdate. It removes closed polls for this bot, answers
// each open poll that now has ready updates, and leaves the others waiting.
void FakeBotApi::_deliverWaitingPolls(const QString &token)
{
    Bot *bot = _bot(token);
    if (!bot)
        return;
    // i advances only when the current poll stays in the list, since removeAt shifts the next poll
    // into slot i.
    for (qsizetype i = 0; i < _waitingPolls.size();) {
        WaitingPoll &poll = _waitingPolls[i];
        if (poll.token != token) {
            ++i;
            continue;
        }
        if (!poll.responder.isOpen()) {
            _waitingPolls.removeAt(i);
            continue;
        }
        const QList<QJsonObject> ready = _takeReady(*bot, poll.offset, poll.limit, poll.allowed);
        if (ready.isEmpty()) {
            ++i;
            continue;
        }
        QJsonArray result;
        for (const QJsonObject &update : ready)
            result.append(update);
        // The responder is copied before the poll is removed, so that answering does not go
        // through a removed element.
        HttpResponder responder = poll.responder;
        _waitingPolls.removeAt(i);
        responder.respond(ok(result));
    }
}

}  // namespace orva::test
