// The fake Bot API is what every bot test stands on, so the parts of it that the
// client tests do not reach (other body encodings, offsets, limits, media pushes)
// are checked here with a plain QNetworkAccessManager.
#include "fake_bot_api.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

using orva::test::FakeBotApi;
using orva::test::Fault;
using namespace std::chrono_literals;

namespace {

const QString kFakeToken = QStringLiteral("42:fake-token");

struct Answer
{
    int status = 0;
    QJsonObject body;
    QByteArray raw;
};

QCoro::Task<Answer> exchange(QNetworkAccessManager &nam, QNetworkRequest request, QByteArray verb, QByteArray body)
{
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, verb, body));
    co_await reply.get();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.raw = reply->readAll();
    answer.body = QJsonDocument::fromJson(answer.raw).object();
    co_return answer;
}

}  // namespace

class TestFakeBotApi final : public QObject
{
    Q_OBJECT

private:
    FakeBotApi _api;
    QNetworkAccessManager _nam;

    QNetworkRequest request(const QString &method, const QString &query = {}) const
    {
        QUrl url(_api.baseUrl() + QStringLiteral("/bot") + kFakeToken + QLatin1Char('/') + method);
        if (!query.isEmpty())
            url.setQuery(query);
        return QNetworkRequest(url);
    }

    Answer call(const QString &method, const QJsonObject &params)
    {
        QNetworkRequest r = request(method);
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        return QCoro::waitFor(exchange(_nam, r, "POST", QJsonDocument(params).toJson()));
    }

private slots:
    void initTestCase() { _api.addBot(kFakeToken, QStringLiteral("fake_bot")); }
    void init()
    {
        _api.clearCalls();
        _api.clearFaults();
    }

    // Telegram refuses empty texts and texts over 4096 UTF-16 units, new or edited.
    void refusesTextsTelegramRefuses()
    {
        const QString emoji = QStringLiteral("😀");  // two UTF-16 units
        QString full;
        for (int i = 0; i < 2048; ++i)
            full += emoji;
        const Answer fits = call("sendMessage", {{"chat_id", 7}, {"text", full}});
        QCOMPARE(fits.status, 200);
        const qint64 id = fits.body.value("result").toObject().value("message_id").toInteger();

        struct Case
        {
            const char *method;
            QString text;
            QString description;
        };
        const QList<Case> refused{
            {"sendMessage", full + "x", "Bad Request: message is too long"},
            {"sendMessage", QString(), "Bad Request: message text is empty"},
            {"sendMessage", QStringLiteral(" \n "), "Bad Request: message text is empty"},
            {"editMessageText", full + "x", "Bad Request: message is too long"},
            {"editMessageText", QString(), "Bad Request: message text is empty"},
        };
        for (const Case &c : refused) {
            const Answer answer = call(c.method, {{"chat_id", 7}, {"message_id", id}, {"text", c.text}});
            QCOMPARE(answer.status, 400);
            QCOMPARE(answer.body.value("description").toString(), c.description);
        }
    }

    void acceptsEveryBodyEncoding()
    {
        QNetworkRequest form = request(QStringLiteral("sendMessage"));
        form.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        const Answer formAnswer = QCoro::waitFor(exchange(
            _nam, form, "POST", "chat_id=7&text=hello+world%21&reply_markup=%7B%22inline_keyboard%22%3A%5B%5D%7D"));
        QCOMPARE(formAnswer.status, 200);
        QCOMPARE(formAnswer.body.value(QStringLiteral("result")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("hello world!"));
        const auto formCall = _api.lastCall(QStringLiteral("sendMessage"));
        QCOMPARE(formCall.integer(QStringLiteral("chat_id")), 7);
        QVERIFY(formCall.object(QStringLiteral("reply_markup")).contains(QStringLiteral("inline_keyboard")));

        const Answer query = QCoro::waitFor(exchange(
            _nam, request(QStringLiteral("sendChatAction"), QStringLiteral("chat_id=7&action=typing")), "GET", {}));
        QCOMPARE(query.status, 200);
        QCOMPARE(_api.lastCall(QStringLiteral("sendChatAction")).text(QStringLiteral("action")),
                 QStringLiteral("typing"));

        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart chat;
        chat.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"chat_id\""));
        chat.setBody("7");
        QHttpPart photo;
        photo.setHeader(QNetworkRequest::ContentDispositionHeader,
                        QStringLiteral("form-data; name=\"photo\"; filename=\"a b.jpg\""));
        photo.setBody(QByteArray("\r\n--not-the-boundary\r\n\0binary", 29));
        multipart->append(chat);
        multipart->append(photo);
        std::unique_ptr<QNetworkReply> reply(_nam.post(request(QStringLiteral("sendPhoto")), multipart));
        multipart->setParent(reply.get());
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const auto upload = _api.lastCall(QStringLiteral("sendPhoto"));
        QCOMPARE(upload.integer(QStringLiteral("chat_id")), 7);
        QCOMPARE(upload.files.size(), 1);
        QCOMPARE(upload.files[0].fileName, QStringLiteral("a b.jpg"));
        QCOMPARE(upload.files[0].data, QByteArray("\r\n--not-the-boundary\r\n\0binary", 29));

        const auto all = _api.calls();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].sequence, 1);
        QCOMPARE(all[2].method, QStringLiteral("sendPhoto"));
    }

    void getUpdatesHonoursOffsetLimitAndKinds()
    {
        const QJsonObject text = _api.pushText(kFakeToken, 5, 5, QStringLiteral("/start now"));
        QCOMPARE(text.value(QStringLiteral("entities")).toArray()[0].toObject().value(QStringLiteral("length")).toInt(),
                 6);
        _api.pushPhoto(kFakeToken, 5, 5, "photo bytes", QStringLiteral("look"), QStringLiteral("album"));
        _api.pushCallbackQuery(kFakeToken, 5, text, QStringLiteral("session:new"));
        QCOMPARE(_api.pendingUpdateCount(kFakeToken), 3);

        Answer answer =
            call(QStringLiteral("getUpdates"), {{QStringLiteral("limit"), 2}, {QStringLiteral("timeout"), 0}});
        QJsonArray updates = answer.body.value(QStringLiteral("result")).toArray();
        QCOMPARE(updates.size(), 2);
        const qint64 second = updates[1].toObject().value(QStringLiteral("update_id")).toInteger();
        const QJsonObject photo = updates[1].toObject().value(QStringLiteral("message")).toObject();
        QCOMPARE(photo.value(QStringLiteral("media_group_id")).toString(), QStringLiteral("album"));
        QCOMPARE(photo.value(QStringLiteral("photo")).toArray().size(), 3);

        // Only callback queries asked for; the offset confirms the first two.
        answer = call(QStringLiteral("getUpdates"),
                      {{QStringLiteral("offset"), second + 1},
                       {QStringLiteral("allowed_updates"), QJsonArray{QStringLiteral("callback_query")}}});
        updates = answer.body.value(QStringLiteral("result")).toArray();
        QCOMPARE(updates.size(), 1);
        QVERIFY(updates[0].toObject().contains(QStringLiteral("callback_query")));
        QCOMPARE(_api.pendingUpdateCount(kFakeToken), 1);

        // The photo's largest size downloads with the pushed bytes.
        const QString fileId = photo.value(QStringLiteral("photo"))
                                   .toArray()
                                   .last()
                                   .toObject()
                                   .value(QStringLiteral("file_id"))
                                   .toString();
        answer = call(QStringLiteral("getFile"), {{QStringLiteral("file_id"), fileId}});
        const QString path =
            answer.body.value(QStringLiteral("result")).toObject().value(QStringLiteral("file_path")).toString();
        const Answer download = QCoro::waitFor(exchange(
            _nam,
            QNetworkRequest(QUrl(_api.baseUrl() + QStringLiteral("/file/bot") + kFakeToken + QLatin1Char('/') + path)),
            "GET", {}));
        QCOMPARE(download.status, 200);
        QCOMPARE(download.raw, QByteArray("photo bytes"));
    }

    void longPollAnswersWhenAnUpdateArrives()
    {
        _api.pushText(kFakeToken, 5, 5, QStringLiteral("drain"));
        Answer drained = call(QStringLiteral("getUpdates"), {{QStringLiteral("timeout"), 0}});
        const qint64 offset = drained.body.value(QStringLiteral("result"))
                                  .toArray()
                                  .last()
                                  .toObject()
                                  .value(QStringLiteral("update_id"))
                                  .toInteger()
            + 1;

        QNetworkRequest poll = request(QStringLiteral("getUpdates"));
        poll.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        auto task = exchange(
            _nam, poll, "POST",
            QJsonDocument(QJsonObject{{QStringLiteral("offset"), offset}, {QStringLiteral("timeout"), 30}}).toJson());
        QTRY_COMPARE(_api.waitingPolls(), 1);
        _api.pushText(kFakeToken, 5, 5, QStringLiteral("wake up"));
        // Had the poll run out its 30 s instead, it would answer with no update.
        const Answer answer = QCoro::waitFor(std::move(task));
        const QJsonArray updates = answer.body.value(QStringLiteral("result")).toArray();
        QCOMPARE(updates.size(), 1);
        QCOMPARE(
            updates[0].toObject().value(QStringLiteral("message")).toObject().value(QStringLiteral("text")).toString(),
            QStringLiteral("wake up"));

        // With nothing queued, a capped poll comes back empty.
        _api.setLongPollCap(200ms);
        const Answer empty = call(QStringLiteral("getUpdates"),
                                  {{QStringLiteral("offset"), offset + 1}, {QStringLiteral("timeout"), 30}});
        QVERIFY(empty.body.value(QStringLiteral("ok")).toBool());
        QVERIFY(empty.body.value(QStringLiteral("result")).toArray().isEmpty());
    }

    void faultsApplyInOrderThenNormalAnswers()
    {
        _api.injectFault(QStringLiteral("getMe"), Fault::status(500, QStringLiteral("Internal Server Error")));
        _api.injectFault(QStringLiteral("getMe"), Fault::floodWait(3));
        QCOMPARE(call(QStringLiteral("getMe"), {}).status, 500);
        const Answer flood = call(QStringLiteral("getMe"), {});
        QCOMPARE(flood.status, 429);
        QCOMPARE(flood.body.value(QStringLiteral("parameters")).toObject().value(QStringLiteral("retry_after")).toInt(),
                 3);
        const Answer normal = call(QStringLiteral("getMe"), {});
        QCOMPARE(normal.body.value(QStringLiteral("result")).toObject().value(QStringLiteral("username")).toString(),
                 QStringLiteral("fake_bot"));
        QCOMPARE(_api.callCount(QStringLiteral("getMe")), 3);
        QVERIFY(_api.waitForCall(QStringLiteral("getMe"), 3, 10ms));
        QVERIFY(!_api.waitForCall(QStringLiteral("getMe"), 4, 50ms));
    }

    // A held call is recorded on arrival and answered, as usual, only when the test releases it;
    // callAnswered tells when each answer went.
    void heldCallsWaitForTheirRelease()
    {
        _api.injectFault(QStringLiteral("sendMessage"), Fault::heldBack());
        QStringList answered;
        QObject watch;
        connect(&_api, &FakeBotApi::callAnswered, &watch,
                [&](const orva::test::RecordedCall &c) { answered << c.text(QStringLiteral("text")); });
        QNetworkRequest r = request(QStringLiteral("sendMessage"));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject first{{QStringLiteral("chat_id"), 77}, {QStringLiteral("text"), QStringLiteral("held")}};
        QCoro::Task<Answer> held = exchange(_nam, r, "POST", QJsonDocument(first).toJson());
        QVERIFY(_api.waitForCall(QStringLiteral("sendMessage")));
        QCOMPARE(_api.heldCount(), 1);

        // Later calls pass it.
        const Answer next = call(QStringLiteral("sendMessage"),
                                 {{QStringLiteral("chat_id"), 77}, {QStringLiteral("text"), QStringLiteral("next")}});
        QVERIFY(next.body.value(QStringLiteral("ok")).toBool());
        QCOMPARE(answered, QStringList{QStringLiteral("next")});

        _api.releaseHeld();
        const Answer late = QCoro::waitFor(std::move(held));
        QVERIFY(late.body.value(QStringLiteral("ok")).toBool());
        QCOMPARE(answered, (QStringList{QStringLiteral("next"), QStringLiteral("held")}));
        QCOMPARE(_api.heldCount(), 0);
        QCOMPARE(_api.sentTexts(kFakeToken, 77), (QStringList{QStringLiteral("next"), QStringLiteral("held")}));
    }
};

QTEST_GUILESS_MAIN(TestFakeBotApi)
#include "test_fake_bot_api.moc"
