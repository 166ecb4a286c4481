#include "app/bot_manager.h"
#include "fake_bot_api.h"
#include "fake_claude.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QtTest>

using orva::app::BotManager;
using orva::test::FakeBotApi;
using orva::test::FakeClaude;

namespace {

const QString kToken = QStringLiteral("4242:manager-test-token");

struct Manager
{
    QStringList activity;  // oldest first
    int statusCalls = 0;
    std::unique_ptr<BotManager> manager;

    Manager(QString path, QString token, QString userId)
    {
        manager = std::make_unique<BotManager>(
            path, token, userId, true, [this](const QString &line) { activity << line; }, [this] { ++statusCalls; });
    }
};

}  // namespace

class TestBotManager final : public QObject
{
    Q_OBJECT

private:
    orva::test::TempHome *_home = nullptr;
    FakeBotApi *_api = nullptr;
    FakeClaude *_claude = nullptr;
    QString _project;

private slots:
    void initTestCase()
    {
        _home = new orva::test::TempHome;
        _api = new FakeBotApi;
        _api->addBot(kToken);
        qputenv("ORVA_TESK_TELEGRAM_API", _api->baseUrl().toUtf8());
        _claude = new FakeClaude;
        QVERIFY(_claude->isValid());
        _claude->putOnPath();
        _project = _home->filePath("project");
        QDir().mkpath(_project);
    }

    void cleanupTestCase()
    {
        delete _claude;
        delete _api;
        delete _home;
    }

    void checksBeforeStarting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Error: Telegram bot token not configured";
        QTest::newRow("no path") << ""
                                 << "1:x"
                                 << "Error: Project path not configured";
    }

    void checksBeforeStarting()
    {
        QFETCH(QString, path);
        QFETCH(QString, token);
        QFETCH(QString, expected);
        Manager m(path, token, "1");
        QVERIFY(!QCoro::waitFor(m.manager->start()));
        QCOMPARE(m.activity, QStringList{expected});
        QVERIFY(!m.manager->botService());
    }

    void allowedUsers()
    {
        QCOMPARE(BotManager::allowedUsersFor("123456789"), QList<qint64>{123456789});
        QCOMPARE(BotManager::allowedUsersFor("-100200"), QList<qint64>{-100200});
        QVERIFY(BotManager::allowedUsersFor("").isEmpty());
        QVERIFY(BotManager::allowedUsersFor("abc").isEmpty());
        QVERIFY(BotManager::allowedUsersFor("12 34").isEmpty());
        QVERIFY(BotManager::allowedUsersFor("99999999999999999999").isEmpty());
    }

    void startStopAndForcedUpdate()
    {
        Manager m(_project, kToken, "42");
        m.manager->setUpdateRequired();
        QVERIFY(QCoro::waitFor(m.manager->start()));
        QVERIFY(m.manager->isRunning());
        QCOMPARE(m.activity.first(), "Claude CLI found: " + _claude->executablePath());
        QCOMPARE(m.activity.mid(m.activity.size() - 2),
                 (QStringList{"Update required - blocking all messages", "Bot running"}));
        QVERIFY(!QCoro::waitFor(m.manager->start()));
        QCOMPARE(m.activity.last(), QStringLiteral("Bot is already running"));

        QCoro::waitFor(m.manager->toggle());
        QVERIFY(!m.manager->isRunning());
        QVERIFY(!m.manager->botService());
        QCOMPARE(m.activity.last(), QStringLiteral("Telegram bot stopped"));
        QCoro::waitFor(m.manager->stop());
        QCOMPARE(m.activity.last(), QStringLiteral("Bot is not running"));
    }

    void lettersAsUserIdRefuseEverybody()
    {
        Manager m(_project, kToken, "letters");
        QVERIFY(QCoro::waitFor(m.manager->start()));
        _api->clearCalls();
        _api->pushText(kToken, 42, 42, "hi");
        QVERIFY(_api->waitForCall("sendMessage"));
        QCOMPARE(_api->lastCall("sendMessage").text("text"), QStringLiteral("You are not authorized to use this bot."));
        QCoro::waitFor(m.manager->stop());
    }

    void overlappingStartsBuildOneService()
    {
        Manager m(_project, kToken, "42");
        bool first = false, second = true, firstDone = false, secondDone = false;
        QCoro::connect(m.manager->start(), this, [&](bool ok) { first = ok, firstDone = true; });
        QCoro::connect(m.manager->start(), this, [&](bool ok) { second = ok, secondDone = true; });
        QTRY_VERIFY(firstDone && secondDone);
        QVERIFY(first);
        QVERIFY(!second);
        QCOMPARE(m.activity.count("Bot running"), 1);
        QCOMPARE(m.activity.count("Telegram bot started"), 1);
        QCoro::waitFor(m.manager->stop());
        QVERIFY(!m.manager->isRunning());
    }

    void disposedManagerStaysSilent()
    {
        Manager m(_project, kToken, "42");
        QVERIFY(QCoro::waitFor(m.manager->start()));
        QPointer<orva::bot::TelegramBotService> service = m.manager->botService();
        const int lines = m.activity.size();
        const int statusCalls = m.statusCalls;
        m.manager->dispose();
        QVERIFY(!m.manager->botService());
        m.manager.reset();
        // The service finishes its stop on its own and then goes away, without a word.
        QTRY_VERIFY(!service);
        QCOMPARE(m.activity.size(), lines);
        QCOMPARE(m.statusCalls, statusCalls);
    }

    void missingCliIsReported()
    {
        // A machine without the CLI anywhere, whatever this one has installed.
        orva::claude::SearchProbes nowhere = orva::claude::systemSearchProbes();
        nowhere.environment = [](const QString &name) -> std::optional<QString> {
            if (name == u"PATH")
                return QStringLiteral("/nonexistent");
            return qEnvironmentVariableIsSet(name.toLocal8Bit())
                ? std::optional(qEnvironmentVariable(name.toLocal8Bit()))
                : std::nullopt;
        };
        nowhere.fileExists = [](const QString &) { return false; };
        nowhere.isExecutableFile = [](const QString &) { return false; };
        nowhere.folderExists = [](const QString &) { return false; };
        nowhere.listFolder = [](const QString &) -> std::optional<QStringList> { return std::nullopt; };
        Manager m(_project, kToken, "42");
        m.manager->setCliSearchProbes(nowhere);
        QVERIFY(!QCoro::waitFor(m.manager->start()));
        QVERIFY(m.activity.last().startsWith("Error: "));
        QVERIFY(!m.manager->botService());
    }
};

QTEST_GUILESS_MAIN(TestBotManager)
#include "test_bot_manager.moc"
