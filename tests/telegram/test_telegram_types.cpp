#include "telegram/types.h"

#include <QJsonDocument>
#include <QtTest>

using namespace orva::telegram;

Q_DECLARE_METATYPE(orva::telegram::UpdateKind)

namespace {

QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

}  // namespace

class TestTelegramTypes final : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryFieldTheBotUses()
    {
        const Update update = updateFromJson(parse(R"({
            "update_id": 9007199254740993,
            "message": {
                "message_id": 17, "message_thread_id": 5, "is_topic_message": true, "date": 1700000000,
                "from": {"id": 42, "is_bot": false, "first_name": "Ada", "username": "ada"},
                "chat": {"id": -1001234567890123, "type": "supergroup", "title": "Dev"},
                "text": "/status@orva_bot now",
                "entities": [{"type": "bot_command", "offset": 0, "length": 16}],
                "caption": "a caption",
                "media_group_id": "album-1",
                "photo": [{"file_id": "s", "file_unique_id": "su", "width": 90, "height": 60},
                          {"file_id": "l", "file_unique_id": "lu", "width": 1280, "height": 960, "file_size": 1234}],
                "document": {"file_id": "d", "file_unique_id": "du", "file_name": "a.pdf", "mime_type": "application/pdf"},
                "audio": {"file_id": "a", "file_unique_id": "au", "duration": 3, "title": "Song"},
                "voice": {"file_id": "v", "file_unique_id": "vu", "duration": 2},
                "reply_to_message": {"message_id": 16, "chat": {"id": 1, "type": "private"},
                                     "from": {"id": 7, "is_bot": true, "first_name": "Bot"}, "text": "earlier"}
            }})"));

        QCOMPARE(update.updateId, Q_INT64_C(9007199254740993));  // beyond a double's exact range
        QCOMPARE(update.kind, UpdateKind::message);
        QVERIFY(!update.isEdit());
        QVERIFY(update.message);
        const Message &message = *update.message;
        QCOMPARE(message.messageId, 17);
        QCOMPARE(message.messageThreadId, std::optional<qint64>(5));
        QCOMPARE(message.replyThreadId(), std::optional<qint64>(5));
        QCOMPARE(message.chatId(), std::optional<qint64>(Q_INT64_C(-1001234567890123)));
        QCOMPARE(message.from->id, 42);
        QCOMPARE(message.from->username, std::optional<QString>(QStringLiteral("ada")));
        QCOMPARE(message.text, std::optional<QString>(QStringLiteral("/status@orva_bot now")));
        QCOMPARE(message.caption, std::optional<QString>(QStringLiteral("a caption")));
        QCOMPARE(message.entities.size(), 1);
        QCOMPARE(message.entities[0].type, QStringLiteral("bot_command"));
        QCOMPARE(message.entities[0].length, 16);
        QCOMPARE(message.mediaGroupId, std::optional<QString>(QStringLiteral("album-1")));
        QCOMPARE(message.photo.size(), 2);
        QCOMPARE(message.photo.last().fileId, QStringLiteral("l"));
        QCOMPARE(message.photo.last().fileSize, std::optional<qint64>(1234));
        QCOMPARE(message.document->fileName, std::optional<QString>(QStringLiteral("a.pdf")));
        QCOMPARE(message.document->mimeType, std::optional<QString>(QStringLiteral("application/pdf")));
        QCOMPARE(message.audio->title, std::optional<QString>(QStringLiteral("Song")));
        QVERIFY(!message.audio->fileName);
        QCOMPARE(message.voice->fileId, QStringLiteral("v"));
        QVERIFY(message.replyToMessage);
        QCOMPARE(message.replyToMessage->text, std::optional<QString>(QStringLiteral("earlier")));
        QVERIFY(message.replyToMessage->from->isBot);
    }

    // Whatever Telegram (or something in between) sends, parsing yields a value:
    // members of the wrong type read as absent.
    void wrongTypesReadAsAbsent()
    {
        const Update update = updateFromJson(parse(R"({
            "update_id": "12",
            "message": {
                "message_id": "17", "message_thread_id": 1.5, "is_topic_message": "yes",
                "from": [1, 2], "chat": "somewhere", "text": 5, "caption": null,
                "entities": {"type": "bot_command"}, "photo": "big",
                "document": "a.pdf", "audio": [], "media_group_id": 9,
                "reply_to_message": "no"
            }})"));
        QCOMPARE(update.updateId, 0);
        QCOMPARE(update.kind, UpdateKind::message);
        const Message &message = *update.message;
        QCOMPARE(message.messageId, 0);
        QVERIFY(!message.messageThreadId);
        QVERIFY(!message.isTopicMessage);
        QVERIFY(!message.from);
        QVERIFY(!message.chat);
        QVERIFY(!message.chatId());
        QVERIFY(!message.text);
        QVERIFY(!message.caption);
        QVERIFY(message.entities.isEmpty());
        QVERIFY(message.photo.isEmpty());
        QVERIFY(!message.document);
        QVERIFY(!message.audio);
        QVERIFY(!message.mediaGroupId);
        QVERIFY(!message.replyToMessage);

        // Array items of the wrong type are skipped, the rest kept.
        const Message mixed = messageFromJson(parse(R"({"photo": [3, {"file_id": "x"}, "y"]})"));
        QCOMPARE(mixed.photo.size(), 1);
        QCOMPARE(mixed.photo[0].fileId, QStringLiteral("x"));
    }

    void updateKinds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<UpdateKind>("kind");
        QTest::addColumn<bool>("isEdit");
        QTest::newRow("message") << "message" << UpdateKind::message << false;
        QTest::newRow("edited message") << "edited_message" << UpdateKind::editedMessage << true;
        QTest::newRow("channel post") << "channel_post" << UpdateKind::channelPost << false;
        QTest::newRow("edited channel post") << "edited_channel_post" << UpdateKind::editedChannelPost << true;
        QTest::newRow("business message") << "business_message" << UpdateKind::businessMessage << false;
        QTest::newRow("edited business message")
            << "edited_business_message" << UpdateKind::editedBusinessMessage << true;
        QTest::newRow("poll (not read)") << "poll" << UpdateKind::unknown << false;
        QTest::newRow("message not an object") << "message" << UpdateKind::unknown << false;
    }
    void updateKinds()
    {
        QFETCH(QString, key);
        QFETCH(UpdateKind, kind);
        QFETCH(bool, isEdit);
        const bool broken = QByteArray(QTest::currentDataTag()) == "message not an object";
        const QJsonValue payload =
            broken ? QJsonValue(QStringLiteral("text")) : QJsonValue(QJsonObject{{QStringLiteral("message_id"), 3}});
        const Update update = updateFromJson(QJsonObject{{QStringLiteral("update_id"), 7}, {key, payload}});
        QCOMPARE(update.updateId, 7);
        QCOMPARE(update.kind, kind);
        QCOMPARE(update.isEdit(), isEdit);
        QCOMPARE(bool(update.message), kind != UpdateKind::unknown);
    }

    void callbackQuery()
    {
        const Update update = updateFromJson(parse(R"({"update_id": 3, "callback_query": {
            "id": "cb1", "chat_instance": "ci", "data": "session:new",
            "from": {"id": 42, "is_bot": false, "first_name": "Ada"},
            "message": {"message_id": 9, "chat": {"id": 42, "type": "private"}, "text": "Pick one"}}})"));
        QCOMPARE(update.kind, UpdateKind::callbackQuery);
        QVERIFY(!update.message);
        const CallbackQuery &query = *update.callbackQuery;
        QCOMPARE(query.id, QStringLiteral("cb1"));
        QCOMPARE(query.data, std::optional<QString>(QStringLiteral("session:new")));
        QCOMPARE(query.from->id, 42);
        QCOMPARE(query.message->chatId(), std::optional<qint64>(42));

        const CallbackQuery bare = callbackQueryFromJson(parse(R"({"id": "cb2"})"));
        QVERIFY(!bare.data);
        QVERIFY(!bare.from);
        QVERIFY(!bare.message);
    }

    void topicThreadOnlyForTopicMessages()
    {
        // Replies in ordinary groups carry a message_thread_id too; answering "in" it
        // would fail there, so only forum-topic messages name a thread to answer in.
        const Message reply = messageFromJson(parse(R"({"message_thread_id": 4})"));
        QCOMPARE(reply.messageThreadId, std::optional<qint64>(4));
        QVERIFY(!reply.replyThreadId());
    }

    // Whose words a forwarded message holds, by every origin type, and the quote and the external
    // reply that come with a reply.
    void origins_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QString>("name");
        QTest::newRow("user") << QByteArray(
            R"({"type": "user", "sender_user": {"id": 7, "first_name": "Ann", "last_name": "Lee"}})")
                              << QStringLiteral("Ann Lee");
        QTest::newRow("user with a user name only")
            << QByteArray(R"({"type": "user", "sender_user": {"id": 7, "first_name": " ", "username": "ann"}})")
            << QStringLiteral("@ann");
        QTest::newRow("hidden user") << QByteArray(R"({"type": "hidden_user", "sender_user_name": "Bob"})")
                                     << QStringLiteral("Bob");
        QTest::newRow("chat") << QByteArray(
            R"({"type": "chat", "sender_chat": {"id": -5, "type": "group", "title": "Team"}})")
                              << QStringLiteral("Team");
        QTest::newRow("channel with a signature") << QByteArray(
            R"({"type": "channel", "chat": {"id": -9, "type": "channel", "title": "News"}, "message_id": 3, "author_signature": "Eve"})")
                                                  << QStringLiteral("News (Eve)");
        QTest::newRow("unknown type") << QByteArray(R"({"type": "future"})") << QStringLiteral("?");
        QTest::newRow("wrong member types")
            << QByteArray(R"({"type": "user", "sender_user": "x"})") << QStringLiteral("?");
    }

    void origins()
    {
        QFETCH(QByteArray, origin);
        QFETCH(QString, name);
        const QByteArray json = QByteArray(R"({"text": "hi", "forward_origin": )") + origin
            + R"(, "external_reply": {"origin": )" + origin
            + R"(, "message_id": 4}, "quote": {"text": "part", "position": 2, "is_manual": true}})";
        const QJsonObject object = parse(json.constData());
        const Message message = messageFromJson(object);
        QVERIFY(message.forwardOrigin);
        QCOMPARE(originName(*message.forwardOrigin, QStringLiteral("?")), name);
        QVERIFY(message.externalReply && message.externalReply->origin);
        QCOMPARE(originName(*message.externalReply->origin, QStringLiteral("?")), name);
        QCOMPARE(message.externalReply->messageId, std::optional<qint64>(4));
        QVERIFY(message.quote);
        QCOMPARE(message.quote->text, QStringLiteral("part"));
        QCOMPARE(message.quote->position, 2);
        QVERIFY(message.quote->isManual);
    }

    void keyboardJson()
    {
        InlineKeyboardMarkup markup;
        markup.inlineKeyboard = {{{QStringLiteral("New session"), QStringLiteral("session:new"), std::nullopt}},
                                 {{QStringLiteral("Docs"), std::nullopt, QStringLiteral("https://example.org")}}};
        const QByteArray expected = R"({"inline_keyboard":[[{"callback_data":"session:new","text":"New session"}],)"
                                    R"([{"text":"Docs","url":"https://example.org"}]]})";
        QCOMPARE(QJsonDocument(toJson(markup)).toJson(QJsonDocument::Compact), expected);
    }
};

QTEST_GUILESS_MAIN(TestTelegramTypes)
#include "test_telegram_types.moc"
