// How runs end as the chat sees them: long error output, a CLI that crashes after writing text,
// /cancel and a stopped bot ending the CLI with every tool it started, and replies that cannot
// be sent.

#include "bot/prompt_queue.h"
#include "bot_harness.h"
#include "support/chat_texts.h"
#include "support/temp_home.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <csignal>

using namespace orva::test;
using namespace std::chrono_literals;

namespace {

// Gone, or a zombie waiting for a parent that will never read it (containers often have no
// init to reap orphans).
bool processGone(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

qint64 pidIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

}  // namespace

class TestRunEndings final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    BotHarness _bot;

private Q_SLOTS:
    void initTestCase()
    {
        _home = std::make_unique<TempHome>();
        QVERIFY(_home->isValid());
    }

    void init() { QVERIFY(_bot.start()); }
    void cleanup() { _bot.stop(); }

    // 10 000 characters of error output reach the chat whole, in messages Telegram accepts.
    void longErrorReachesTheChat()
    {
        QString trace;
        for (int i = 0; trace.size() < 10'000; ++i)
            trace += QStringLiteral("    at frame%1 (file.js:%1:7)\n").arg(i, 5, 10, QLatin1Char('0'));
        trace.truncate(10'000);
        _bot.claude->setStream(FakeClaudeScript().stderrText(trace).exitCode(1));
        _bot.send(QStringLiteral("go"));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QTRY_VERIFY(_bot.chat().size() >= 3 && !_bot.chat().contains(QStringLiteral("Thinking...")));
        const QStringList chat = _bot.chat();
        QVERIFY(chat.first().startsWith(QStringLiteral("Error:     at frame00000")));
        for (const QString &message : chat)
            QVERIFY(message.size() <= 4096);
        QVERIFY(chat.last().endsWith(trace.right(20).trimmed()));
        QCOMPARE(QString(chat.join(QString())).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')),
                 QString(QStringLiteral("Error: ") + trace).remove(QLatin1Char('\n')).remove(QLatin1Char(' ')));
        QVERIFY(!_bot.hasActivityStartingWith(QStringLiteral("Error sending")));
        // A stack trace reads as a code block, in every message it fills.
        for (const QJsonObject &message : _bot.api->sentMessages(BotHarness::kToken, BotHarness::kChat)) {
            const QJsonArray entities = message.value(QStringLiteral("entities")).toArray();
            QVERIFY2(
                std::any_of(entities.begin(), entities.end(),
                            [](const QJsonValue &e) { return e[QStringLiteral("type")] == QStringLiteral("pre"); }),
                qPrintable(QJsonDocument(message).toJson()));
        }
    }

    void crashAfterText_data()
    {
        QTest::addColumn<FakeClaudeScript>("script");
        QTest::addColumn<QStringList>("chat");
        QTest::newRow("segfault after text")
            << FakeClaudeScript().init().text(QStringLiteral("half done")).exitCode(139)
            << QStringList{"half done", "⚠️ Claude stopped unexpectedly (exit 139)."};
        // Dead by SIGSEGV after a tool call and before any text: told as a crash, not as a run
        // without output.
        QTest::newRow("segfault before text")
            << FakeClaudeScript().init().toolUse(QStringLiteral("Bash"), {{"command", "make"}}).dieBySignal(SIGSEGV)
            << QStringList{"⚠️ Claude stopped unexpectedly (exit 139)."};
        // The CLI ends an API error with a result and exit 1: that is its answer, not a crash.
        QTest::newRow("api error") << FakeClaudeScript()
                                          .init()
                                          .text(QStringLiteral("API Error: 500"))
                                          .result(QStringLiteral("API Error: 500"), true)
                                          .exitCode(1)
                                   << QStringList{"API Error: 500"};
        QTest::newRow("clean") << answering(QStringLiteral("all done")) << QStringList{"all done"};
    }

    void crashAfterText()
    {
        QFETCH(FakeClaudeScript, script);
        QFETCH(QStringList, chat);
        _bot.claude->setStream(script);
        _bot.send(QStringLiteral("go"));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QTRY_COMPARE(_bot.chat(), chat);
        QVERIFY(_bot.sendMarker());
        QCOMPARE(_bot.chat(), chat + QStringList{BotHarness::kMarkerAnswer});
    }

    // /cancel stops the turn and ends the tools it started; the stopped run is not reported as a
    // crash, and what it wrote arrives marked.
    void cancelEndsEveryProcessOfTheRun()
    {
        const QString pidFile = _bot.claude->scratchPath(QStringLiteral("tool.pid"));
        _bot.claude->setStream(FakeClaudeScript()
                                   .init()
                                   .text(QStringLiteral("running the tests"))
                                   .spawn(QStringLiteral("sleep"), {QStringLiteral("600")}, pidFile)
                                   .hang());
        _bot.send(QStringLiteral("run the tests"));
        QTRY_VERIFY(pidIn(pidFile) > 0);
        const qint64 tool = pidIn(pidFile);
        const qint64 cli = _bot.claude->invocations().value(0).pid;
        QVERIFY(!processGone(tool));

        _bot.send(QStringLiteral("/cancel"));
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("Cancelled current operation.")));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QTRY_VERIFY(processGone(tool));
        QVERIFY(processGone(cli));
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("running the tests\n\n(stopped)")));
        QVERIFY(_bot.sendMarker());
        QVERIFY(!_bot.chat().join('\n').contains(QStringLiteral("stopped unexpectedly")));
    }

    // Stopping the bot ends a run with one line in the chat, and its status message goes.
    void stoppingTheBotEndsTheRun()
    {
        const QString pidFile = _bot.claude->scratchPath(QStringLiteral("tool.pid"));
        _bot.claude->setStream(
            FakeClaudeScript().init().spawn(QStringLiteral("sleep"), {QStringLiteral("600")}, pidFile).hang());
        _bot.send(QStringLiteral("work"));
        QTRY_VERIFY(pidIn(pidFile) > 0);
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Thinking...")});

        QCoro::waitFor(_bot.service->stop());
        QVERIFY(!_bot.service->isRunning());
        QCOMPARE(_bot.chat(), QStringList{kRunEndedOnComputerText});
        QTRY_VERIFY(processGone(pidIn(pidFile)));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QTest::qWait(200);
        QCOMPARE(_bot.chat().size(), 1);
    }

    // A bot stopped while "Thinking..." is still on its way: the line about the ended run comes
    // below it, and the status message goes after the line.
    void stoppingBeforeThinkingIsOut()
    {
        _bot.claude->setStream(FakeClaudeScript().init().hang());
        _bot.api->injectFault(QStringLiteral("sendMessage"), Fault::heldBack());
        _bot.send(QStringLiteral("work"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);

        QCoro::Task<> stopping = _bot.service->stop();
        QTRY_VERIFY(_bot.activityHas(QStringLiteral("Claude run ended: the bot was stopped")));
        // "Thinking..." may still be behind the 👀 receipt: the chat's calls go one at a time.
        QTRY_COMPARE(_bot.api->callCount(QStringLiteral("sendMessage")), 1);
        _bot.api->releaseHeld();
        QCoro::waitFor(std::move(stopping));
        QCOMPARE(_bot.chat(), QStringList{kRunEndedOnComputerText});
        const QList<RecordedCall> sends = _bot.api->calls(QStringLiteral("sendMessage"));
        QCOMPARE(sends.size(), 2);
        QVERIFY(sends.last().sequence < _bot.api->lastCall(QStringLiteral("deleteMessage")).sequence);
    }

    // A run the stop ended is told once: its journal entry goes with the notice, though its CLI
    // (here one that takes its time over SIGTERM) is still ending when the stop returns.
    void aRunEndedByTheStopIsToldOnce()
    {
        _bot.claude->setStream(FakeClaudeScript().init().hang().onTerminate(FakeClaudeScript().sleep(3000)));
        _bot.send(QStringLiteral("work"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        QCoro::waitFor(_bot.service->stop());
        QVERIFY(_bot.chat().contains(kRunEndedOnComputerText));
        QFile journal(orva::bot::PromptQueue::journalPathFor(BotHarness::kToken, _bot.project->path()));
        QVERIFY(!journal.open(QIODevice::ReadOnly) || !journal.readAll().contains("work"));
    }

    // A message that arrives while the stop is ending the current run starts no CLI: it stays in
    // the journal for the next start, and the chat is told so before the connection goes.
    void messageDuringTheStopWaitsForTheNextStart()
    {
        const QString pidFile = _bot.claude->scratchPath(QStringLiteral("tool.pid"));
        _bot.claude->setStream(
            FakeClaudeScript().init().spawn(QStringLiteral("sleep"), {QStringLiteral("600")}, pidFile).hang());
        _bot.send(QStringLiteral("work"));
        QTRY_VERIFY(pidIn(pidFile) > 0);
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Thinking...")});
        const int runsBefore = _bot.claude->invocations().size();

        // The stop holds on removing the status message while the next message comes in.
        _bot.api->injectFault(QStringLiteral("deleteMessage"), Fault::delayed(8s));
        QCoro::Task<> stopping = _bot.service->stop();
        QTRY_COMPARE(_bot.runsEnded(), 1);
        _bot.send(QStringLiteral("one more thing"));
        QTRY_VERIFY(_bot.activity.contains(QStringLiteral("Message kept for the next start: the bot is stopping")));

        QCoro::waitFor(std::move(stopping));
        QVERIFY(!_bot.service->isRunning());
        QCOMPARE(_bot.claude->invocations().size(), runsBefore);
        QStringList chat = _bot.chat();
        chat.sort();
        QCOMPARE(chat, (QStringList{orva::test::kHeldWhileStoppingText, kRunEndedOnComputerText}));
        QVERIFY(QFile::exists(orva::bot::PromptQueue::journalPathFor(BotHarness::kToken, _bot.project->path())));
    }

    // A reply that Telegram refuses leaves a line in the activity list and the log.
    void failedReplyIsReported()
    {
        const QString release = _bot.claude->scratchPath(QStringLiteral("release"));
        _bot.claude->setStream(FakeClaudeScript().init().waitForFile(release).exitCode(0));  // no output at all
        _bot.send(QStringLiteral("go"));
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Thinking...")});
        _bot.api->injectFault(QStringLiteral("sendMessage"),
                              Fault::status(400, QStringLiteral("Bad Request: chat not found")));
        _bot.claude->touch(release);
        QTRY_VERIFY(
            _bot.activity.contains(QStringLiteral("Error sending message: Bad Request: chat not found (sendMessage)")));
        QTRY_VERIFY(_bot.chat().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRunEndings)
#include "test_run_endings.moc"
