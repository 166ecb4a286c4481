#pragma once

#include "core/clock.h"
#include "telegram/api_errors.h"
#include "telegram/outbox.h"
#include "telegram/types.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

namespace orva::telegram {

namespace detail {
struct Connection;
struct CallControl;
}  // namespace detail

// Time limits of the client. Every request has one, so a connection that died
// while the computer slept ends as an error instead of hanging forever.
struct ClientTimeouts
{
    // getUpdates: a little above the 50 s the server holds a long poll (keep it so
    // outside tests, or every quiet poll ends as a timeout).
    std::chrono::milliseconds polling{65'000};
    // Every other method call, total time.
    std::chrono::milliseconds request{30'000};
    // Uploads and downloads: time without any progress, not total time.
    std::chrono::milliseconds transfer{30'000};
    // Longest total time spent waiting out 429 "retry after" answers for one call to no chat (a
    // button's answer, the command list). A call to a chat waits as long as Telegram asks.
    std::chrono::milliseconds floodWaitBudget{60'000};
    // The pace and bounds of the outbox every call to a chat goes through.
    OutboxSettings outbox;
    // Time allowed for a method call to connect and send its request; none when empty. A dead
    // network then ends the call early while a slow answer still has `request`.
    std::optional<std::chrono::milliseconds> connect;
};

struct SendMessageOptions
{
    std::optional<qint64> messageThreadId;
    QString parseMode;  // empty: plain text
    // Formatting of the text, computed by the program: with these Telegram parses nothing.
    QList<MessageEntity> entities;
    std::optional<InlineKeyboardMarkup> replyMarkup;
    // Off unless a caller turns it on: Telegram's servers fetch a message's first link to draw
    // its preview as soon as it is sent, so a URL the CLI wrote (with whatever its query holds)
    // would leave the machine before anyone read it.
    std::optional<LinkPreviewOptions> linkPreviewOptions = LinkPreviewOptions{true};
    std::optional<qint64> replyToMessageId;
};

struct EditMessageOptions
{
    QString parseMode;  // empty: plain text
    // Formatting of the new text, computed by the program, as for sendMessage.
    QList<MessageEntity> entities;
    std::optional<InlineKeyboardMarkup> replyMarkup;
    // Off unless turned on, as for sendMessage.
    std::optional<LinkPreviewOptions> linkPreviewOptions = LinkPreviewOptions{true};
    // A status line, of which only the newest text matters: while it waits in the outbox a newer
    // replaceable edit of the same message takes its place, and it goes after the chat's messages.
    bool replaceable = false;
};

struct SendPhotoOptions
{
    std::optional<qint64> messageThreadId;
    std::optional<QString> caption;
    QString parseMode;
};

struct SendDocumentOptions
{
    std::optional<qint64> messageThreadId;
    std::optional<QString> caption;
    std::optional<qint64> replyToMessageId;
};

// Asynchronous client of the Telegram Bot API for one bot token.
//
// Method calls are coroutines yielding Result<T>. Every call that sends to a chat (messages,
// edits, deletions, reactions, chat actions, uploads) and the answers to buttons go through the
// client's Outbox: one call at a time per chat, paced to Telegram's limits, and held as a whole
// while Telegram's 429 "retry after" wait lasts, after which the refused call is sent again first.
// A call to no chat waits up to ClientTimeouts::floodWaitBudget in total, on the client's clock.
// Polling, getMe, getFile and downloads go straight out. No error text ever contains the token.
//
// Lifetime: a call already started keeps its own network connection alive and
// completes even if the client is destroyed meanwhile (so a chunk in flight is
// not cut off by a restart); callers that touch their own object after
// co_await must guard it themselves. Polling ends with the client.
class BotApiClient final : public QObject
{
    Q_OBJECT

public:
    // The base address is baseUrlFromEnvironment() unless given; flood waits run on `clock`.
    explicit BotApiClient(const QString &token, QObject *parent = nullptr)
        : BotApiClient(token, baseUrlFromEnvironment(), {}, nullptr, parent)
    {
    }
    BotApiClient(const QString &token, const QUrl &baseUrl, ClientTimeouts timeouts = {},
                 std::shared_ptr<orva::core::Clock> clock = orva::core::Clock::system(), QObject *parent = nullptr);
    ~BotApiClient() override;

    // $ORVA_TESK_TELEGRAM_API when set and not empty, else the build's Telegram API address.
    static QUrl baseUrlFromEnvironment();
    // Replaces every occurrence of `token` (plain or percent-encoded) in `text`.
    static QString redactToken(QString text, const QString &token);

    QUrl baseUrl() const;
    ClientTimeouts timeouts() const;
    // The outbox the client's calls go through: its own unless another was given, so that one
    // replacing it keeps the chats' waits and pace (set before the first call).
    void setOutbox(std::shared_ptr<Outbox> outbox);
    std::shared_ptr<Outbox> outbox() const;

    // --- Bot API methods ---
    // timeLimit replaces ClientTimeouts::request for this call (e.g. a quick health probe).
    QCoro::Task<core::Result<User>> getMe(std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
    // One long poll. timeoutSeconds is the server-side wait.
    QCoro::Task<core::Result<QList<Update>>> getUpdates(qint64 offset, int timeoutSeconds = 50,
                                                        QStringList allowedUpdates = defaultAllowedUpdates());
    QCoro::Task<core::Result<Message>> sendMessage(qint64 chatId, QString text, SendMessageOptions options = {});
    QCoro::Task<core::Result<Message>> editMessageText(qint64 chatId, qint64 messageId, QString text,
                                                       EditMessageOptions options = {});
    QCoro::Task<core::Result<void>> deleteMessage(qint64 chatId, qint64 messageId);
    // Sends again a message or deletion that the outbox kept when the bot stopped before it went
    // (Outbox::takeKept()): {"method": "sendMessage" or "deleteMessage", "params": {...}}.
    QCoro::Task<core::Result<void>> sendKept(QJsonObject kept);
    // Replaces the bot's reaction on a message by one emoji (Telegram takes only those of its
    // standard reaction list from bots).
    QCoro::Task<core::Result<void>> setMessageReaction(qint64 chatId, qint64 messageId, QString emoji);
    // action: "typing", "upload_photo", ...
    QCoro::Task<core::Result<void>> sendChatAction(qint64 chatId, QString action,
                                                   std::optional<qint64> messageThreadId = {});
    // Uploads the file at `filePath` as the multipart field "photo".
    QCoro::Task<core::Result<Message>> sendPhoto(qint64 chatId, QString filePath, SendPhotoOptions options = {});
    // Uploads `content` as a file named `fileName` in the multipart field "document".
    QCoro::Task<core::Result<Message>> sendDocument(qint64 chatId, QString fileName, QByteArray content,
                                                    SendDocumentOptions options = {});
    QCoro::Task<core::Result<void>> answerCallbackQuery(QString callbackQueryId, QString text = {},
                                                        bool showAlert = false);
    QCoro::Task<core::Result<void>> setMyCommands(QList<BotCommand> commands);
    QCoro::Task<core::Result<File>> getFile(QString fileId);
    // Streams <base>/file/bot<token>/<telegramFilePath> into `destinationPath`, which must not
    // exist yet (not even as a link); the file appears there only when complete, and a failed
    // download leaves nothing behind. Yields the number of bytes.
    // A status other than 200 is an Error with kind http and remote.httpStatus set.
    QCoro::Task<core::Result<qint64>> downloadFile(QString telegramFilePath, QString destinationPath);

    // --- Long polling ---
    // Asks getMe (the answer is kept in me()), then long-polls getUpdates, emitting
    // updateReceived for each update in order and confirming them through the offset.
    // The first failure ends polling: pollingFailed is emitted once and isPolling()
    // turns false. Does nothing when already polling.
    void startPolling();
    // Ends polling: the waiting getUpdates is aborted and the updates already handed
    // out are confirmed to Telegram with one short getUpdates, so a rebuilt client
    // does not receive them again. Emits no pollingFailed.
    QCoro::Task<> stopPolling();
    bool isPolling() const { return _polling; }
    // The bot as getMe described it when polling started.
    std::optional<User> me() const { return _me; }
    // The offset the next getUpdates will send: one above the last update handed out.
    qint64 nextOffset() const { return _offset; }
    void setNextOffset(qint64 offset) { _offset = offset; }

Q_SIGNALS:
    void pollingStarted(const orva::telegram::User &me);
    void updateReceived(const orva::telegram::Update &update);
    // A getUpdates call succeeded (before its updates are handed out): the connection works.
    void pollSucceeded();
    void pollingFailed(const orva::core::Error &error);

private:
    QCoro::Task<> _pollLoop(quint64 generation);

    std::shared_ptr<detail::Connection> _connection;
    std::shared_ptr<detail::CallControl> _pollControl;
    bool _polling = false;
    quint64 _pollGeneration = 0;
    qint64 _offset = 0;
    qint64 _confirmedOffset = 0;
    std::optional<User> _me;
};

}  // namespace orva::telegram
