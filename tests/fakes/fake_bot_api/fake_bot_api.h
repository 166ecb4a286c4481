#pragma once

#include "fake_http_server.h"
#include "rate_limits.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orva::test {

// A file part of a multipart/form-data upload (sendPhoto's "photo").
struct UploadedFile
{
    QString field;  // form field name, e.g. "photo"
    QString fileName;  // the filename of the part's Content-Disposition
    QString contentType;
    QByteArray data;
};

// One request the program made, as the fake understood it.
struct RecordedCall
{
    QString token;  // the bot token of the request path (empty when unparseable)
    QString method;  // Bot API method, or FakeBotApi::kDownload for a file download
    // Every parameter: JSON bodies keep their types; query strings, form-urlencoded
    // and multipart fields arrive as strings.
    QJsonObject params;
    QList<UploadedFile> files;
    QByteArray contentType;  // of the request body
    int sequence = 0;  // order among all calls, from 1
    // When it arrived, on the time source of limitRates(); zero without limits.
    std::chrono::milliseconds at{0};

    // Typed readers that accept a parameter sent either as JSON or as a string.
    bool has(const QString &name) const { return params.contains(name); }
    QString text(const QString &name) const;
    qint64 integer(const QString &name, qint64 fallback = 0) const;
    bool boolean(const QString &name) const;
    QJsonObject object(const QString &name) const;  // JSON object or a string holding one
    QJsonArray array(const QString &name) const;  // JSON array or a string holding one
};

// What to do to calls of one method instead of (or before) the normal answer.
struct Fault
{
    // Wait this long before answering (or dropping). On its own the answer is the
    // normal one, so a delay longer than the client's limit shows its timeout.
    std::chrono::milliseconds delay{0};
    // Non-zero: answer {"ok":false,"error_code":status,"description":...} with this HTTP status.
    int httpStatus = 0;
    QString description;
    // With httpStatus 429: parameters.retry_after in seconds.
    std::optional<int> retryAfter;
    // Close the connection without any answer.
    bool dropConnection = false;
    // Keep the request unanswered until releaseHeld(), then answer it as the rest of the fault
    // says: a delay that the test ends, so that it can act while the call waits.
    bool held = false;
    // Non-empty: answer with exactly these bytes (httpStatus, or 200 when 0).
    QByteArray rawBody;
    // How many calls this fault applies to; -1 for every call until cleared.
    int times = 1;

    static Fault status(int httpStatus, QString description, int times = 1);
    static Fault floodWait(int retryAfterSeconds, int times = 1);
    static Fault dropped(int times = 1);
    static Fault delayed(std::chrono::milliseconds delay, int times = 1);
    static Fault heldBack(int times = 1);
    static Fault raw(QByteArray body, int httpStatus = 200, int times = 1);
};

// A fake Telegram Bot API: a real HTTP/1.1 server on 127.0.0.1 (port chosen by the
// system) with an in-memory model of one or more bots, for tests that drive the
// program the way Telegram would.
//
//   FakeBotApi api;
//   api.addBot("123:ABC", "orva_test_bot");
//   qputenv("ORVA_TESK_TELEGRAM_API", api.baseUrl().toUtf8());
//   api.pushText("123:ABC", 42, 42, "hello");          // chat 42, from user 42
//   QVERIFY(api.waitForCall("sendMessage"));
//   QCOMPARE(api.lastCall("sendMessage").text("text"), "Thinking...");
//
// Modelled: getMe, getUpdates (true long polling: answers as soon as an update is
// queued or when its `timeout` runs out; honours `offset`, `limit` and
// `allowed_updates`; a second concurrent poll of one token ends the first with
// 409 as Telegram does), sendMessage, editMessageText, deleteMessage,
// sendChatAction, setMessageReaction (standard reaction emoji only, one at a time, else 400
// REACTION_INVALID or REACTIONS_TOO_MANY), sendPhoto and sendDocument (multipart uploads),
// answerCallbackQuery, setMyCommands,
// getFile and the download address /file/bot<token>/<file_path>. Message ids are
// assigned per bot. A token the fake does not know is answered 401 "Unauthorized"
// for every method; an unknown method 404 "Not Found". Bodies may be JSON,
// form-urlencoded or multipart/form-data; GET query parameters work too.
//
// Every request is recorded (calls()), including those answered by a fault, in the
// order they arrived. The fake runs on the test's event loop: use QTRY_* macros,
// waitForCall, or QCoro::waitFor, never a blocking sleep.
class FakeBotApi final : public QObject
{
    Q_OBJECT

public:
    // Method name under which file downloads are recorded and faults injected.
    static inline const QString kDownload = QStringLiteral("download");

    explicit FakeBotApi(QObject *parent = nullptr);
    ~FakeBotApi() override;

    // "http://127.0.0.1:<port>", for ORVA_TESK_TELEGRAM_API.
    QString baseUrl() const;
    quint16 port() const;
    // Closes the server and every connection; later requests are refused, as when the network is gone.
    void shutDown();
    // Serves again on the same address after shutDown(); updates pushed meanwhile are waiting,
    // as Telegram keeps them while the program cannot reach it.
    bool restore();

    // --- Bots ---
    // Adds a bot known by its token. The bot id is the token's number before ":" when
    // there is one. An empty username leaves "username" out of getMe's answer.
    void addBot(const QString &token, const QString &username = QStringLiteral("orva_test_bot"),
                const QString &firstName = QStringLiteral("Orva Test Bot"));
    void removeBot(const QString &token);
    bool hasBot(const QString &token) const;
    // getUpdates answers after at most this long even when the client asked for more
    // (default: the client's own timeout, up to 50 s).
    void setLongPollCap(std::chrono::milliseconds cap) { _longPollCap = cap; }

    // --- Users and chats (JSON builders) ---
    static QJsonObject user(qint64 id, const QString &firstName = QStringLiteral("Tester"),
                            const QString &username = QStringLiteral("tester"), bool isBot = false);
    // A private chat with the user of the same id.
    static QJsonObject privateChat(qint64 id);

    // --- Pushing updates (each returns the pushed message or query as JSON) ---
    // An incoming message. Fill only what the test needs.
    struct IncomingMessage
    {
        qint64 chatId = 0;
        // The sender; when empty, user(chatId).
        QJsonObject from;
        bool noSender = false;  // leave "from" out (e.g. a channel post)
        QString text;  // a leading "/word" gets a bot_command entity
        std::optional<QString> caption;
        std::optional<qint64> messageThreadId;  // also sets is_topic_message
        QString mediaGroupId;
        QJsonObject replyTo;  // the message replied to
        QJsonArray photo;  // photo sizes; see photoSizes()
        QJsonObject document;
        QJsonObject audio;
        QJsonObject voice;
        QJsonObject extra;  // merged last; overrides anything above
    };
    // kind: "message", "edited_message", "channel_post", "business_message", ...
    QJsonObject pushMessage(const QString &token, IncomingMessage described,
                            const QString &kind = QStringLiteral("message"));
    QJsonObject pushText(const QString &token, qint64 chatId, qint64 fromId, const QString &text);
    // Same message id and chat as `original`, new text, delivered as "edited_message".
    QJsonObject pushEditedText(const QString &token, const QJsonObject &original, const QString &newText);
    // A reply to `repliedTo` (e.g. a message the bot sent: sentMessages()).
    QJsonObject pushReply(const QString &token, qint64 chatId, qint64 fromId, const QString &text,
                          const QJsonObject &repliedTo);
    // A photo; `content` is served for the largest size (the smaller ones get a few bytes).
    QJsonObject pushPhoto(const QString &token, qint64 chatId, qint64 fromId, const QByteArray &content,
                          std::optional<QString> caption = std::nullopt, const QString &mediaGroupId = {});
    QJsonObject pushDocument(const QString &token, qint64 chatId, qint64 fromId, const QString &fileName,
                             const QByteArray &content, std::optional<QString> caption = std::nullopt,
                             const QString &mediaGroupId = {}, const QString &mimeType = {});
    // An empty fileName or title leaves that member out.
    QJsonObject pushAudio(const QString &token, qint64 chatId, qint64 fromId, const QString &fileName,
                          const QString &title, const QByteArray &content,
                          std::optional<QString> caption = std::nullopt);
    // A button press on `message` (a message the bot sent, with its chat). Returns the query.
    QJsonObject pushCallbackQuery(const QString &token, qint64 fromId, const QJsonObject &message, const QString &data);
    // Any update object; "update_id" is assigned when missing. Returns the update.
    QJsonObject pushUpdate(const QString &token, QJsonObject update);
    // Updates queued and not yet confirmed by a getUpdates with a higher offset.
    int pendingUpdateCount(const QString &token) const;

    // --- Files ---
    // Registers a file that getFile and the download address serve; returns its file_id.
    // An empty filePath gets a generated one ("documents/file_<n>").
    QString addFile(const QString &token, const QByteArray &content, const QString &filePath = {});
    // JSON photo sizes (small, medium, large) whose largest serves `content`.
    QJsonArray photoSizes(const QString &token, const QByteArray &content);

    // --- What the program did ---
    QList<RecordedCall> calls() const { return _calls; }
    QList<RecordedCall> calls(const QString &method) const;
    int callCount(const QString &method) const;
    // The latest call of `method`; an empty RecordedCall when there is none.
    RecordedCall lastCall(const QString &method) const;
    // Runs the event loop until at least `count` calls of `method` were recorded in
    // total, or the time is up. Returns whether they arrived.
    bool waitForCall(const QString &method, int count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void clearCalls();
    // Messages the bot sent to a chat (sendMessage, sendPhoto, sendDocument), in order, as the chat
    // shows them now: edits applied, deleted ones gone.
    QList<QJsonObject> sentMessages(const QString &token, qint64 chatId) const;
    // Texts of sentMessages(), for quick comparisons.
    QStringList sentTexts(const QString &token, qint64 chatId) const;
    // The commands of the latest setMyCommands.
    QJsonArray commands(const QString &token) const;
    // getUpdates calls waiting for an update right now.
    int waitingPolls() const;

    // --- Faults ---
    // Applies `fault` to the next calls of `method` (for `token` only, when given).
    // Faults of one method are used in the order they were injected.
    void injectFault(const QString &method, Fault fault, const QString &token = {});
    void clearFaults();
    // Answers every call that a heldBack() fault holds, in the order they arrived.
    void releaseHeld();
    int heldCount() const { return int(_held.size()); }
    // The next `times` sendMessage calls that carry `entities` are refused as Telegram refuses
    // formatting it cannot take (400 "Bad Request: can't parse entities: ..."), whatever the
    // entities; calls without entities are answered as usual. Entities are always checked by
    // Telegram's rules (entity_rules.h) besides.
    void refuseEntities(int times = 1) { _entityRefusals = times; }

    // --- Flood control ---
    // From now on every sending call (sendMessage, editMessageText, deleteMessage, setMessageReaction,
    // sendChatAction, sendPhoto, sendDocument) meets Telegram's limits (rate_limits.h), counted on
    // `now` (the test's manual clock): over them, or while its chat or bot is told to wait, it is
    // refused 429 "Too Many Requests: retry after N". An injected 429 with retry_after on such a
    // call starts its chat's wait too.
    void limitRates(TelegramLimits limits, std::function<std::chrono::milliseconds()> now);
    // Sending calls that arrived while their chat or bot was told to wait.
    int callsDuringWait() const { return _limiter ? _limiter->callsDuringWait() : 0; }
    // Sending calls the limits refused (those during a wait included).
    int rateRefusals() const { return _limiter ? _limiter->refused() : 0; }

Q_SIGNALS:
    // A request arrived (before any fault's delay).
    void callRecorded(const orva::test::RecordedCall &call);
    // The fake wrote its answer to a request: at once, or after its fault's delay. Not for a
    // dropped connection, nor for a long poll that waits for updates.
    void callAnswered(const orva::test::RecordedCall &call);

private:
    struct Bot
    {
        QString token;
        qint64 id = 0;
        QString username;
        QString firstName;
        QList<QJsonObject> pendingUpdates;
        qint64 nextUpdateId = 1000;
        qint64 nextMessageId = 1;
        QJsonArray commands;
        // chat id -> messages sent by the bot, in order
        QMap<qint64, QList<QJsonObject>> sent;
    };
    struct StoredFile
    {
        QString token;
        QString fileId;
        QString filePath;
        QByteArray content;
    };
    struct WaitingPoll
    {
        QString token;
        qint64 offset = 0;
        int limit = 100;
        QStringList allowed;
        HttpResponder responder;
        int id = 0;
    };
    struct InjectedFault
    {
        QString method;
        QString token;
        Fault fault;
    };

    void _handle(const HttpRequest &request, HttpResponder responder);
    void _answer(const RecordedCall &call, HttpResponder responder);
    void _reportAnswered(const RecordedCall &call, const HttpResponder &responder);
    void _answerMethod(Bot &bot, const RecordedCall &call, HttpResponder responder);
    void _getUpdates(Bot &bot, const RecordedCall &call, HttpResponder responder);
    void _deliverWaitingPolls(const QString &token);
    QList<QJsonObject> _takeReady(Bot &bot, qint64 offset, int limit, const QStringList &allowed);
    QJsonObject _newIncomingMessage(Bot &bot, const IncomingMessage &described);
    QJsonObject _storeSent(Bot &bot, qint64 chatId, QJsonObject message);
    std::optional<Fault> _takeFault(const QString &method, const QString &token);
    Bot *_bot(const QString &token);
    const Bot *_bot(const QString &token) const;

    FakeHttpServer *_server;
    QMap<QString, Bot> _bots;
    QList<StoredFile> _files;
    QList<RecordedCall> _calls;
    QList<WaitingPoll> _waitingPolls;
    QList<InjectedFault> _faults;
    QList<std::function<void()>> _held;
    std::optional<std::chrono::milliseconds> _longPollCap;
    int _nextFileNumber = 1;
    int _nextPollId = 1;
    int _nextCallbackId = 1;
    int _entityRefusals = 0;
    std::optional<TelegramRateLimiter> _limiter;
};

}  // namespace orva::test

Q_DECLARE_METATYPE(orva::test::RecordedCall)
