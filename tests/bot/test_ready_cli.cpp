// A chat's CLI stays open after its answer and takes the chat's next message as its next turn,
// until something makes its session or settings wrong for the chat; a prompt queued behind a
// running turn can be told to that turn at once.

#include "bot_harness.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

#include <csignal>

using orva::test::BotHarness;
using orva::test::FakeClaude;
using orva::test::FakeClaudeScript;

namespace {

constexpr auto kKeep = std::chrono::minutes(10);

bool waitUntilGone(qint64 pid)
{
    return QTest::qWaitFor([pid] { return ::kill(pid_t(pid), 0) != 0; }, 30'000);
}

}  // namespace

class TestReadyCli final : public QObject
{
    Q_OBJECT

    std::unique_ptr<orva::test::TempHome> _home;
    BotHarness _bot;

    // Sends the prompt and waits for its answer "answer <prompt>".
    bool ask(const QString &prompt)
    {
        _bot.claude->setForPrompt(prompt, orva::test::answering(QStringLiteral("answer ") + prompt));
        _bot.send(prompt);
        return QTest::qWaitFor([&] { return _bot.chat().contains(QStringLiteral("answer ") + prompt); }, 30'000);
    }
    qint64 firstPid() const { return _bot.claude->invocations().value(0).pid; }

private slots:
    void initTestCase()
    {
        _home = std::make_unique<orva::test::TempHome>();
        QVERIFY(_home->isValid());
        QVERIFY2(!FakeClaude::builtExecutable().isEmpty(), "ORVA_FAKE_CLAUDE is not set");
    }

    void init()
    {
        QVERIFY(_bot.start());
        _bot.service->setKeepClaudeReady(kKeep);
    }
    void cleanup() { _bot.stop(); }

    // Two messages in a row: one CLI, two turns, each run ended at its result.
    void twoMessagesShareOneCli()
    {
        QVERIFY(ask(QStringLiteral("one")));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QVERIFY(ask(QStringLiteral("two")));
        QTRY_COMPARE(_bot.runsEnded(), 2);
        QCOMPARE(_bot.claude->invocations().size(), 1);
        const QList<orva::test::FakeClaudeTurn> turns = _bot.claude->turns();
        QCOMPARE(turns.size(), 2);
        QCOMPARE(turns.at(1).prompt, QStringLiteral("two"));
        QCOMPARE(turns.at(1).pid, turns.at(0).pid);
        QVERIFY(!_bot.service->claude().isRunning());
        QCOMPARE(_bot.service->claude().readyCount(), 1);
    }

    // Each of these ends the kept CLI at once; the next message starts a new one.
    void readyCliEnds_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("/session clear") << "clear";
        QTest::newRow("idle time passed") << "idle";
        QTest::newRow("time setting changed") << "setting";
        QTest::newRow("bot stopped") << "stop";
        QTest::newRow("killed while idle") << "killed";
    }
    void readyCliEnds()
    {
        QFETCH(QString, what);
        QVERIFY(ask(QStringLiteral("one")));
        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        const qint64 pid = firstPid();
        if (what == u"clear") {
            _bot.send(QStringLiteral("/session clear"));
        } else if (what == u"idle") {
            _bot.clock->advance(kKeep - std::chrono::seconds(1));
            QCOMPARE(_bot.service->claude().readyCount(), 1);
            _bot.clock->advance(std::chrono::seconds(2));
        } else if (what == u"setting") {
            _bot.service->setKeepClaudeReady(std::chrono::minutes(5));
        } else if (what == u"stop") {
            QCoro::waitFor(_bot.service->stop());
            QVERIFY(waitUntilGone(pid));
            return;
        } else {
            ::kill(pid_t(pid), SIGKILL);
        }
        QVERIFY(waitUntilGone(pid));
        QTRY_COMPARE(_bot.service->claude().readyCount(), 0);
        QVERIFY(ask(QStringLiteral("two")));
        QCOMPARE(_bot.claude->invocations().size(), 2);
        QVERIFY(_bot.claude->invocations().at(1).pid != pid);
    }

    // The user went on in a terminal: the project's newest conversation is another one, so the
    // next message starts a CLI that resumes it by name instead of using the kept one.
    void aNewerSessionMakesTheNextRunCold()
    {
        QVERIFY(ask(QStringLiteral("one")));
        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        QVERIFY(QDir().mkpath(_bot.sessionFolder()));
        QFile other(_bot.sessionFolder() + QStringLiteral("/11111111-2222-4333-8444-555555555555.jsonl"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(R"({"type":"user","message":{"role":"user","content":"from the terminal"}})"
                    "\n");
        other.close();
        QVERIFY(ask(QStringLiteral("two")));
        QCOMPARE(_bot.claude->invocations().size(), 2);
        QVERIFY(_bot.claude->invocations().at(1).arguments.contains(
            QStringLiteral("--resume=11111111-2222-4333-8444-555555555555")));
        QVERIFY(waitUntilGone(firstPid()));
    }

    // "Start Claude with the bot": a CLI waits before the first message, which it then answers;
    // when a kept CLI has waited its time, another one starts in its place.
    void claudeStartsWithTheBot()
    {
        _bot.service->setStartClaudeWithBot(true);
        QTRY_COMPARE(_bot.claude->startedPids().size(), 1);
        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        const qint64 ready = _bot.claude->startedPids().at(0);
        QVERIFY(ask(QStringLiteral("one")));
        QCOMPARE(_bot.claude->startedPids().size(), 1);
        QCOMPARE(_bot.claude->turns().value(0).pid, ready);

        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        _bot.clock->advance(kKeep + std::chrono::seconds(1));
        QVERIFY(waitUntilGone(ready));
        QTRY_COMPARE(_bot.claude->startedPids().size(), 2);
        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        QVERIFY(ask(QStringLiteral("two")));
        QCOMPARE(_bot.claude->startedPids().size(), 2);
        QCOMPARE(_bot.claude->turns().value(1).pid, _bot.claude->startedPids().at(1));
    }

    // A prompt queued behind a running turn of its chat carries "➕ Tell Claude now": pressed, the
    // prompt reaches the running CLI as a user line and leaves the queue, and it never runs on its
    // own. Written while a tool runs, the CLI folds it into the running turn, whose one answer
    // answers both; written while Claude answers, it runs as the next turn of the same run, and
    // the run's answer holds both turns' answers.
    void tellClaudeNowReachesTheRunningTurn_data()
    {
        QTest::addColumn<bool>("duringTool");
        QTest::addColumn<QString>("answer");
        QTest::newRow("during a tool") << true << QStringLiteral("built, and also: and test it");
        QTest::newRow("during an answer") << false << QStringLiteral("built\n\ntested");
    }

    void tellClaudeNowReachesTheRunningTurn()
    {
        QFETCH(bool, duringTool);
        QFETCH(QString, answer);
        const QString go = _bot.claude->scratchPath(QStringLiteral("go"));
        const QString built = duringTool ? QStringLiteral("built, and also: {folded}") : QStringLiteral("built");
        _bot.claude->setForPrompt(QStringLiteral("build it"),
                                  FakeClaudeScript().init().waitForFile(go, !duringTool).text(built).result(built));
        _bot.claude->setForPrompt(QStringLiteral("and test it"), orva::test::answering(QStringLiteral("tested")));
        _bot.send(QStringLiteral("build it"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        _bot.send(QStringLiteral("and test it"));
        QJsonObject notice;
        QTRY_VERIFY(!(notice = _bot.sentMessageStartingWith(QStringLiteral("⏳ Queued"))).isEmpty());
        const QJsonObject button = notice.value(QStringLiteral("reply_markup"))
                                       .toObject()
                                       .value(QStringLiteral("inline_keyboard"))
                                       .toArray()
                                       .at(0)
                                       .toArray()
                                       .at(0)
                                       .toObject();
        QCOMPARE(button.value(QStringLiteral("text")).toString(), QStringLiteral("➕ Tell Claude now"));
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, notice,
                                    button.value(QStringLiteral("callback_data")).toString());
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("Sent to the running task.")));
        QVERIFY(_bot.activityHas(QStringLiteral("Queued message sent to the running task")));

        _bot.claude->touch(go);
        QTRY_VERIFY(_bot.chat().contains(answer));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QVERIFY(_bot.sendMarker());
        const QList<orva::test::FakeClaudeTurn> turns = _bot.claude->turns();
        QCOMPARE(turns.size(), 3);
        QCOMPARE(turns.at(1).prompt, QStringLiteral("and test it"));
        QCOMPARE(turns.at(1).pid, turns.at(0).pid);
        QCOMPARE(turns.at(1).folded, duringTool);
        QCOMPARE(_bot.claude->invocations().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestReadyCli)
#include "test_ready_cli.moc"
