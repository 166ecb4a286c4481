#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

// Typed views of the Telegram objects the bot reads. They are built from the Bot
// API's JSON by the fromJson functions below, which never fail: a member that is
// missing or has the wrong JSON type is simply absent (std::nullopt, an empty
// list, or 0 for an id), so a strange update can never crash the bot.
namespace orva::telegram {

struct User
{
    qint64 id = 0;
    bool isBot = false;
    QString firstName;
    std::optional<QString> lastName;
    std::optional<QString> username;
};

// How activity lines name a sender: the user name, else the first name, else `fallback`.
QString senderName(const std::optional<User> &from, const QString &fallback);

struct Chat
{
    qint64 id = 0;
    QString type;  // "private", "group", "supergroup" or "channel"
    std::optional<QString> title;
    std::optional<QString> username;
};

// A marked-up range of a text; type "bot_command" marks a /command.
// offset and length are in UTF-16 code units, like QString.
struct MessageEntity
{
    QString type;
    int offset = 0;
    int length = 0;
    QString url;  // "text_link" only
    QString language;  // "pre" only; empty for none

    friend bool operator==(const MessageEntity &, const MessageEntity &) = default;
};

struct PhotoSize
{
    QString fileId;
    QString fileUniqueId;
    int width = 0;
    int height = 0;
    std::optional<qint64> fileSize;
};

struct Document
{
    QString fileId;
    QString fileUniqueId;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<qint64> fileSize;
};

struct Audio
{
    QString fileId;
    QString fileUniqueId;
    int duration = 0;
    std::optional<QString> performer;
    std::optional<QString> title;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<qint64> fileSize;
};

struct Voice
{
    QString fileId;
    QString fileUniqueId;
    int duration = 0;
    std::optional<QString> mimeType;
    std::optional<qint64> fileSize;
};

// Where a forwarded message, or the message of an external reply, first came from. type is
// "user" (senderUser), "hidden_user" (senderUserName), "chat" (chat: the sender chat) or
// "channel" (chat: the channel); other types leave every member empty.
struct MessageOrigin
{
    QString type;
    std::optional<User> senderUser;
    std::optional<QString> senderUserName;
    std::optional<Chat> chat;
    std::optional<QString> authorSignature;
};

// How a prompt names an origin: the person's full name, the hidden user's name, or the chat's or
// channel's title (with the author's signature when there is one); `fallback` when none is known.
QString originName(const MessageOrigin &origin, const QString &fallback);

// The part of the replied-to message that the user selected to quote.
struct TextQuote
{
    QString text;
    int position = 0;
    bool isManual = false;
};

// A reply to a message of another chat (or of a forum's other topic).
struct ExternalReplyInfo
{
    std::optional<MessageOrigin> origin;
    std::optional<Chat> chat;
    std::optional<qint64> messageId;
};

struct Message
{
    qint64 messageId = 0;
    // Forum topic the message belongs to; answers go to the same topic.
    std::optional<qint64> messageThreadId;
    bool isTopicMessage = false;
    std::optional<User> from;
    // The chat the message was posted as (a channel, a group's anonymous admin), when not as `from`.
    std::optional<Chat> senderChat;
    std::optional<Chat> chat;
    qint64 date = 0;
    std::optional<QString> text;
    std::optional<QString> caption;
    QList<MessageEntity> entities;
    QList<MessageEntity> captionEntities;
    // Sizes of one photo in ascending order; the last is the largest.
    QList<PhotoSize> photo;
    std::optional<Document> document;
    std::optional<Audio> audio;
    std::optional<Voice> voice;
    // The kind of content the bot does not take ("sticker", "location", "video", ...), when the
    // message holds one; empty for text, media the bot takes and service messages.
    QString otherContent;
    std::optional<QString> mediaGroupId;
    std::optional<QString> businessConnectionId;
    // The message this one replies to (Telegram sends it without its own reply).
    std::shared_ptr<const Message> replyToMessage;
    // Set when the message was forwarded: whose words these are.
    std::optional<MessageOrigin> forwardOrigin;
    // The selected part of the replied-to message, when the user quoted one.
    std::optional<TextQuote> quote;
    // A reply to a message in another chat.
    std::optional<ExternalReplyInfo> externalReply;

    std::optional<qint64> chatId() const { return chat ? std::optional<qint64>(chat->id) : std::nullopt; }
    // The thread to answer in: only set for messages inside a forum topic.
    std::optional<qint64> replyThreadId() const { return isTopicMessage ? messageThreadId : std::nullopt; }
};

struct CallbackQuery
{
    QString id;
    std::optional<User> from;
    // The message that carried the button; absent for inline-mode messages.
    std::optional<Message> message;
    std::optional<QString> inlineMessageId;
    QString chatInstance;
    std::optional<QString> data;
};

// Which member of an Update carried the payload.
enum class UpdateKind {
    message,
    editedMessage,
    channelPost,
    editedChannelPost,
    businessMessage,
    editedBusinessMessage,
    callbackQuery,
    unknown,  // a kind this client does not read; skipped, but its id still advances the offset
};

struct Update
{
    qint64 updateId = 0;
    UpdateKind kind = UpdateKind::unknown;
    // Set for the message kinds (new or edited message, channel post, business message).
    std::optional<Message> message;
    // Set for UpdateKind::callbackQuery.
    std::optional<CallbackQuery> callbackQuery;

    bool isEdit() const
    {
        return kind == UpdateKind::editedMessage || kind == UpdateKind::editedChannelPost
            || kind == UpdateKind::editedBusinessMessage;
    }
};

// The answer of getFile. file_path is what the download needs.
struct File
{
    QString fileId;
    QString fileUniqueId;
    std::optional<qint64> fileSize;
    std::optional<QString> filePath;
};

// --- Things the bot sends ---

struct InlineKeyboardButton
{
    QString text;
    std::optional<QString> callbackData;  // at most 64 bytes
    std::optional<QString> url;
};

struct InlineKeyboardMarkup
{
    QList<QList<InlineKeyboardButton>> inlineKeyboard;  // rows of buttons
};

struct LinkPreviewOptions
{
    bool isDisabled = false;
};

struct BotCommand
{
    QString command;  // without the leading "/"
    QString description;
};

// The update kinds the bot asks getUpdates for.
QStringList defaultAllowedUpdates();

User userFromJson(const QJsonObject &object);
Chat chatFromJson(const QJsonObject &object);
Message messageFromJson(const QJsonObject &object);
CallbackQuery callbackQueryFromJson(const QJsonObject &object);
Update updateFromJson(const QJsonObject &object);
File fileFromJson(const QJsonObject &object);
QJsonObject toJson(const InlineKeyboardMarkup &markup);
QJsonObject toJson(const LinkPreviewOptions &options);
QJsonObject toJson(const MessageEntity &entity);
QJsonObject toJson(const BotCommand &command);

}  // namespace orva::telegram

Q_DECLARE_METATYPE(orva::telegram::Update)
