// The bot's connection through outages, against the fake Bot API: passing failures are rebuilt
// over and over with a growing pause, a refused token stops the bot, no update runs twice, and
// answers of runs that end while the connection is down still arrive. Pauses run on the
// harness's manual clock, so minutes pass without waiting.

#include "bot_harness.h"
#include "support/temp_home.h"

using namespace orva::test;
using namespace std::chrono_literals;

namespace {

const Fault kBadGateway = Fault::status(502, QStringLiteral("Bad Gateway"));

}  // namespace

class TestBotConnection final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    BotHarness _bot;

    int count(const QString &line) const { return int(_bot.activity.count(line)); }
    // The pause of a rebuild has begun once no client is left.
    bool waitingToReconnect() const { return _bot.service->isRestarting() && !_bot.service->bot(); }

    // Makes the poll that follows the next update fail: the update is handed out first, as
    // when the connection breaks right after a batch.
    void failPollAfter(const QString &text)
    {
        _bot.api->injectFault(QStringLiteral("getUpdates"), kBadGateway, BotHarness::kToken);
        _bot.send(text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home = std::make_unique<TempHome>();
        QVERIFY(_home->isValid());
    }

    void init() { QVERIFY(_bot.start()); }
    void cleanup() { _bot.stop(); }

    // Two single 502s minutes apart: each is rebuilt after 3 s, the bot keeps answering, and the
    // batch before each failure runs once.
    void separateBlipsLeaveTheBotRunning()
    {
        for (int blip = 1; blip <= 2; ++blip) {
            const QString prompt = QStringLiteral("task %1").arg(blip);
            _bot.claude->setForPrompt(prompt, answering(QStringLiteral("done %1").arg(blip)));
            failPollAfter(prompt);
            QTRY_VERIFY(waitingToReconnect());
            QCOMPARE(count(QStringLiteral("Reconnecting...")), blip);
            QVERIFY(_bot.service->isRunning());

            _bot.clock->advance(3s);
            QTRY_COMPARE(count(QStringLiteral("Reconnected")), blip);
            QVERIFY(!_bot.service->isRestarting());
            QTRY_VERIFY(_bot.chat().contains(QStringLiteral("done %1").arg(blip)));
            QTRY_COMPARE(_bot.runsEnded(), blip);

            _bot.clock->advance(10min);
        }
        QVERIFY(_bot.service->isRunning());
        QVERIFY(!_bot.hasActivityStartingWith(QStringLiteral("Reconnecting in")));  // each was a first failure
        // Nothing ran twice, and the bot still answers.
        QCOMPARE(_bot.claude->invocations().size(), 2);
        _bot.claude->setForPrompt(QStringLiteral("after"), answering(QStringLiteral("still here")));
        _bot.send(QStringLiteral("after"));
        // On a slow machine the last run may still be removing its status message: "after" then
        // waits behind it, and the chat says so.
        const auto answers = [this] {
            QStringList chat = _bot.chat();
            chat.removeIf([](const QString &text) { return text.startsWith(QStringLiteral("⏳ Queued")); });
            return chat;
        };
        QTRY_COMPARE_WITH_TIMEOUT(answers(), (QStringList{"done 1", "done 2", "still here"}), 30000);
    }

    // A run that ends while the connection is down keeps its answer until the new client is
    // there, then sends it and removes its status message.
    void answerOfARunEndingDuringThePauseArrives()
    {
        const QString release = _bot.claude->scratchPath(QStringLiteral("release"));
        _bot.claude->setForPrompt(QStringLiteral("slow"),
                                  FakeClaudeScript()
                                      .init()
                                      .waitForFile(release)
                                      .text(QStringLiteral("slow answer"))
                                      .result(QStringLiteral("slow answer")));
        _bot.send(QStringLiteral("slow"));
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Thinking...")});
        QTRY_VERIFY(_bot.claude->invocations().size() == 1);

        failPollAfter(QStringLiteral("/unknown"));  // a command nobody answers
        QTRY_VERIFY(waitingToReconnect());
        _bot.claude->touch(release);
        QTRY_COMPARE(_bot.runsEnded(), 1);
        // Nothing can be sent yet; nothing is lost either.
        QTest::qWait(200);
        QCOMPARE(_bot.chat(), QStringList{QStringLiteral("Thinking...")});

        _bot.clock->advance(3s);
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("slow answer")});  // the status message is gone
    }

    // While the network is still gone, a rebuilt client is there before it can get through; the
    // calls made through it meet a refused connection (here the status message's deletion, the
    // first call after the run) and are made again once a poll gets through.
    void answerRefusedDuringAnOutageIsSentAgain()
    {
        const QString release = _bot.claude->scratchPath(QStringLiteral("release"));
        _bot.claude->setForPrompt(QStringLiteral("slow"),
                                  FakeClaudeScript()
                                      .init()
                                      .waitForFile(release)
                                      .text(QStringLiteral("slow answer"))
                                      .result(QStringLiteral("slow answer")));
        _bot.send(QStringLiteral("slow"));
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Thinking...")});
        QTRY_VERIFY(_bot.claude->invocations().size() == 1);

        _bot.api->shutDown();
        QTRY_VERIFY(waitingToReconnect());
        _bot.claude->touch(release);
        QTRY_COMPARE(_bot.runsEnded(), 1);
        _bot.clock->advance(3s);  // the rebuilt client and the answer both meet the outage
        QTRY_VERIFY(_bot.activity.contains(QStringLiteral("Reconnecting in 6 s (attempt 2)...")));
        QTRY_VERIFY(waitingToReconnect());

        QVERIFY(_bot.api->restore());
        _bot.clock->advance(6s);
        QTRY_COMPARE(count(QStringLiteral("Reconnected")), 1);
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("slow answer")});  // the status message is gone
        QVERIFY(!_bot.hasActivityStartingWith(QStringLiteral("Error sending")));
    }

    // A rebuilt client that fails too is rebuilt again after 6 s, 12 s, ... for as long as the
    // outage lasts; the first poll that gets through ends the series.
    void repeatedFailuresBackOff()
    {
        _bot.api->injectFault(QStringLiteral("getMe"), Fault::status(502, QStringLiteral("Bad Gateway"), 3),
                              BotHarness::kToken);
        failPollAfter(QStringLiteral("/status"));
        QTRY_VERIFY(waitingToReconnect());
        _bot.clock->advance(3s);
        QTRY_VERIFY(_bot.activity.contains(QStringLiteral("Reconnecting in 6 s (attempt 2)...")));
        QTRY_VERIFY(waitingToReconnect());
        const int woken = _bot.clock->timeoutsRun();
        _bot.clock->advance(5999ms);
        QCOMPARE(_bot.clock->timeoutsRun(), woken);
        QVERIFY(!_bot.service->bot());  // not before its time
        _bot.clock->advance(1ms);
        QTRY_VERIFY(_bot.activity.contains(QStringLiteral("Reconnecting in 12 s (attempt 3)...")));
        QTRY_VERIFY(waitingToReconnect());
        _bot.clock->advance(12s);
        QTRY_VERIFY(_bot.activity.contains(QStringLiteral("Reconnecting in 24 s (attempt 4)...")));
        QTRY_VERIFY(waitingToReconnect());
        QVERIFY(_bot.service->isRunning());
        QCOMPARE(count(QStringLiteral("Reconnected")), 0);
        _bot.clock->advance(24s);
        QTRY_COMPARE(count(QStringLiteral("Reconnected")), 1);
        QVERIFY(_bot.service->isRunning());
        QVERIFY(_bot.activity.contains(QStringLiteral("Reconnect failed: Bad Gateway (getMe)")));

        // The pause doubles up to five minutes and stays there.
        QCOMPARE(_bot.service->reconnectPause(1), 3s);
        QCOMPARE(_bot.service->reconnectPause(7), 192s);
        QCOMPARE(_bot.service->reconnectPause(8), 300s);
        QCOMPARE(_bot.service->reconnectPause(1000), 300s);
    }

    // A token refused after a failure stops the bot with the reason; messages of a run still
    // going are dropped with a line instead of waiting for ever.
    void refusedTokenStopsTheBot()
    {
        const QString release = _bot.claude->scratchPath(QStringLiteral("release"));
        _bot.claude->setForPrompt(QStringLiteral("long"),
                                  FakeClaudeScript().init().waitForFile(release).result(QStringLiteral("late answer")));
        _bot.send(QStringLiteral("long"));
        QTRY_VERIFY(_bot.claude->invocations().size() == 1);

        failPollAfter(QStringLiteral("/status"));
        QTRY_VERIFY(waitingToReconnect());
        _bot.api->removeBot(BotHarness::kToken);  // the token was revoked meanwhile
        _bot.clock->advance(3s);
        QTRY_VERIFY(!_bot.service->isRunning());
        QVERIFY(
            _bot.activity.contains(QStringLiteral("Bot stopped: Telegram rejected the bot token (401 Unauthorized)")));
        QVERIFY(_bot.activity.contains(
            QStringLiteral("Telegram error: Telegram rejected the bot token (401 Unauthorized)")));

        _bot.claude->touch(release);
        QTRY_VERIFY(
            _bot.hasActivityStartingWith(QStringLiteral("Message not sent, the bot is stopped: \"late answer")));
        _bot.clock->advance(30min);
        QVERIFY(!_bot.service->isRunning());
    }
};

QTEST_GUILESS_MAIN(TestBotConnection)
#include "test_bot_connection.moc"
