#include "telegram/telegram_validator.h"

#include "fake_bot_api.h"

#include <QCoroTask>
#include <QtTest>

using namespace orva::telegram;
using orva::test::FakeBotApi;
using orva::test::Fault;
using namespace std::chrono_literals;

namespace {

const QString kGood = QStringLiteral("4242:AAF-valid_token");

}  // namespace

class TestTelegramValidator final : public QObject
{
    Q_OBJECT

private slots:
    void userIds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("negative") << "-123" << false;
        QTest::newRow("blanks around") << " 123 " << false;
        QTest::newRow("letter inside") << "12a3" << false;
        QTest::newRow("trailing newline") << "123\n" << false;
        QTest::newRow("plus sign") << "+123" << false;
        QTest::newRow("non-ASCII digits") << QStringLiteral("١٢٣") << false;
        QTest::newRow("long run of digits") << "123456789012345678901234567890" << true;
        QTest::newRow("one digit") << "0" << true;
    }
    void userIds()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(TelegramValidator::isValidUserId(text), valid);
    }

    // scenario: the fake's set-up before the check.
    void tokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("requestSent");
        QTest::addColumn<QString>("error");  // empty: valid
        const QString format = TelegramValidator::kInvalidFormat;
        QTest::newRow("empty") << ""
                               << "" << false << TelegramValidator::kEmptyToken;
        QTest::newRow("no colon") << "4242AAF"
                                  << "" << false << format;
        QTest::newRow("two colons") << "4242:AA:F"
                                    << "" << false << format;
        QTest::newRow("letters before colon") << "42a:AAF"
                                              << "" << false << format;
        QTest::newRow("nothing after colon") << "4242:"
                                             << "" << false << format;
        QTest::newRow("blank inside") << "4242:AA F"
                                      << "" << false << format;
        QTest::newRow("leading blank") << " 4242:AAF"
                                       << "" << false << format;
        QTest::newRow("trailing blank") << "4242:AAF "
                                        << "" << false << format;
        QTest::newRow("trailing newline") << "4242:AAF\n"
                                          << "" << false << format;
        QTest::newRow("valid") << kGood << "" << true << "";
        QTest::newRow("valid without user name") << kGood << "no username" << true << "";
        QTest::newRow("rejected") << "999:AAunknown"
                                  << "" << true << "Unauthorized";
        QTest::newRow("rejected without description") << kGood << "ok false bare" << true << "Unknown error";
        QTest::newRow("refused connection") << kGood << "server gone" << false << TelegramValidator::kNetworkError;
        QTest::newRow("no answer in time") << kGood << "stall" << true << TelegramValidator::kNetworkError;
        QTest::newRow("connection closed without answer")
            << kGood << "drop" << true << TelegramValidator::kConnectError;
        QTest::newRow("not JSON") << kGood << "html" << true << "Validation failed: Telegram answered HTTP 502 (getMe)";
        QTest::newRow("ok without result")
            << kGood << "no result" << true << "Validation failed: Answer from Telegram without a result (getMe)";
    }
    void tokens()
    {
        QFETCH(QString, token);
        QFETCH(QString, scenario);
        QFETCH(bool, requestSent);
        QFETCH(QString, error);

        FakeBotApi api;
        api.addBot(kGood, scenario == QLatin1String("no username") ? QString() : QStringLiteral("orva_bot"),
                   QStringLiteral("Orva"));
        const QString getMe = QStringLiteral("getMe");
        if (scenario == QLatin1String("ok false bare"))
            api.injectFault(getMe, Fault::raw("{\"ok\":false,\"error_code\":401}", 401));
        else if (scenario == QLatin1String("server gone"))
            api.shutDown();
        else if (scenario == QLatin1String("stall"))
            api.injectFault(getMe, Fault::delayed(10s));
        else if (scenario == QLatin1String("drop"))
            api.injectFault(getMe, Fault::dropped(-1));
        else if (scenario == QLatin1String("html"))
            api.injectFault(getMe, Fault::raw("<html>oops</html>", 502));
        else if (scenario == QLatin1String("no result"))
            api.injectFault(getMe, Fault::raw("{\"ok\":true}"));

        // Through the environment, as the wizard reaches it.
        qputenv("ORVA_TESK_TELEGRAM_API", api.baseUrl().toUtf8());
        TelegramValidator validator;
        qunsetenv("ORVA_TESK_TELEGRAM_API");
        validator.setAnswerTimeLimit(300ms);

        const orva::core::Result<BotIdentity> result = QCoro::waitFor(validator.validateToken(token));
        QCOMPARE(api.callCount(getMe) > 0, requestSent);
        if (requestSent)
            QCOMPARE(api.lastCall(getMe).token, token);

        if (error.isEmpty()) {
            QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message));
            QCOMPARE(result.value().id, std::optional<qint64>(4242));
            QCOMPARE(result.value().firstName, std::optional<QString>(QStringLiteral("Orva")));
            if (scenario == QLatin1String("no username"))
                QVERIFY(!result.value().username);
            else
                QCOMPARE(result.value().username, std::optional<QString>(QStringLiteral("orva_bot")));
        } else {
            QVERIFY(!result.ok());
            QVERIFY2(result.error().message.startsWith(error), qPrintable(result.error().message));
            if (!token.isEmpty())
                QVERIFY(!result.error().message.contains(token.trimmed()));
        }
    }

    void overlappingChecksAreIndependent()
    {
        FakeBotApi api;
        api.addBot(kGood, QStringLiteral("orva_bot"));
        api.injectFault(QStringLiteral("getMe"), Fault::delayed(300ms), kGood);
        TelegramValidator validator(QUrl(api.baseUrl()));

        auto slow = validator.validateToken(kGood);
        auto fast = validator.validateToken(QStringLiteral("1:AAwrong"));
        const orva::core::Result<BotIdentity> fastResult = QCoro::waitFor(std::move(fast));
        QVERIFY(!fastResult.ok());
        QCOMPARE(fastResult.error().message, QStringLiteral("Unauthorized"));
        const orva::core::Result<BotIdentity> slowResult = QCoro::waitFor(std::move(slow));
        QVERIFY(slowResult.ok());
    }
};

QTEST_GUILESS_MAIN(TestTelegramValidator)
#include "test_telegram_validator.moc"
