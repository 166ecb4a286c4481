/*
 * Tests the Telegram bot service's own frame: construction, starting and stopping, refusing an
 * empty token or strangers, the forced-update gate, rebuilding after failures, the hourly health
 * check and the cleanup of old downloads. Each case builds a fresh service through the harness,
 * with a 200 ms restart pause and an hourly health check on the manual clock. It then drives the
 * service by advancing that clock, and judges it by the fake API's calls and the activity lines.
 * One temporary home serves every case, each case gets its own project folder under it, and each
 * case ends by stopping the bot.
 */
#include "bot/telegram_bot_service.h"
#include "bot_harness.h"
#include "core/log_service.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QFile>
#include <QtTest>

using namespace std::chrono_literals;
using orva::bot::TelegramBotService;
using orva::test::BotHarness;

namespace {

// One tick per hour, so the six-hour cleanup case counts in multiples of this.
constexpr auto kHealthCheckInterval = 1h;
// Advancing the clock by exactly this much lets a waiting rebuild go ahead.
constexpr auto kRestartPause = 200ms;

}  // namespace

class TestBotServiceFrame final : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase and deleted in cleanupTestCase, so it outlives every case.
    orva::test::TempHome *_home = nullptr;
    BotHarness _bot;
    QString _project;
    // Numbers the project folders, so no case reuses another case's .telegram-images folder.
    int _case = 0;

    // The service of the case's project, not started: restarts pause 200 ms and the health check
    // ticks hourly, both on the manual clock.
    void build(const QString &token = BotHarness::kToken, QList<qint64> allowed = {BotHarness::kUser})
    {
        // Only the two connection fields are set; every other field keeps Timing's own default.
        TelegramBotService::Timing timing;
        timing.connection.restartPause = kRestartPause;
        timing.connection.healthCheckInterval = kHealthCheckInterval;
        _bot.build(
            {.token = token, .allowed = std::move(allowed), .projectPath = _project, .timing = std::move(timing)});
    }

    // The pause before a rebuild runs on the clock, beside the health check.
    bool pausingToRebuild() const { return _bot.clock->activeTimers() == 2; }

private slots:
    // The process-wide log keeps the home folder of its first use, so one home serves every case.
    void initTestCase() { _home = new orva::test::TempHome; }
    void cleanupTestCase() { delete _home; }

    void init()
    {
        // For example, the third case works in project-3.
        _project = _home->filePath(QStringLiteral("project-%1").arg(++_case));
        QDir().mkpath(_project);
    }

    // QTest calls this after a failed case too, so a bot left running by an aborted case is
    // stopped before the next one.
    void cleanup() { _bot.stop(); }

    void constructionCreatesDownloadFolder()
    {
        build();
        // The folder is made by the constructor alone, before any start.
        QVERIFY(QFileInfo(_project + "/.telegram-images").isDir());
        QVERIFY(!_bot.service->isRunning());
        QVERIFY(_bot.api->calls().isEmpty());  // construction does not touch the network
    }

    void startAndStop()
    {
        build();
        QVERIFY(QCoro::waitFor(_bot.service->start()));
        QVERIFY(_bot.service->isRunning());
        // One status change so far: the start.
        QCOMPARE(_bot.statusCalls, 1);
        QCOMPARE(_bot.activity, (QStringList{"Starting Telegram bot...", "Telegram bot started"}));
        // A second start is refused, returns false and only adds a line.
        QVERIFY(!QCoro::waitFor(_bot.service->start()));
        QCOMPARE(_bot.activity.last(), QStringLiteral("Bot is already running"));

        QCoro::waitFor(_bot.service->stop());
        QVERIFY(!_bot.service->isRunning());
        QCOMPARE(_bot.statusCalls, 2);
        // Skips the two start lines and "Bot is already running".
        QCOMPARE(_bot.activity.mid(3), (QStringList{"Stopping Telegram bot...", "Telegram bot stopped"}));
        QCoro::waitFor(_bot.service->stop());
        QCOMPARE(_bot.activity.last(), QStringLiteral("Bot is not running"));
    }

    void emptyTokenRefused()
    {
        // The empty token is caught before anything runs: the activity holds only the error, with
        // no "Starting" line.
        build(QString());
        QVERIFY(!QCoro::waitFor(_bot.service->start()));
        QCOMPARE(_bot.activity, QStringList{"Error: Bot token is empty"});
    }

    // The second row shows that an empty allowed list refuses even the harness user instead of
    // letting everyone in.
    void strangersAreRefused_data()
    {
        QTest::addColumn<QList<qint64>>("allowed");
        QTest::addColumn<qint64>("sender");
        QTest::newRow("other user") << QList<qint64>{BotHarness::kUser} << BotHarness::kStranger;
        QTest::newRow("nobody allowed") << QList<qint64>{} << BotHarness::kUser;
    }

    void strangersAreRefused()
    {
        QFETCH(QList<qint64>, allowed);
        QFETCH(qint64, sender);
        build(BotHarness::kToken, allowed);
        QVERIFY(QCoro::waitFor(_bot.service->start()));
        _bot.api->pushText(BotHarness::kToken, sender, sender, QStringLiteral("delete everything"));
        QVERIFY(_bot.api->waitForCall("sendMessage"));
        // Exactly one reply reaches the sender, and the text is never acted on.
        QCOMPARE(_bot.api->sentTexts(BotHarness::kToken, sender),
                 QStringList{"You are not authorized to use this bot."});
        QCoro::waitFor(_bot.service->stop());
    }

    void forcedUpdateGateAnswersTexts()
    {
        build();
        QVERIFY(QCoro::waitFor(_bot.service->start()));
        _bot.service->setUpdateRequired();
        // The gate is reported at once, before any message arrives.
        QCOMPARE(_bot.activity.last(), QStringLiteral("Update required - blocking all messages"));
        _bot.api->pushText(BotHarness::kToken, BotHarness::kUser, BotHarness::kUser, QStringLiteral("hello"));
        QVERIFY(_bot.api->waitForCall("sendMessage"));
        const auto call = _bot.api->lastCall("sendMessage");
        // Markdown, because the reply marks its heading with asterisks.
        QCOMPARE(call.text("parse_mode"), QStringLiteral("Markdown"));
        QVERIFY(call.text("text").startsWith("🔄 *Update Required*\n\nA new version of Orva Tesk is required"));
        QCoro::waitFor(_bot.service->stop());
    }

    void rejectedTokenRebuildsOnceThenStops()
    {
        // A token the fake API never registered, so it is refused as unauthorized.
        const QString wrong = QStringLiteral("999999:wrong-token-never-registered");
        build(wrong);
        QVERIFY(QCoro::waitFor(_bot.service->start()));  // the failure arrives through polling
        // Waits until the rebuild's pause timer is running beside the health check.
        QTRY_VERIFY(pausingToRebuild());
        QVERIFY(_bot.service->isRunning());
        // Lets the one rebuild run; its client is refused as well, which stops the bot.
        _bot.clock->advance(kRestartPause);
        QTRY_VERIFY_WITH_TIMEOUT(!_bot.service->isRunning(), 20000);
        QCOMPARE(_bot.clock->activeTimers(), 0);  // the health check ended with the bot
        // Two status changes: the start and the final stop.
        QCOMPARE(_bot.statusCalls, 2);
        QVERIFY(_bot.activity.contains("Reconnecting..."));
        // The rebuilt client never got through: no "Reconnected", and the reason is shown.
        QVERIFY(!_bot.activity.contains("Reconnected"));
        QCOMPARE(_bot.activity.last(),
                 QStringLiteral("Bot stopped: Telegram rejected the bot token (401 Unauthorized)"));
        QCOMPARE(_bot.activity.count("Reconnecting..."), 1);
        const QString joined = _bot.activity.join('\n');
        QVERIFY(joined.contains("Telegram error: Telegram rejected the bot token"));
        // Neither the whole token nor the part after its colon may show in the activity.
        QVERIFY(!joined.contains(wrong));
        QVERIFY(!joined.contains(QStringLiteral("wrong-token-never-registered")));
        // The same log file for every case, because the log keeps the home of its first use.
        QFile log(orva::core::LogService::instance().logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY(logged.contains("Restart polling error"));
        QVERIFY(!logged.contains("wrong-token-never-registered"));
        QCOMPARE(_bot.api->callCount("getMe"), 2);  // the first client and the one rebuild
    }

    // The health check asks getMe once every interval of the bot's clock, never sooner, and no
    // more once the bot has stopped.
    void healthCheckTicksOnTheClock()
    {
        build();
        QVERIFY(QCoro::waitFor(_bot.service->start()));
        // Waits for the first poll so that the getMe calls made at start are in the baseline.
        QVERIFY(_bot.api->waitForCall("getUpdates"));
        const int getMeCalls = _bot.api->callCount("getMe");
        const int woken = _bot.clock->timeoutsRun();
        // One millisecond short of the interval: no timer may fire yet.
        _bot.clock->advance(kHealthCheckInterval - 1ms);
        QCOMPARE(_bot.clock->timeoutsRun(), woken);
        QCOMPARE(_bot.api->callCount("getMe"), getMeCalls);
        _bot.clock->advance(1ms);
        // Waits until getMe has been called one more time than the baseline.
        QVERIFY(_bot.api->waitForCall("getMe", getMeCalls + 1));
        _bot.clock->advance(kHealthCheckInterval);
        QVERIFY(_bot.api->waitForCall("getMe", getMeCalls + 2));
        QVERIFY(_bot.service->isRunning());
        QVERIFY(!_bot.service->isRestarting());

        QCoro::waitFor(_bot.service->stop());
        const int wokenAtStop = _bot.clock->timeoutsRun();
        // Three whole intervals after the stop, and still no timer fires.
        _bot.clock->advance(3 * kHealthCheckInterval);
        QCOMPARE(_bot.clock->timeoutsRun(), wokenAtStop);
        QCOMPARE(_bot.api->callCount("getMe"), getMeCalls + 2);
    }

    void healthCheckFailureRebuildsOnlyOnce()
    {
        build();
        QVERIFY(QCoro::waitFor(_bot.service->start()));
        QVERIFY(_bot.api->waitForCall("getUpdates"));
        // From here on, every getMe gets a 500, so the next tick fails.
        _bot.api->injectFault("getMe", orva::test::Fault::status(500, "Internal Server Error"));
        // A tick that fails starts a rebuild; a second tick during that rebuild does nothing.
        bool firstDone = false;
        // The tick is started but not awaited; firstDone turns true only when it finishes, after
        // the rebuild it started.
        QCoro::connect(_bot.service->healthCheckTick(), _bot.service.get(), [&] { firstDone = true; });
        QTRY_VERIFY(_bot.service->isRestarting());
        const int getMeCalls = _bot.api->callCount("getMe");
        // This second tick runs to its end without calling getMe at all.
        QCoro::waitFor(_bot.service->healthCheckTick());
        QCOMPARE(_bot.api->callCount("getMe"), getMeCalls);
        QTRY_VERIFY(pausingToRebuild());
        // The first tick is still held in the rebuild's pause.
        QVERIFY(!firstDone);
        _bot.clock->advance(kRestartPause);
        QTRY_VERIFY_WITH_TIMEOUT(firstDone, 20000);
        // One lost connection and one rebuild, even though two ticks failed.
        QCOMPARE(_bot.activity.count("Connection lost, reconnecting..."), 1);
        QCOMPARE(_bot.activity.count("Reconnecting..."), 1);
        QVERIFY(_bot.service->isRunning());
        QCoro::waitFor(_bot.service->stop());
    }

    void cleanupRemovesOnlyOldFiles()
    {
        const QDateTime now = QDateTime::currentDateTime();
        build();
        // The clock's wall time equals the time used to age the files, so the ages are exact.
        _bot.clock->setWallTime(now);
        const QString dir = _bot.service->tempImageDir();
        // A .gitignore of "*" keeps the downloads out of the project's repository.
        QCOMPARE(orva::test::readFile(dir + "/.gitignore"), QByteArray("*\n"));
        auto make = [&](const QString &name, int hoursOld) {
            const QString path = dir + '/' + name;
            QVERIFY(orva::test::writeFile(path, "x"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(-hoursOld * 3600), QFileDevice::FileModificationTime));
        };
        // At 23 hours the file stays; at 25 hours it goes, so the limit lies between them.
        make("photo_1700000000000_0.jpg", 23);
        make("photo_1700000000001_0.jpg", 25);
        // A folder inside the download folder is not removed, whatever its age.
        QVERIFY(QDir(dir).mkdir("old-folder"));
        QCoro::waitFor(_bot.service->cleanupOldDownloads());
        QVERIFY(QFileInfo::exists(dir + "/photo_1700000000000_0.jpg"));
        QVERIFY(!QFileInfo::exists(dir + "/photo_1700000000001_0.jpg"));
        QVERIFY(QFileInfo(dir + "/old-folder").isDir());
        QVERIFY(QFileInfo::exists(dir + "/.gitignore"));
    }

    // The health check's ticks drive the cleanup: nothing goes before six hours of them, and the
    // tick at six hours takes the downloads older than a day by the clock.
    void healthCheckTicksCleanEverySixHours()
    {
        build();
        // Taken from the bot's clock, which the cleanup also reads.
        const QDateTime now = _bot.clock->localDateTime();  // the time the cleanup counts from
        const QString dir = _bot.service->tempImageDir();
        const QString old = dir + "/photo_1700000000000_0.jpg";  // 20 hours old: a day old at six hours
        const QString fresh = dir + "/photo_1700000000001_0.jpg";
        for (const auto &[path, hoursOld] : {std::pair{old, 20}, std::pair{fresh, 1}}) {
            QVERIFY(orva::test::writeFile(path, "x"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addSecs(-hoursOld * 3600), QFileDevice::FileModificationTime));
        }
        QVERIFY(QCoro::waitFor(_bot.service->start()));
        QVERIFY(_bot.api->waitForCall("getUpdates"));
        const int getMeCalls = _bot.api->callCount("getMe");

        // Five ticks, at one to five hours; none of them cleans yet.
        _bot.clock->advance(5 * kHealthCheckInterval);
        QVERIFY(_bot.api->waitForCall("getMe", getMeCalls + 1));
        // A tick awaited to its end at five hours: the timer's ticks before it were answered too.
        QCoro::waitFor(_bot.service->healthCheckTick());
        // The old file is 25 hours old by now, past a day, and it still stays until the sixth
        // hour.
        QVERIFY(QFileInfo::exists(old));

        // The sixth tick cleans: the old file is 26 hours old and goes, the fresh one is 7 hours
        // old and stays.
        _bot.clock->advance(kHealthCheckInterval);
        QTRY_VERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(fresh));
        QCoro::waitFor(_bot.service->stop());
    }

    // A repository that ships its download folder as a link to its sources keeps them.
    void aLinkedDownloadFolderIsNotCleaned()
    {
        // A three-day-old file in src whose name looks like a download's.
        const QString src = _project + "/src";
        const QString old = src + "/1700000000000_main.cpp";
        QVERIFY(orva::test::writeFile(old, "int main() {}"));
        QFile file(old);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        file.close();
        // The link exists before build, so the service finds a link where its download folder
        // should be.
        QVERIFY(QFile::link(src, _project + "/.telegram-images"));

        build();
        QVERIFY(QCoro::waitFor(_bot.service->start()));
        const QString why = QStringLiteral("Old downloads not cleaned: the download folder %1 is a link")
                                .arg(QDir::toNativeSeparators(_project + "/.telegram-images"));
        // Expects native separators in the path; on failure the whole activity is printed.
        QTRY_VERIFY2(_bot.activity.contains(why), qPrintable(_bot.activity.join('\n')));
        QVERIFY(QFileInfo::exists(old));
        // Nothing is written into the linked folder, not even the .gitignore.
        QVERIFY(!QFileInfo::exists(src + "/.gitignore"));
        QCoro::waitFor(_bot.service->stop());
    }
};

// A core application without GUI gives the event loop that QTRY and the coroutines run on.
QTEST_GUILESS_MAIN(TestBotServiceFrame)
#include "test_bot_service_frame.moc"
