#include "telegram/types.h"

#include <QJsonArray>
#include <QJsonValue>

namespace orva::telegram {

namespace {

// Each reader yields the member only when it has the expected JSON type.

std::optional<QString> optString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString string(const QJsonObject &object, QLatin1StringView key)
{
    return optString(object, key).value_or(QString());
}

// Telegram ids go beyond 32 bits; a JSON number holding a fraction is not an id.
std::optional<qint64> optInteger(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const qint64 integer = value.toInteger(std::numeric_limits<qint64>::min());
    if (integer == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return integer;
}

qint64 integer(const QJsonObject &object, QLatin1StringView key)
{
    return optInteger(object, key).value_or(0);
}

bool boolean(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

std::optional<QJsonObject> optObject(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

template <typename T, typename Parse> QList<T> objectList(const QJsonObject &object, QLatin1StringView key, Parse parse)
{
    QList<T> list;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return list;
    for (const QJsonValue &item : value.toArray()) {
        if (item.isObject())
            list.append(parse(item.toObject()));
    }
    return list;
}

MessageEntity entityFromJson(const QJsonObject &object)
{
    return {string(object, QLatin1StringView("type")), int(integer(object, QLatin1StringView("offset"))),
            int(integer(object, QLatin1StringView("length"))), string(object, QLatin1StringView("url")),
            string(object, QLatin1StringView("language"))};
}

PhotoSize photoSizeFromJson(const QJsonObject &object)
{
    return {string(object, QLatin1StringView("file_id")), string(object, QLatin1StringView("file_unique_id")),
            int(integer(object, QLatin1StringView("width"))), int(integer(object, QLatin1StringView("height"))),
            optInteger(object, QLatin1StringView("file_size"))};
}

Document documentFromJson(const QJsonObject &object)
{
    return {string(object, QLatin1StringView("file_id")), string(object, QLatin1StringView("file_unique_id")),
            optString(object, QLatin1StringView("file_name")), optString(object, QLatin1StringView("mime_type")),
            optInteger(object, QLatin1StringView("file_size"))};
}

Audio audioFromJson(const QJsonObject &object)
{
    return {string(object, QLatin1StringView("file_id")),        string(object, QLatin1StringView("file_unique_id")),
            int(integer(object, QLatin1StringView("duration"))), optString(object, QLatin1StringView("performer")),
            optString(object, QLatin1StringView("title")),       optString(object, QLatin1StringView("file_name")),
            optString(object, QLatin1StringView("mime_type")),   optInteger(object, QLatin1StringView("file_size"))};
}

Voice voiceFromJson(const QJsonObject &object)
{
    return {string(object, QLatin1StringView("file_id")), string(object, QLatin1StringView("file_unique_id")),
            int(integer(object, QLatin1StringView("duration"))), optString(object, QLatin1StringView("mime_type")),
            optInteger(object, QLatin1StringView("file_size"))};
}

MessageOrigin originFromJson(const QJsonObject &object)
{
    MessageOrigin origin;
    origin.type = string(object, QLatin1StringView("type"));
    if (origin.type == u"user") {
        if (auto user = optObject(object, QLatin1StringView("sender_user")))
            origin.senderUser = userFromJson(*user);
    } else if (origin.type == u"hidden_user") {
        origin.senderUserName = optString(object, QLatin1StringView("sender_user_name"));
    } else if (origin.type == u"chat") {
        if (auto chat = optObject(object, QLatin1StringView("sender_chat")))
            origin.chat = chatFromJson(*chat);
        origin.authorSignature = optString(object, QLatin1StringView("author_signature"));
    } else if (origin.type == u"channel") {
        if (auto chat = optObject(object, QLatin1StringView("chat")))
            origin.chat = chatFromJson(*chat);
        origin.authorSignature = optString(object, QLatin1StringView("author_signature"));
    }
    return origin;
}

// Telegram nests at most one level of reply, but a hostile or broken server could
// nest deeper; the depth cap keeps parsing bounded.
Message messageFromJson(const QJsonObject &object, int depth)
{
    Message message;
    message.messageId = integer(object, QLatin1StringView("message_id"));
    message.messageThreadId = optInteger(object, QLatin1StringView("message_thread_id"));
    message.isTopicMessage = boolean(object, QLatin1StringView("is_topic_message"));
    if (auto from = optObject(object, QLatin1StringView("from")))
        message.from = userFromJson(*from);
    if (auto senderChat = optObject(object, QLatin1StringView("sender_chat")))
        message.senderChat = chatFromJson(*senderChat);
    if (auto chat = optObject(object, QLatin1StringView("chat")))
        message.chat = chatFromJson(*chat);
    message.date = integer(object, QLatin1StringView("date"));
    message.text = optString(object, QLatin1StringView("text"));
    message.caption = optString(object, QLatin1StringView("caption"));
    message.entities = objectList<MessageEntity>(object, QLatin1StringView("entities"), entityFromJson);
    message.captionEntities = objectList<MessageEntity>(object, QLatin1StringView("caption_entities"), entityFromJson);
    message.photo = objectList<PhotoSize>(object, QLatin1StringView("photo"), photoSizeFromJson);
    if (auto document = optObject(object, QLatin1StringView("document")))
        message.document = documentFromJson(*document);
    if (auto audio = optObject(object, QLatin1StringView("audio")))
        message.audio = audioFromJson(*audio);
    if (auto voice = optObject(object, QLatin1StringView("voice")))
        message.voice = voiceFromJson(*voice);
    static constexpr const char *kOtherContent[] = {"sticker", "location",   "venue",     "contact", "poll", "dice",
                                                    "video",   "video_note", "animation", "story",   "game"};
    for (const char *kind : kOtherContent) {
        if (object.contains(QLatin1StringView(kind))) {
            message.otherContent = QString::fromLatin1(kind);
            break;
        }
    }
    message.mediaGroupId = optString(object, QLatin1StringView("media_group_id"));
    message.businessConnectionId = optString(object, QLatin1StringView("business_connection_id"));
    if (auto origin = optObject(object, QLatin1StringView("forward_origin")))
        message.forwardOrigin = originFromJson(*origin);
    if (auto quote = optObject(object, QLatin1StringView("quote"))) {
        message.quote =
            TextQuote{string(*quote, QLatin1StringView("text")), int(integer(*quote, QLatin1StringView("position"))),
                      boolean(*quote, QLatin1StringView("is_manual"))};
    }
    if (auto external = optObject(object, QLatin1StringView("external_reply"))) {
        ExternalReplyInfo info;
        if (auto origin = optObject(*external, QLatin1StringView("origin")))
            info.origin = originFromJson(*origin);
        if (auto chat = optObject(*external, QLatin1StringView("chat")))
            info.chat = chatFromJson(*chat);
        info.messageId = optInteger(*external, QLatin1StringView("message_id"));
        message.externalReply = std::move(info);
    }
    if (depth < 4) {
        if (auto reply = optObject(object, QLatin1StringView("reply_to_message")))
            message.replyToMessage = std::make_shared<const Message>(messageFromJson(*reply, depth + 1));
    }
    return message;
}

QJsonObject buttonToJson(const InlineKeyboardButton &button)
{
    QJsonObject object{{QStringLiteral("text"), button.text}};
    if (button.callbackData)
        object.insert(QStringLiteral("callback_data"), *button.callbackData);
    if (button.url)
        object.insert(QStringLiteral("url"), *button.url);
    return object;
}

}  // namespace

QStringList defaultAllowedUpdates()
{
    // No business_message kinds: those are the chats of a Telegram Business account's owner with
    // customers, never prompts for this bot.
    return {QStringLiteral("message"), QStringLiteral("edited_message"), QStringLiteral("channel_post"),
            QStringLiteral("edited_channel_post"), QStringLiteral("callback_query")};
}

User userFromJson(const QJsonObject &object)
{
    return {integer(object, QLatin1StringView("id")), boolean(object, QLatin1StringView("is_bot")),
            string(object, QLatin1StringView("first_name")), optString(object, QLatin1StringView("last_name")),
            optString(object, QLatin1StringView("username"))};
}

Chat chatFromJson(const QJsonObject &object)
{
    return {integer(object, QLatin1StringView("id")), string(object, QLatin1StringView("type")),
            optString(object, QLatin1StringView("title")), optString(object, QLatin1StringView("username"))};
}

Message messageFromJson(const QJsonObject &object)
{
    return messageFromJson(object, 0);
}

CallbackQuery callbackQueryFromJson(const QJsonObject &object)
{
    CallbackQuery query;
    query.id = string(object, QLatin1StringView("id"));
    if (auto from = optObject(object, QLatin1StringView("from")))
        query.from = userFromJson(*from);
    if (auto message = optObject(object, QLatin1StringView("message")))
        query.message = messageFromJson(*message);
    query.inlineMessageId = optString(object, QLatin1StringView("inline_message_id"));
    query.chatInstance = string(object, QLatin1StringView("chat_instance"));
    query.data = optString(object, QLatin1StringView("data"));
    return query;
}

Update updateFromJson(const QJsonObject &object)
{
    static const std::pair<QLatin1StringView, UpdateKind> kMessageKinds[] = {
        {QLatin1StringView("message"), UpdateKind::message},
        {QLatin1StringView("edited_message"), UpdateKind::editedMessage},
        {QLatin1StringView("channel_post"), UpdateKind::channelPost},
        {QLatin1StringView("edited_channel_post"), UpdateKind::editedChannelPost},
        {QLatin1StringView("business_message"), UpdateKind::businessMessage},
        {QLatin1StringView("edited_business_message"), UpdateKind::editedBusinessMessage},
    };

    Update update;
    update.updateId = integer(object, QLatin1StringView("update_id"));
    for (const auto &[key, kind] : kMessageKinds) {
        if (auto message = optObject(object, key)) {
            update.kind = kind;
            update.message = messageFromJson(*message);
            return update;
        }
    }
    if (auto query = optObject(object, QLatin1StringView("callback_query"))) {
        update.kind = UpdateKind::callbackQuery;
        update.callbackQuery = callbackQueryFromJson(*query);
    }
    return update;
}

File fileFromJson(const QJsonObject &object)
{
    return {string(object, QLatin1StringView("file_id")), string(object, QLatin1StringView("file_unique_id")),
            optInteger(object, QLatin1StringView("file_size")), optString(object, QLatin1StringView("file_path"))};
}

QJsonObject toJson(const InlineKeyboardMarkup &markup)
{
    QJsonArray rows;
    for (const auto &row : markup.inlineKeyboard) {
        QJsonArray buttons;
        for (const auto &button : row)
            buttons.append(buttonToJson(button));
        rows.append(buttons);
    }
    return {{QStringLiteral("inline_keyboard"), rows}};
}

QJsonObject toJson(const LinkPreviewOptions &options)
{
    return {{QStringLiteral("is_disabled"), options.isDisabled}};
}

QJsonObject toJson(const MessageEntity &entity)
{
    QJsonObject object{{QStringLiteral("type"), entity.type},
                       {QStringLiteral("offset"), entity.offset},
                       {QStringLiteral("length"), entity.length}};
    if (!entity.url.isEmpty())
        object.insert(QStringLiteral("url"), entity.url);
    if (!entity.language.isEmpty())
        object.insert(QStringLiteral("language"), entity.language);
    return object;
}

QJsonObject toJson(const BotCommand &command)
{
    return {{QStringLiteral("command"), command.command}, {QStringLiteral("description"), command.description}};
}

QString originName(const MessageOrigin &origin, const QString &fallback)
{
    QString name;
    if (origin.senderUser) {
        name = origin.senderUser->firstName;
        if (origin.senderUser->lastName && !origin.senderUser->lastName->isEmpty())
            name += QLatin1Char(' ') + *origin.senderUser->lastName;
        if (name.trimmed().isEmpty() && origin.senderUser->username)
            name = QLatin1Char('@') + *origin.senderUser->username;
    } else if (origin.senderUserName) {
        name = *origin.senderUserName;
    } else if (origin.chat) {
        name =
            origin.chat->title.value_or(origin.chat->username ? QLatin1Char('@') + *origin.chat->username : QString());
        if (!name.isEmpty() && origin.authorSignature && !origin.authorSignature->isEmpty())
            name += QStringLiteral(" (") + *origin.authorSignature + QLatin1Char(')');
    }
    name = name.trimmed();
    return name.isEmpty() ? fallback : name;
}

QString senderName(const std::optional<User> &from, const QString &fallback)
{
    if (from && from->username && !from->username->isEmpty())
        return *from->username;
    if (from && !from->firstName.isEmpty())
        return from->firstName;
    return fallback;
}

}  // namespace orva::telegram
