#include "telegram/bot_api_client.h"

#include "build_config.h"
#include "fake_bot_api.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using orva::test::FakeBotApi;
using orva::test::Fault;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(orva::core::ErrorKind)

namespace {

const QString kToken = QStringLiteral("123456:AAH-secret_TOKEN-value");

// Every text an Error carries, for the "token never leaks" checks.
QString allTexts(const Error &error)
{
    return error.message + QLatin1Char('\n') + error.remote.description;
}

// Sends one photo (for "sendPhoto") or one text to chat 42; whether it went out.
QCoro::Task<bool> sendOne(BotApiClient *bot, QString method, QString photoPath)
{
    if (method == QLatin1String("sendPhoto"))
        co_return (co_await bot->sendPhoto(42, photoPath)).ok();
    co_return (co_await bot->sendMessage(42, QStringLiteral("chunk 1"))).ok();
}

}  // namespace

class TestBotApiClient final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeBotApi> _api;
    // The clients' clock: flood waits pass only when a test walks it.
    std::shared_ptr<orva::test::ManualClock> _clock;

    // Unpaced: the outbox's pace has its own suite (test_outbox), and here it would hold calls
    // until the test walks the clock.
    std::unique_ptr<BotApiClient> client(ClientTimeouts timeouts = {}, const QString &token = kToken)
    {
        timeouts.outbox.pacing.reset();
        return std::make_unique<BotApiClient>(token, QUrl(_api->baseUrl()), timeouts, _clock);
    }

    // A flood wait has begun once its timer runs on the clock.
    bool floodWaiting() const { return _clock->activeTimers() == 1; }

private slots:
    void init()
    {
        _api = std::make_unique<FakeBotApi>();
        _api->addBot(kToken, QStringLiteral("orva_test_bot"), QStringLiteral("Orva"));
        _clock = std::make_shared<orva::test::ManualClock>();
    }
    void cleanup() { _api.reset(); }

    void baseUrlComesFromEnvironment()
    {
        qunsetenv("ORVA_TESK_TELEGRAM_API");
        QCOMPARE(BotApiClient::baseUrlFromEnvironment(), QUrl(QString::fromLatin1(orva::build::kTelegramApi)));
        qputenv("ORVA_TESK_TELEGRAM_API", _api->baseUrl().toUtf8());
        BotApiClient fromEnvironment(kToken);
        qunsetenv("ORVA_TESK_TELEGRAM_API");
        QCOMPARE(fromEnvironment.baseUrl(), QUrl(_api->baseUrl()));
        const auto me = QCoro::waitFor(fromEnvironment.getMe());
        QVERIFY(me.ok());
        QCOMPARE(me->username, std::optional<QString>(QStringLiteral("orva_test_bot")));
        QCOMPARE(me->id, 123456);
        QVERIFY(me->isBot);
    }

    void redactsPlainAndEncodedToken()
    {
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(kToken));
        QVERIFY(encoded != kToken);  // the colon is encoded
        const QString text = QStringLiteral("GET /bot%1/getMe and /bot%2/x").arg(kToken, encoded.toLower());
        const QString redacted = BotApiClient::redactToken(text, kToken);
        QVERIFY(!redacted.contains(QStringLiteral("secret"), Qt::CaseInsensitive));
        QCOMPARE(redacted, QStringLiteral("GET /bot<token>/getMe and /bot<token>/x"));
        QCOMPARE(BotApiClient::redactToken(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
    }

    void sendMessageCarriesEveryOption()
    {
        auto bot = client();
        SendMessageOptions options;
        options.messageThreadId = 77;
        options.parseMode = QStringLiteral("Markdown");
        options.linkPreviewOptions = LinkPreviewOptions{true};
        options.replyMarkup =
            InlineKeyboardMarkup{{{{QStringLiteral("🆕 New"), QStringLiteral("session:new"), std::nullopt}},
                                  {{QStringLiteral("Resume"), QStringLiteral("session:abc"), std::nullopt}}}};
        const auto sent = QCoro::waitFor(bot->sendMessage(42, QStringLiteral("*Hi* ✓"), options));
        QVERIFY2(sent.ok(), qPrintable(sent.ok() ? QString() : sent.error().message));
        QVERIFY(sent->messageId > 0);
        QCOMPARE(sent->chatId(), std::optional<qint64>(42));

        const auto call = _api->lastCall(QStringLiteral("sendMessage"));
        QCOMPARE(call.integer(QStringLiteral("chat_id")), 42);
        QCOMPARE(call.text(QStringLiteral("text")), QStringLiteral("*Hi* ✓"));
        QCOMPARE(call.text(QStringLiteral("parse_mode")), QStringLiteral("Markdown"));
        QCOMPARE(call.integer(QStringLiteral("message_thread_id")), 77);
        QVERIFY(call.object(QStringLiteral("link_preview_options")).value(QStringLiteral("is_disabled")).toBool());
        const QJsonArray rows =
            call.object(QStringLiteral("reply_markup")).value(QStringLiteral("inline_keyboard")).toArray();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].toArray()[0].toObject().value(QStringLiteral("callback_data")).toString(),
                 QStringLiteral("session:abc"));

        // Plain text sends no parse_mode and no thread.
        QVERIFY(QCoro::waitFor(bot->sendMessage(42, QStringLiteral("plain"))).ok());
        const auto plain = _api->lastCall(QStringLiteral("sendMessage"));
        QVERIFY(!plain.has(QStringLiteral("parse_mode")));
        QVERIFY(!plain.has(QStringLiteral("message_thread_id")));
        QVERIFY(!plain.has(QStringLiteral("reply_markup")));
    }

    void editDeleteActionCallbackCommands()
    {
        auto bot = client();
        const auto sent = QCoro::waitFor(bot->sendMessage(42, QStringLiteral("Thinking...")));
        QVERIFY(sent.ok());
        const auto edited = QCoro::waitFor(bot->editMessageText(42, sent->messageId, QStringLiteral("Reading files")));
        QVERIFY(edited.ok());
        QCOMPARE(edited->text, std::optional<QString>(QStringLiteral("Reading files")));
        QCOMPARE(_api->sentTexts(kToken, 42), QStringList{QStringLiteral("Reading files")});

        // An unchanged text is Telegram's 400, passed through with its description.
        const auto same = QCoro::waitFor(bot->editMessageText(42, sent->messageId, QStringLiteral("Reading files")));
        QVERIFY(!same.ok());
        QCOMPARE(same.error().kind, ErrorKind::api);
        QCOMPARE(same.error().remote.httpStatus, 400);
        QCOMPARE(same.error().remote.errorCode, 400);
        QVERIFY(same.error().remote.description.startsWith(QStringLiteral("Bad Request: message is not modified")));
        QVERIFY(same.error().message.startsWith(same.error().remote.description));

        QVERIFY(QCoro::waitFor(bot->deleteMessage(42, sent->messageId)).ok());
        QVERIFY(_api->sentMessages(kToken, 42).isEmpty());
        QCOMPARE(QCoro::waitFor(bot->deleteMessage(42, sent->messageId)).error().remote.description,
                 QStringLiteral("Bad Request: message to delete not found"));

        QVERIFY(QCoro::waitFor(bot->sendChatAction(42, QStringLiteral("typing"), 9)).ok());
        const auto action = _api->lastCall(QStringLiteral("sendChatAction"));
        QCOMPARE(action.text(QStringLiteral("action")), QStringLiteral("typing"));
        QCOMPARE(action.integer(QStringLiteral("message_thread_id")), 9);

        QVERIFY(
            QCoro::waitFor(bot->answerCallbackQuery(QStringLiteral("cbq-1"), QStringLiteral("Not authorized"))).ok());
        const auto answer = _api->lastCall(QStringLiteral("answerCallbackQuery"));
        QCOMPARE(answer.text(QStringLiteral("callback_query_id")), QStringLiteral("cbq-1"));
        QCOMPARE(answer.text(QStringLiteral("text")), QStringLiteral("Not authorized"));
        QVERIFY(QCoro::waitFor(bot->answerCallbackQuery(QStringLiteral("cbq-2"))).ok());
        QVERIFY(!_api->lastCall(QStringLiteral("answerCallbackQuery")).has(QStringLiteral("text")));

        const QList<BotCommand> commands{{QStringLiteral("status"), QStringLiteral("Show status")},
                                         {QStringLiteral("help"), QStringLiteral("Show help")}};
        QVERIFY(QCoro::waitFor(bot->setMyCommands(commands)).ok());
        QCOMPARE(_api->commands(kToken).size(), 2);
        QCOMPARE(_api->commands(kToken)[0].toObject().value(QStringLiteral("command")).toString(),
                 QStringLiteral("status"));
    }

    void sendPhotoUploadsTheFile()
    {
        orva::test::TempHome home;
        const QString path = home.filePath(QStringLiteral("shot.PNG"));
        QByteArray bytes(200 * 1024, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        QVERIFY(orva::test::writeFile(path, bytes));

        auto bot = client();
        SendPhotoOptions options;
        options.messageThreadId = 5;
        const auto sent = QCoro::waitFor(bot->sendPhoto(42, path, options));
        QVERIFY2(sent.ok(), qPrintable(sent.ok() ? QString() : sent.error().message));
        QVERIFY(!sent->photo.isEmpty());

        const auto call = _api->lastCall(QStringLiteral("sendPhoto"));
        QVERIFY(call.contentType.startsWith("multipart/form-data"));
        QCOMPARE(call.integer(QStringLiteral("chat_id")), 42);
        QCOMPARE(call.integer(QStringLiteral("message_thread_id")), 5);
        QVERIFY(!call.has(QStringLiteral("caption")));
        QCOMPARE(call.files.size(), 1);
        QCOMPARE(call.files[0].field, QStringLiteral("photo"));
        QCOMPARE(call.files[0].fileName, QStringLiteral("shot.PNG"));
        QCOMPARE(call.files[0].contentType, QStringLiteral("image/png"));
        QCOMPARE(call.files[0].data, bytes);

        // A missing file fails locally, without a request.
        const auto missing = QCoro::waitFor(bot->sendPhoto(42, home.filePath(QStringLiteral("none.png"))));
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().kind, ErrorKind::file);
        QCOMPARE(_api->callCount(QStringLiteral("sendPhoto")), 1);
    }

    void getFileAndDownload()
    {
        orva::test::TempHome home;
        QByteArray content;
        for (int i = 0; i < 300000; ++i)
            content.append(char('a' + i % 26));
        const QString fileId = _api->addFile(kToken, content, QStringLiteral("documents/report.pdf"));

        auto bot = client();
        const auto file = QCoro::waitFor(bot->getFile(fileId));
        QVERIFY(file.ok());
        QCOMPARE(file->filePath, std::optional<QString>(QStringLiteral("documents/report.pdf")));
        QCOMPARE(file->fileSize, std::optional<qint64>(content.size()));

        const QString target = home.filePath(QStringLiteral("report.pdf"));
        const auto downloaded = QCoro::waitFor(bot->downloadFile(*file->filePath, target));
        QVERIFY2(downloaded.ok(), qPrintable(downloaded.ok() ? QString() : downloaded.error().message));
        QCOMPARE(downloaded.value(), content.size());
        QCOMPARE(orva::test::readFile(target), content);
        QCOMPARE(_api->lastCall(FakeBotApi::kDownload).token, kToken);

        // A missing file is the HTTP status, and leaves nothing behind.
        const QString absent = home.filePath(QStringLiteral("absent.bin"));
        const auto notFound = QCoro::waitFor(bot->downloadFile(QStringLiteral("documents/none"), absent));
        QVERIFY(!notFound.ok());
        QCOMPARE(notFound.error().kind, ErrorKind::http);
        QCOMPARE(notFound.error().remote.httpStatus, 404);
        QVERIFY(!isTokenRejected(notFound.error()));
        QVERIFY(!QFile::exists(absent));

        // A connection cut mid-way leaves no partial file either.
        _api->injectFault(FakeBotApi::kDownload, Fault::dropped(-1));
        const QString broken = home.filePath(QStringLiteral("broken.pdf"));
        const auto dropped = QCoro::waitFor(bot->downloadFile(*file->filePath, broken));
        QVERIFY(!dropped.ok());
        QCOMPARE(dropped.error().kind, ErrorKind::network);
        QVERIFY(!QFile::exists(broken));
        QVERIFY(!allTexts(dropped.error()).contains(kToken));

        // Nothing is written through what is already at the path: a file, or a link to nowhere.
        const QString existing = home.filePath(QStringLiteral("existing.pdf"));
        QVERIFY(orva::test::writeFile(existing, "mine"));
        QVERIFY(!QCoro::waitFor(bot->downloadFile(*file->filePath, existing)).ok());
        QCOMPARE(orva::test::readFile(existing), QByteArray("mine"));
        const QString dangling = home.filePath(QStringLiteral("dangling.pdf"));
        const QString linkTarget = home.filePath(QStringLiteral("behind-the-link.pdf"));
        QVERIFY(QFile::link(linkTarget, dangling));
        const auto throughLink = QCoro::waitFor(bot->downloadFile(*file->filePath, dangling));
        QVERIFY(!throughLink.ok());
        QCOMPARE(throughLink.error().kind, ErrorKind::file);
        QVERIFY(!QFileInfo::exists(linkTarget));
        QVERIFY(QFileInfo(dangling).isSymLink());

        const auto unknown = QCoro::waitFor(bot->getFile(QStringLiteral("nope")));
        QCOMPARE(unknown.error().remote.description, QStringLiteral("Bad Request: invalid file_id"));
    }

    // Flood control is waited out and the same call sent again, so nothing is lost.
    void floodWaitIsRetried_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("sendMessage") << QStringLiteral("sendMessage");
        QTest::newRow("sendPhoto (multipart body rebuilt)") << QStringLiteral("sendPhoto");
    }
    void floodWaitIsRetried()
    {
        QFETCH(QString, method);
        orva::test::TempHome home;
        const QString path = home.filePath(QStringLiteral("a.jpg"));
        QVERIFY(orva::test::writeFile(path, "jpeg bytes"));

        _api->injectFault(method, Fault::floodWait(1));
        auto bot = client();
        QCoro::Task<bool> sending = sendOne(bot.get(), method, path);
        QTRY_VERIFY(floodWaiting());
        // The call goes again only once the whole second and the outbox's margin have passed.
        const int woken = _clock->timeoutsRun();
        _clock->advance(1499ms);
        QCOMPARE(_clock->timeoutsRun(), woken);
        QCOMPARE(_api->callCount(method), 1);
        _clock->advance(1ms);
        QVERIFY(QCoro::waitFor(std::move(sending)));
        const auto calls = _api->calls(method);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[1].params, calls[0].params);
        QCOMPARE(calls[1].files.size(), calls[0].files.size());
        if (method == QLatin1String("sendPhoto"))
            QCOMPARE(calls[1].files[0].data, QByteArray("jpeg bytes"));
        QCOMPARE(_api->sentMessages(kToken, 42).size(), 1);
    }

    // A call to no chat (a button's answer is worth nothing late) waits within the budget only.
    void floodWaitBeyondBudgetFails()
    {
        ClientTimeouts timeouts;
        timeouts.floodWaitBudget = 2s;
        auto bot = client(timeouts);
        const QString method = QStringLiteral("answerCallbackQuery");
        _api->injectFault(method, Fault::floodWait(1, -1));
        auto answering = bot->answerCallbackQuery(QStringLiteral("q1"));
        for (int wait = 1; wait <= 2; ++wait) {
            QTRY_VERIFY(floodWaiting());
            QCOMPARE(_api->callCount(method), wait);
            _clock->advance(1500ms);
        }
        const auto answered = QCoro::waitFor(std::move(answering));
        QVERIFY(!answered.ok());
        QCOMPARE(answered.error().kind, ErrorKind::api);
        QCOMPARE(answered.error().remote.errorCode, 429);
        QCOMPARE(answered.error().remote.retryAfter, std::optional<int>(1));
        QVERIFY(answered.error().message.contains(QStringLiteral("retry after 1 s")));
        // Two waits of 1 s fit the budget of 2 s; the third answer is given up on.
        QCOMPARE(_api->callCount(method), 3);
        QCOMPARE(_clock->activeTimers(), 0);

        // A single wait longer than the budget is not started at all.
        _api->clearFaults();
        _api->injectFault(method, Fault::floodWait(30));
        const auto tooLong = QCoro::waitFor(bot->answerCallbackQuery(QStringLiteral("q2")));
        // Waited out, the one-time fault would have given way to an answer.
        QVERIFY(!tooLong.ok());
        QCOMPARE(tooLong.error().remote.retryAfter, std::optional<int>(30));
        QCOMPARE(_api->callCount(method), 4);
    }

    void failuresAreClassifiedAndRedacted_data()
    {
        // 0 unknown token, 1 409, 2 ok:false echoing the token, 3 HTML 502, 4 garbage 200,
        // 5 dropped, 6 refused, 7 delay, 8 404
        QTest::addColumn<int>("fault");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unknown token") << 0 << ErrorKind::api << "Telegram rejected the bot token (401 Unauthorized)";
        QTest::newRow("not found") << 8 << ErrorKind::api << "Telegram rejected the bot token (404 Not Found)";
        QTest::newRow("conflict") << 1 << ErrorKind::api << "Another program is polling the same bot token";
        QTest::newRow("description echoing the URL")
            << 2 << ErrorKind::api << "Bad Request: wrong path /bot<token>/getMe";
        QTest::newRow("proxy error page") << 3 << ErrorKind::http << "Telegram answered HTTP 502 (getMe)";
        QTest::newRow("not JSON") << 4 << ErrorKind::invalidResponse << "Unreadable answer from Telegram (getMe)";
        QTest::newRow("dropped connection") << 5 << ErrorKind::network << "Network error:";
        QTest::newRow("connection refused") << 6 << ErrorKind::network << "Network error:";
        QTest::newRow("no answer in time") << 7 << ErrorKind::timeout << "No answer from Telegram within 0.3 s (getMe)";
    }
    void failuresAreClassifiedAndRedacted()
    {
        QFETCH(int, fault);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, expected);
        const QString method = QStringLiteral("getMe");
        QString token = kToken;
        switch (fault) {
        case 0:
            token = QStringLiteral("999:unknown-secret");
            break;
        case 1:
            _api->injectFault(method,
                              Fault::status(409, QStringLiteral("Conflict: terminated by other getUpdates request")));
            break;
        case 2:
            _api->injectFault(method,
                              Fault::status(400, QStringLiteral("Bad Request: wrong path /bot%1/getMe").arg(kToken)));
            break;
        case 3:
            _api->injectFault(method, Fault::raw("<html>Bad Gateway</html>", 502));
            break;
        case 4:
            _api->injectFault(method, Fault::raw("{not json", 200));
            break;
        case 5:
            _api->injectFault(method, Fault::dropped(-1));
            break;
        case 6:
            _api->shutDown();
            break;
        case 7:
            _api->injectFault(method, Fault::delayed(5s));
            break;
        case 8:
            _api->injectFault(method, Fault::status(404, QStringLiteral("Not Found")));
            break;
        }
        ClientTimeouts timeouts;
        timeouts.request = 300ms;
        auto bot = client(timeouts, token);
        const auto me = QCoro::waitFor(bot->getMe());
        QVERIFY(!me.ok());
        const Error &error = me.error();
        QCOMPARE(error.kind, kind);
        QVERIFY2(error.message.startsWith(expected), qPrintable(error.message));
        QVERIFY2(!allTexts(error).contains(token), qPrintable(allTexts(error)));
        QVERIFY(!allTexts(error).contains(QStringLiteral("secret")));
        QCOMPARE(isTokenRejected(error), fault == 0 || fault == 8);
        QCOMPARE(isConflict(error), fault == 1);
    }

    void getMeTimeLimitOverride()
    {
        auto bot = client();  // 30 s for ordinary calls
        _api->injectFault(QStringLiteral("getMe"), Fault::delayed(5s));
        const auto me = QCoro::waitFor(bot->getMe(200ms));
        // Under the ordinary 30 s limit the delayed answer would have arrived.
        QCOMPARE(me.error().kind, ErrorKind::timeout);
    }

    void pollingDeliversUpdatesInOrderAndAdvancesOffset()
    {
        auto bot = client();
        QSignalSpy started(bot.get(), &BotApiClient::pollingStarted);
        QSignalSpy received(bot.get(), &BotApiClient::updateReceived);
        QSignalSpy failed(bot.get(), &BotApiClient::pollingFailed);

        bot->startPolling();
        bot->startPolling();  // a second start changes nothing
        QVERIFY(bot->isPolling());
        QTRY_COMPARE(started.size(), 1);
        QCOMPARE(bot->me()->username, std::optional<QString>(QStringLiteral("orva_test_bot")));
        QTRY_COMPARE(_api->waitingPolls(), 1);

        // The poll really waits: the event loop keeps running meanwhile.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(10);
        QTRY_VERIFY(ticks >= 10);
        QCOMPARE(received.size(), 0);
        // A quick first poll shows the connection works; then the long poll waits.
        QCOMPARE(_api->callCount(QStringLiteral("getUpdates")), 2);
        QCOMPARE(_api->calls(QStringLiteral("getUpdates")).first().integer(QStringLiteral("timeout"), -1), 0);

        const auto poll = _api->lastCall(QStringLiteral("getUpdates"));
        QCOMPARE(poll.integer(QStringLiteral("timeout")), 50);
        QStringList allowed;
        for (const QJsonValue &kind : poll.array(QStringLiteral("allowed_updates")))
            allowed.append(kind.toString());
        QCOMPARE(allowed, defaultAllowedUpdates());
        QVERIFY(allowed.contains(QStringLiteral("callback_query")));
        // A bot connected to a Business account must never see the owner's chats with customers.
        QVERIFY(!allowed.contains(QStringLiteral("business_message")));
        QVERIFY(!allowed.contains(QStringLiteral("edited_business_message")));

        const QJsonObject first = _api->pushText(kToken, 42, 42, QStringLiteral("one"));
        _api->pushUpdate(kToken, QJsonObject{{QStringLiteral("poll"), QJsonObject{{QStringLiteral("id"), "p"}}}});
        _api->pushEditedText(kToken, first, QStringLiteral("one, edited"));
        _api->pushCallbackQuery(kToken, 42, first, QStringLiteral("session:new"));
        QTRY_COMPARE(received.size(), 3);  // the poll update is not read, but confirmed
        const auto updateAt = [&](int i) { return received[i][0].value<Update>(); };
        QCOMPARE(updateAt(0).message->text, std::optional<QString>(QStringLiteral("one")));
        QCOMPARE(updateAt(1).kind, UpdateKind::editedMessage);
        QCOMPARE(updateAt(2).callbackQuery->data, std::optional<QString>(QStringLiteral("session:new")));
        QVERIFY(updateAt(0).updateId < updateAt(1).updateId);

        QTRY_COMPARE(_api->waitingPolls(), 1);
        QCOMPARE(_api->lastCall(QStringLiteral("getUpdates")).integer(QStringLiteral("offset")),
                 updateAt(2).updateId + 1);
        QCOMPARE(bot->nextOffset(), updateAt(2).updateId + 1);
        QCOMPARE(_api->pendingUpdateCount(kToken), 0);
        QCOMPARE(failed.size(), 0);
    }

    void stopConfirmsHandedOutUpdates()
    {
        auto first = client();
        QSignalSpy received(first.get(), &BotApiClient::updateReceived);
        QSignalSpy failed(first.get(), &BotApiClient::pollingFailed);
        first->startPolling();
        _api->pushText(kToken, 42, 42, QStringLiteral("run this once"));
        QTRY_COMPARE(received.size(), 1);

        // Stop right after the batch, before the next poll could confirm it.
        QCoro::waitFor(first->stopPolling());
        QVERIFY(!first->isPolling());
        QCOMPARE(_api->pendingUpdateCount(kToken), 0);

        // A rebuilt client does not see the message again.
        auto second = client();
        QSignalSpy again(second.get(), &BotApiClient::updateReceived);
        second->startPolling();
        QTRY_COMPARE(_api->waitingPolls(), 1);
        QCOMPARE(again.size(), 0);
        QCOMPARE(failed.size(), 0);
    }

    void pollingFailures_data()
    {
        QTest::addColumn<int>("scenario");  // 0 bad token, 1 another poller, 2 stall, 3 server gone
        QTest::addColumn<QString>("expected");
        QTest::newRow("rejected token") << 0 << "Telegram rejected the bot token";
        QTest::newRow("another program polls") << 1 << "Another program is polling the same bot token";
        QTest::newRow("stalled connection") << 2 << "No answer from Telegram within 0.5 s (getUpdates)";
        QTest::newRow("server gone") << 3 << "Network error:";
    }
    void pollingFailures()
    {
        QFETCH(int, scenario);
        QFETCH(QString, expected);
        ClientTimeouts timeouts;
        timeouts.polling = 500ms;
        auto bot = client(timeouts, scenario == 0 ? QStringLiteral("1:revoked") : kToken);
        QSignalSpy failed(bot.get(), &BotApiClient::pollingFailed);
        bot->startPolling();
        if (scenario != 0)
            QTRY_COMPARE(_api->waitingPolls(), 1);
        std::unique_ptr<BotApiClient> other;
        if (scenario == 1) {
            other = client();
            other->startPolling();
        } else if (scenario == 3) {
            _api->shutDown();
        }
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(!bot->isPolling());
        const Error error = failed[0][0].value<Error>();
        QVERIFY2(error.message.startsWith(expected), qPrintable(error.message));
        QVERIFY(!error.message.contains(QStringLiteral("revoked")));
        QVERIFY(!error.message.contains(kToken));
        QTest::qWait(100);
        QCOMPARE(failed.size(), 1);
    }

    void destroyingTheClient()
    {
        // While polling: no signal, no crash.
        auto bot = client();
        QSignalSpy failed(bot.get(), &BotApiClient::pollingFailed);
        bot->startPolling();
        QTRY_COMPARE(_api->waitingPolls(), 1);
        bot.reset();
        QTRY_COMPARE(_api->waitingPolls(), 0);

        // A call already sent completes even when its client goes away meanwhile.
        auto sender = client();
        _api->injectFault(QStringLiteral("sendMessage"), Fault::delayed(200ms));
        auto task = sender->sendMessage(42, QStringLiteral("last chunk"));
        sender.reset();
        const auto sent = QCoro::waitFor(std::move(task));
        QVERIFY(sent.ok());
        QCOMPARE(_api->sentTexts(kToken, 42), QStringList{QStringLiteral("last chunk")});
    }
};

QTEST_GUILESS_MAIN(TestBotApiClient)
#include "test_bot_api_client.moc"
