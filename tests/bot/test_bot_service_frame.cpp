#include "bot/telegram_bot_service.h"
#include "core/log_service.h"
#include "fake_bot_api.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QFile>
#include <QtTest>

using namespace std::chrono_literals;
using orva::bot::TelegramBotService;
using orva::test::FakeBotApi;

namespace {

const QString kFrameToken = QStringLiteral("123456:AAtoken-secret-part_xyz");
constexpr qint64 kFrameUser = 4242;
constexpr qint64 kStranger = 777;

// One bot service against the fake server on a manual clock, with its activity lines and status
// calls recorded.
struct Bot
{
    static constexpr auto kHealthCheckInterval = 1h;
    static constexpr auto kRestartPause = 200ms;

    QStringList activity;
    int statusCalls = 0;
    std::shared_ptr<orva::test::ManualClock> clock = std::make_shared<orva::test::ManualClock>();
    std::unique_ptr<TelegramBotService> service;

    Bot(const QString &token, QList<qint64> allowed, const QString &projectPath)
    {
        TelegramBotService::Timing timing;
        timing.connection.restartPause = kRestartPause;
        timing.connection.healthCheckInterval = kHealthCheckInterval;
        service = std::make_unique<TelegramBotService>(
            allowed, token, [this](const QString &line) { activity << line; }, [this] { ++statusCalls; }, projectPath,
            true, std::move(timing));
        service->setClock(clock);
    }

    // The pause before a rebuild runs on the clock, beside the health check.
    bool pausingToRebuild() const { return clock->activeTimers() == 2; }
};

}  // namespace

class TestBotServiceFrame final : public QObject
{
    Q_OBJECT

private:
    orva::test::TempHome *_home = nullptr;
    FakeBotApi *_api = nullptr;
    QString _project;
    int _case = 0;

private slots:
    // The process-wide log keeps the home folder of its first use, so one home serves every case.
    void initTestCase() { _home = new orva::test::TempHome; }
    void cleanupTestCase() { delete _home; }

    void init()
    {
        _api = new FakeBotApi;
        _api->addBot(kFrameToken, QStringLiteral("orva_frame_bot"));
        qputenv("ORVA_TESK_TELEGRAM_API", _api->baseUrl().toUtf8());
        _project = _home->filePath(QStringLiteral("project-%1").arg(++_case));
        QDir().mkpath(_project);
    }

    void cleanup() { delete _api; }

    void constructionCreatesDownloadFolder()
    {
        Bot bot(kFrameToken, {kFrameUser}, _project);
        QVERIFY(QFileInfo(_project + "/.telegram-images").isDir());
        QVERIFY(!bot.service->isRunning());
        QVERIFY(_api->calls().isEmpty());  // construction does not touch the network
    }

    void startAndStop()
    {
        Bot bot(kFrameToken, {kFrameUser}, _project);
        QVERIFY(QCoro::waitFor(bot.service->start()));
        QVERIFY(bot.service->isRunning());
        QCOMPARE(bot.statusCalls, 1);
        QCOMPARE(bot.activity, (QStringList{"Starting Telegram bot...", "Telegram bot started"}));
        QVERIFY(!QCoro::waitFor(bot.service->start()));
        QCOMPARE(bot.activity.last(), QStringLiteral("Bot is already running"));

        QCoro::waitFor(bot.service->stop());
        QVERIFY(!bot.service->isRunning());
        QCOMPARE(bot.statusCalls, 2);
        QCOMPARE(bot.activity.mid(3), (QStringList{"Stopping Telegram bot...", "Telegram bot stopped"}));
        QCoro::waitFor(bot.service->stop());
        QCOMPARE(bot.activity.last(), QStringLiteral("Bot is not running"));
    }

    void emptyTokenRefused()
    {
        Bot bot(QString(), {kFrameUser}, _project);
        QVERIFY(!QCoro::waitFor(bot.service->start()));
        QCOMPARE(bot.activity, QStringList{"Error: Bot token is empty"});
    }

    void strangersAreRefused_data()
    {
        QTest::addColumn<QList<qint64>>("allowed");
        QTest::addColumn<qint64>("sender");
        QTest::newRow("other user") << QList<qint64>{kFrameUser} << kStranger;
        QTest::newRow("nobody allowed") << QList<qint64>{} << kFrameUser;
    }

    void strangersAreRefused()
    {
        QFETCH(QList<qint64>, allowed);
        QFETCH(qint64, sender);
        Bot bot(kFrameToken, allowed, _project);
        QVERIFY(QCoro::waitFor(bot.service->start()));
        _api->pushText(kFrameToken, sender, sender, QStringLiteral("delete everything"));
        QVERIFY(_api->waitForCall("sendMessage"));
        QCOMPARE(_api->sentTexts(kFrameToken, sender), QStringList{"You are not authorized to use this bot."});
        QCoro::waitFor(bot.service->stop());
    }

    void forcedUpdateGateAnswersTexts()
    {
        Bot bot(kFrameToken, {kFrameUser}, _project);
        QVERIFY(QCoro::waitFor(bot.service->start()));
        bot.service->setUpdateRequired();
        QCOMPARE(bot.activity.last(), QStringLiteral("Update required - blocking all messages"));
        _api->pushText(kFrameToken, kFrameUser, kFrameUser, QStringLiteral("hello"));
        QVERIFY(_api->waitForCall("sendMessage"));
        const auto call = _api->lastCall("sendMessage");
        QCOMPARE(call.text("parse_mode"), QStringLiteral("Markdown"));
        QVERIFY(call.text("text").startsWith("🔄 *Update Required*\n\nA new version of Orva Tesk is required"));
        QCoro::waitFor(bot.service->stop());
    }

    void rejectedTokenRebuildsOnceThenStops()
    {
        const QString wrong = QStringLiteral("999999:wrong-token-never-registered");
        Bot bot(wrong, {kFrameUser}, _project);
        QVERIFY(QCoro::waitFor(bot.service->start()));  // the failure arrives through polling
        QTRY_VERIFY(bot.pausingToRebuild());
        QVERIFY(bot.service->isRunning());
        bot.clock->advance(Bot::kRestartPause);
        QTRY_VERIFY_WITH_TIMEOUT(!bot.service->isRunning(), 20000);
        QCOMPARE(bot.clock->activeTimers(), 0);  // the health check ended with the bot
        QCOMPARE(bot.statusCalls, 2);
        QVERIFY(bot.activity.contains("Reconnecting..."));
        // The rebuilt client never got through: no "Reconnected", and the reason is shown.
        QVERIFY(!bot.activity.contains("Reconnected"));
        QCOMPARE(bot.activity.last(),
                 QStringLiteral("Bot stopped: Telegram rejected the bot token (401 Unauthorized)"));
        QCOMPARE(bot.activity.count("Reconnecting..."), 1);
        const QString joined = bot.activity.join('\n');
        QVERIFY(joined.contains("Telegram error: Telegram rejected the bot token"));
        QVERIFY(!joined.contains(wrong));
        QVERIFY(!joined.contains(QStringLiteral("wrong-token-never-registered")));
        QFile log(orva::core::LogService::instance().logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(logged.contains("Restart polling error"));
        QVERIFY(!logged.contains("wrong-token-never-registered"));
        QCOMPARE(_api->callCount("getMe"), 2);  // the first client and the one rebuild
    }

    // The health check asks getMe once every interval of the bot's clock, never sooner, and no
    // more once the bot has stopped.
    void healthCheckTicksOnTheClock()
    {
        Bot bot(kFrameToken, {kFrameUser}, _project);
        QVERIFY(QCoro::waitFor(bot.service->start()));
        QVERIFY(_api->waitForCall("getUpdates"));
        const int getMeCalls = _api->callCount("getMe");
        bot.clock->advance(Bot::kHealthCheckInterval - 1ms);
        QTest::qWait(100);
        QCOMPARE(_api->callCount("getMe"), getMeCalls);
        bot.clock->advance(1ms);
        QVERIFY(_api->waitForCall("getMe", getMeCalls + 1));
        bot.clock->advance(Bot::kHealthCheckInterval);
        QVERIFY(_api->waitForCall("getMe", getMeCalls + 2));
        QVERIFY(bot.service->isRunning());
        QVERIFY(!bot.service->isRestarting());

        QCoro::waitFor(bot.service->stop());
        bot.clock->advance(3 * Bot::kHealthCheckInterval);
        QTest::qWait(100);
        QCOMPARE(_api->callCount("getMe"), getMeCalls + 2);
    }

    void healthCheckFailureRebuildsOnlyOnce()
    {
        Bot bot(kFrameToken, {kFrameUser}, _project);
        QVERIFY(QCoro::waitFor(bot.service->start()));
        QVERIFY(_api->waitForCall("getUpdates"));
        _api->injectFault("getMe", orva::test::Fault::status(500, "Internal Server Error"));
        // A tick that fails starts a rebuild; a second tick during that rebuild does nothing.
        bool firstDone = false;
        QCoro::connect(bot.service->healthCheckTick(), bot.service.get(), [&] { firstDone = true; });
        QTRY_VERIFY(bot.service->isRestarting());
        const int getMeCalls = _api->callCount("getMe");
        QCoro::waitFor(bot.service->healthCheckTick());
        QCOMPARE(_api->callCount("getMe"), getMeCalls);
        QTRY_VERIFY(bot.pausingToRebuild());
        QVERIFY(!firstDone);
        bot.clock->advance(Bot::kRestartPause);
        QTRY_VERIFY_WITH_TIMEOUT(firstDone, 20000);
        QCOMPARE(bot.activity.count("Connection lost, reconnecting..."), 1);
        QCOMPARE(bot.activity.count("Reconnecting..."), 1);
        QVERIFY(bot.service->isRunning());
        QCoro::waitFor(bot.service->stop());
    }

    void cleanupRemovesOnlyOldFiles()
    {
        const QDateTime now = QDateTime::currentDateTime();
        Bot bot(kFrameToken, {kFrameUser}, _project);
        bot.clock->setWallTime(now);
        const QString dir = bot.service->tempImageDir();
        QCOMPARE(orva::test::readFile(dir + "/.gitignore"), QByteArray("*\n"));
        auto make = [&](const QString &name, int hoursOld) {
            const QString path = dir + '/' + name;
            QVERIFY(orva::test::writeFile(path, "x"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(-hoursOld * 3600), QFileDevice::FileModificationTime));
        };
        make("photo_1700000000000_0.jpg", 23);
        make("photo_1700000000001_0.jpg", 25);
        QVERIFY(QDir(dir).mkdir("old-folder"));
        QCoro::waitFor(bot.service->cleanupOldDownloads());
        QVERIFY(QFileInfo::exists(dir + "/photo_1700000000000_0.jpg"));
        QVERIFY(!QFileInfo::exists(dir + "/photo_1700000000001_0.jpg"));
        QVERIFY(QFileInfo(dir + "/old-folder").isDir());
        QVERIFY(QFileInfo::exists(dir + "/.gitignore"));
    }

    // The health check's ticks drive the cleanup: nothing goes before six hours of them, and the
    // tick at six hours takes the downloads older than a day by the clock.
    void healthCheckTicksCleanEverySixHours()
    {
        Bot bot(kFrameToken, {kFrameUser}, _project);
        const QDateTime now = bot.clock->localDateTime();  // the time the cleanup counts from
        const QString dir = bot.service->tempImageDir();
        const QString old = dir + "/photo_1700000000000_0.jpg";  // 20 hours old: a day old at six hours
        const QString fresh = dir + "/photo_1700000000001_0.jpg";
        for (const auto &[path, hoursOld] : {std::pair{old, 20}, std::pair{fresh, 1}}) {
            QVERIFY(orva::test::writeFile(path, "x"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(-hoursOld * 3600), QFileDevice::FileModificationTime));
        }
        QVERIFY(QCoro::waitFor(bot.service->start()));
        QVERIFY(_api->waitForCall("getUpdates"));
        const int getMeCalls = _api->callCount("getMe");

        bot.clock->advance(5 * Bot::kHealthCheckInterval);
        QVERIFY(_api->waitForCall("getMe", getMeCalls + 1));
        // A tick awaited to its end at five hours: the timer's ticks before it were answered too.
        QCoro::waitFor(bot.service->healthCheckTick());
        QVERIFY(QFileInfo::exists(old));

        bot.clock->advance(Bot::kHealthCheckInterval);
        QTRY_VERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(fresh));
        QCoro::waitFor(bot.service->stop());
    }

    // A repository that ships its download folder as a link to its sources keeps them.
    void aLinkedDownloadFolderIsNotCleaned()
    {
        const QString src = _project + "/src";
        const QString old = src + "/1700000000000_main.cpp";
        QVERIFY(orva::test::writeFile(old, "int main() {}"));
        QFile file(old);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(QFile::link(src, _project + "/.telegram-images"));

        Bot bot(kFrameToken, {kFrameUser}, _project);
        QVERIFY(QCoro::waitFor(bot.service->start()));
        const QString why = QStringLiteral("Old downloads not cleaned: the download folder %1 is a link")
                                .arg(QDir::toNativeSeparators(_project + "/.telegram-images"));
        QTRY_VERIFY2(bot.activity.contains(why), qPrintable(bot.activity.join('\n')));
        QVERIFY(QFileInfo::exists(old));
        QVERIFY(!QFileInfo::exists(src + "/.gitignore"));
        QCoro::waitFor(bot.service->stop());
    }
};

QTEST_GUILESS_MAIN(TestBotServiceFrame)
#include "test_bot_service_frame.moc"
