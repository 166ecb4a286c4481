// What shapes a run (its chat, session, permission mode) travels with it whole: through the
// journal across a restart, into the re-run after a session choice, into a kept CLI, and into a
// running turn; and the session a run continues is named, never left to -c once one exists.

#include "bot/prompt_queue.h"
#include "bot_harness.h"
#include "support/temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <csignal>

using orva::test::BotHarness;
using orva::test::FakeClaude;
using orva::test::FakeClaudeScript;

namespace {

constexpr auto kKeepFor = std::chrono::minutes(10);
const QString kPhoneSession = QString::fromLatin1(orva::test::kFakeSessionId);
const QString kTerminalSession = QStringLiteral("22222222-3333-4444-8555-666666666666");

bool processGone(qint64 pid)
{
    return QTest::qWaitFor([pid] { return ::kill(pid_t(pid), 0) != 0; }, 30'000);
}

// A conversation's line as the CLI writes it, at the given time.
QByteArray entryLine(const char *type, const QString &text, const QString &timestamp)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)},
                                     {QStringLiteral("timestamp"), timestamp},
                                     {QStringLiteral("message"),
                                      QJsonObject{{QStringLiteral("role"), QString::fromLatin1(type)},
                                                  {QStringLiteral("content"), text}}}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

QByteArray costLine(double total)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("cost-state")},
                                     {QStringLiteral("totalCostUSD"), total}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

QStringList buttonLabels(const QJsonObject &message)
{
    QStringList labels;
    for (const QJsonValue &row : message[QStringLiteral("reply_markup")][QStringLiteral("inline_keyboard")].toArray()) {
        for (const QJsonValue &button : row.toArray())
            labels << button[QStringLiteral("text")].toString();
    }
    return labels;
}

QString buttonData(const QJsonObject &message, const QString &label)
{
    for (const QJsonValue &row : message[QStringLiteral("reply_markup")][QStringLiteral("inline_keyboard")].toArray()) {
        for (const QJsonValue &button : row.toArray()) {
            if (button[QStringLiteral("text")].toString() == label)
                return button[QStringLiteral("callback_data")].toString();
        }
    }
    return {};
}

}  // namespace

class TestRunIdentity final : public QObject
{
    Q_OBJECT

    std::unique_ptr<orva::test::TempHome> _home;
    BotHarness _bot;

    QString sessionPath(const QString &id) const { return _bot.sessionFolder() + u'/' + id + QStringLiteral(".jsonl"); }
    bool appendSession(const QString &id, const QByteArray &lines) const
    {
        QDir().mkpath(_bot.sessionFolder());
        QFile file(sessionPath(id));
        return file.open(QIODevice::Append) && file.write(lines) == lines.size();
    }
    // The project folder exists before the bot starts, so a test can write its sessions first.
    void makeProject()
    {
        _bot.project = std::make_unique<QTemporaryDir>();
        _bot.claude = std::make_unique<FakeClaude>();
    }
    bool ask(const QString &prompt)
    {
        _bot.claude->setForPrompt(prompt, orva::test::answering(QStringLiteral("answer ") + prompt));
        _bot.send(prompt);
        return QTest::qWaitFor([&] { return _bot.chat().contains(QStringLiteral("answer ") + prompt); }, 30'000);
    }
    QStringList argumentsOfRun(int n) const { return _bot.claude->invocations().value(n).arguments; }
    void press(const QJsonObject &message, const QString &data)
    {
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, message, data);
    }
    static FakeClaudeScript planning()
    {
        return FakeClaudeScript().init().exitPlanMode(QStringLiteral("# Plan\n\n1. Do it"),
                                                      FakeClaudeScript().result(QStringLiteral("planned")),
                                                      FakeClaudeScript().result(QStringLiteral("not planned")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home = std::make_unique<orva::test::TempHome>();
        QVERIFY(_home->isValid());
        QVERIFY2(!FakeClaude::builtExecutable().isEmpty(), "ORVA_FAKE_CLAUDE is not set");
    }
    void cleanup()
    {
        if (_bot.project)
            QFile::remove(orva::bot::PromptQueue::journalPathFor(BotHarness::kToken, _bot.project->path()));
        _bot.stop();
    }

    // A prompt left waiting in the journal runs after the restart as it was accepted: a /plan in
    // plan mode; an entry of an older journal, which kept no mode, in the bot's own.
    void aWaitingPromptRunsAfterARestartAsItWasAccepted_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<bool>("planMode");
        QTest::newRow("/plan") << "plan" << true;
        QTest::newRow("older journal") << QString() << false;
    }
    void aWaitingPromptRunsAfterARestartAsItWasAccepted()
    {
        QFETCH(QString, permission);
        QFETCH(bool, planMode);
        makeProject();
        QJsonObject entry{{QStringLiteral("id"), 7},
                          {QStringLiteral("chat"), BotHarness::kChat},
                          {QStringLiteral("prompt"), QStringLiteral("add storage")},
                          {QStringLiteral("mode"), QStringLiteral("continue")},
                          {QStringLiteral("accepted"), QDateTime::currentMSecsSinceEpoch()},
                          {QStringLiteral("running"), false}};
        if (!permission.isEmpty())
            entry.insert(QStringLiteral("permission"), permission);
        const QString journal = orva::bot::PromptQueue::journalPathFor(BotHarness::kToken, _bot.project->path());
        QDir().mkpath(QFileInfo(journal).path());
        QFile file(journal);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("entries"), QJsonArray{entry}}})
                .toJson());
        file.close();
        _bot.claude->setForPrompt(QStringLiteral("add storage"), orva::test::answering(QStringLiteral("stored")));
        _bot.startWallTime = QDateTime::currentDateTime();
        QVERIFY(_bot.start());
        QTRY_VERIFY_WITH_TIMEOUT(_bot.chat().contains(QStringLiteral("stored")), 30'000);
        const QStringList arguments = argumentsOfRun(0);
        QCOMPARE(arguments.join(u' ').contains(QStringLiteral("--permission-mode plan")), planMode);
    }

    // A /plan that meets a full context is run again in the chosen session still in plan mode.
    void aPlanAfterASessionChoiceStaysAPlan()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(orva::test::answering(QStringLiteral("Prompt is too long")));
        _bot.send(QStringLiteral("/plan add storage"));
        QJsonObject picker;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(picker = _bot.sentMessageStartingWith(QStringLiteral("⚠️ Context is full"))).isEmpty(), 30'000);
        _bot.claude->setStream(orva::test::answering(QStringLiteral("planned anew")));
        press(picker, buttonData(picker, buttonLabels(picker).last()));
        QTRY_VERIFY_WITH_TIMEOUT(_bot.chat().contains(QStringLiteral("planned anew")), 30'000);
        QCOMPARE(_bot.claude->invocations().size(), 2);
        QVERIFY(argumentsOfRun(1).join(u' ').contains(QStringLiteral("--permission-mode plan")));
    }

    // "➕ Tell Claude now" is offered only to a prompt that would run as the running one does.
    void tellClaudeNowOnlyForTheSameRun_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("waiting");
        QTest::addColumn<bool>("offered");
        QTest::newRow("plain behind plain") << "build it"
                                            << "and test it" << true;
        QTest::newRow("/plan behind plain") << "build it"
                                            << "/plan and test it" << false;
        QTest::newRow("plain behind /plan") << "/plan build it"
                                            << "and test it" << false;
    }
    void tellClaudeNowOnlyForTheSameRun()
    {
        QFETCH(QString, running);
        QFETCH(QString, waiting);
        QFETCH(bool, offered);
        QVERIFY(_bot.start());
        const QString go = _bot.claude->scratchPath(QStringLiteral("go"));
        _bot.claude->setForPrompt(QStringLiteral("build it"),
                                  FakeClaudeScript().init().waitForFile(go).result(QStringLiteral("built")));
        _bot.claude->setStream(orva::test::answering(QStringLiteral("tested")));
        _bot.send(running);
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        _bot.send(waiting);
        QJsonObject notice;
        QTRY_VERIFY(!(notice = _bot.sentMessageStartingWith(QStringLiteral("⏳ Queued"))).isEmpty());
        QCOMPARE(buttonLabels(notice).contains(QStringLiteral("➕ Tell Claude now")), offered);
        _bot.claude->touch(go);
        QTRY_COMPARE_WITH_TIMEOUT(_bot.runsEnded(), 2, 30'000);
    }

    // Queue buttons and listings belong to their chat: /queue in a group lists none of the owner's
    // private prompts, and a button's key pressed from another chat's message does nothing; on its
    // own notice it works.
    void queueButtonsStayInTheirChat()
    {
        QVERIFY(_bot.start());
        constexpr qint64 kGroup = -100123;
        const QString go = _bot.claude->scratchPath(QStringLiteral("go"));
        _bot.claude->setForPrompt(QStringLiteral("build it"),
                                  FakeClaudeScript().init().waitForFile(go).result(QStringLiteral("built")));
        _bot.claude->setStream(orva::test::answering(QStringLiteral("tested")));
        _bot.send(QStringLiteral("build it"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        _bot.send(QStringLiteral("private second thought"));
        QJsonObject notice;
        QTRY_VERIFY(!(notice = _bot.sentMessageStartingWith(QStringLiteral("⏳ Queued"))).isEmpty());
        const QString tell = buttonData(notice, QStringLiteral("➕ Tell Claude now"));
        QVERIFY(!tell.isEmpty());

        orva::test::FakeBotApi::IncomingMessage listing;
        listing.chatId = kGroup;
        listing.from =
            orva::test::FakeBotApi::user(BotHarness::kUser, QStringLiteral("Owner"), QStringLiteral("owner"));
        listing.text = QStringLiteral("/queue");
        listing.extra = QJsonObject{{"chat", QJsonObject{{"id", kGroup}, {"type", "supergroup"}, {"title", "Team"}}}};
        _bot.api->pushMessage(BotHarness::kToken, listing);
        QTRY_VERIFY(!_bot.api->sentTexts(BotHarness::kToken, kGroup).isEmpty());
        QCOMPARE(_bot.api->sentTexts(BotHarness::kToken, kGroup), QStringList{QStringLiteral("Nothing is waiting.")});

        QJsonObject elsewhere = notice;
        elsewhere.insert(QStringLiteral("chat"),
                         QJsonObject{{"id", kGroup}, {"type", "supergroup"}, {"title", "Team"}});
        press(elsewhere, tell);
        press(notice, tell);
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("Sent to the running task.")));
        QCOMPARE(_bot.api->sentTexts(BotHarness::kToken, kGroup).size(), 1);
        _bot.claude->touch(go);
        QTRY_COMPARE_WITH_TIMEOUT(_bot.runsEnded(), 1, 30'000);
        QVERIFY(_bot.sendMarker());
        QCOMPARE(_bot.claude->invocations().size(), 2);  // the marker's; the told prompt ran in the turn
    }

    // A question's button pressed before the bot has read the reply to the question's send (the
    // message id not known yet) answers it by its key: the CLI gets the answer and the run ends.
    void aQuestionPressedBeforeItsSendReturnedIsAnswered()
    {
        QVERIFY(_bot.start());
        const QString go = _bot.claude->scratchPath(QStringLiteral("go"));
        const QString done = _bot.claude->scratchPath(QStringLiteral("done"));
        _bot.claude->setStream(FakeClaudeScript().init().waitForFile(go).askPermission(
            QStringLiteral("Write"), {{"file_path", "{cwd}/notes.txt"}, {"content", "hello"}},
            FakeClaudeScript().waitForFile(done).result(QStringLiteral("written")),
            FakeClaudeScript().result(QStringLiteral("not written"))));
        const QJsonObject pushed = _bot.api->pushText(BotHarness::kToken, BotHarness::kChat, BotHarness::kUser,
                                                      QStringLiteral("write the notes"));
        QTRY_VERIFY_WITH_TIMEOUT(_bot.chat().contains(QStringLiteral("Thinking...")), 30'000);
        _bot.api->injectFault(QStringLiteral("sendMessage"), orva::test::Fault::heldBack());
        _bot.claude->touch(go);
        QTRY_COMPARE_WITH_TIMEOUT(_bot.api->heldCount(), 1, 30'000);
        const orva::test::RecordedCall question = _bot.api->lastCall(QStringLiteral("sendMessage"));
        // The message Telegram made of it: the next id of the bot's messages.
        qint64 lastId = pushed.value(QStringLiteral("message_id")).toInteger();
        for (const QJsonObject &sent : _bot.api->sentMessages(BotHarness::kToken, BotHarness::kChat))
            lastId = std::max(lastId, sent.value(QStringLiteral("message_id")).toInteger());
        QJsonObject shown{{QStringLiteral("message_id"), lastId + 1},
                          {QStringLiteral("date"), 1},
                          {QStringLiteral("chat"), QJsonObject{{"id", BotHarness::kChat}, {"type", "private"}}},
                          {QStringLiteral("text"), question.text(QStringLiteral("text"))},
                          {QStringLiteral("reply_markup"), question.object(QStringLiteral("reply_markup"))}};
        press(shown, buttonData(shown, QStringLiteral("✅ Allow")));
        QTRY_COMPARE_WITH_TIMEOUT(_bot.claude->permissionAnswers().size(), 1, 30'000);
        QCOMPARE(_bot.claude->permissionAnswers().first().answer.value(QStringLiteral("behavior")).toString(),
                 QStringLiteral("allow"));
        _bot.api->releaseHeld();
        QTRY_VERIFY(!_bot.sentMessageStartingWith(question.text(QStringLiteral("text")).left(10)).isEmpty());
        _bot.claude->touch(done);
        QTRY_VERIFY_WITH_TIMEOUT(_bot.chat().contains(QStringLiteral("written")), 30'000);
        QTRY_COMPARE(_bot.runsEnded(), 1);
        // The guess at the message's id was right, so the press was on the question's message.
        QCOMPARE(_bot.sentMessageStartingWith(question.text(QStringLiteral("text")).left(10))
                     .value(QStringLiteral("message_id"))
                     .toInteger(),
                 lastId + 1);
    }

    // A plan approved in the CLI's turn switched the CLI's own mode: it is not kept as a plan-mode
    // CLI, and the next /plan starts one in plan mode.
    void aCliWhosePlanWasApprovedIsNotKept_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("approve") << "✅ Approve";
        QTest::newRow("approve, allow edits") << "✅ Approve, allow edits";
    }
    void aCliWhosePlanWasApprovedIsNotKept()
    {
        QFETCH(QString, button);
        QVERIFY(_bot.start());
        _bot.service->setKeepClaudeReady(kKeepFor);
        _bot.claude->setStream(planning());
        _bot.send(QStringLiteral("/plan add storage"));
        QJsonObject question;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(question = _bot.sentMessageStartingWith(QStringLiteral("Approve this plan?"))).isEmpty(), 30'000);
        press(question, buttonData(question, button));
        QTRY_VERIFY_WITH_TIMEOUT(_bot.chat().contains(QStringLiteral("planned")), 30'000);
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QVERIFY(processGone(_bot.claude->invocations().value(0).pid));
        QCOMPARE(_bot.service->claude().readyCount(), 0);

        _bot.send(QStringLiteral("/plan add more"));
        QTRY_VERIFY_WITH_TIMEOUT(!_bot.sentMessageStartingWith(QStringLiteral("Approve this plan?")).isEmpty()
                                     && _bot.claude->invocations().size() == 2,
                                 30'000);
        QVERIFY(argumentsOfRun(1).join(u' ').contains(QStringLiteral("--permission-mode plan")));
    }

    // A kept CLI whose session another process went on in (a terminal's --resume, another chat)
    // is ended; untouched, it takes the next message.
    void aKeptCliWhoseSessionGrewIsEnded_data()
    {
        QTest::addColumn<bool>("grown");
        QTest::newRow("untouched") << false;
        QTest::newRow("written by another process") << true;
    }
    void aKeptCliWhoseSessionGrewIsEnded()
    {
        QFETCH(bool, grown);
        makeProject();
        QVERIFY(appendSession(kPhoneSession, entryLine("user", QStringLiteral("hello"), "2026-01-01T10:00:00.000Z")));
        QVERIFY(_bot.start());
        _bot.service->setKeepClaudeReady(kKeepFor);
        QVERIFY(ask(QStringLiteral("one")));
        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        QVERIFY(argumentsOfRun(0).contains(QStringLiteral("--resume=") + kPhoneSession));
        if (grown)
            QVERIFY(appendSession(kPhoneSession,
                                  entryLine("user", QStringLiteral("from the terminal"), "2026-01-01T10:05:00.000Z")));
        QVERIFY(ask(QStringLiteral("two")));
        QCOMPARE(_bot.claude->invocations().size(), grown ? 2 : 1);
        if (grown) {
            QVERIFY(argumentsOfRun(1).contains(QStringLiteral("--resume=") + kPhoneSession));
            QVERIFY(processGone(_bot.claude->invocations().value(0).pid));
        }
    }

    // The user went on in a terminal in another session while the phone's CLI was kept. The kept
    // CLI is ended and writes to its own session as it closes, so the newest file is the phone's:
    // the next run names the terminal's conversation instead of leaving the choice to -c.
    void theNextRunResumesTheConversationHadLast()
    {
        makeProject();
        QVERIFY(appendSession(kPhoneSession, entryLine("user", QStringLiteral("hello"), "2026-01-01T10:00:00.000Z")));
        QVERIFY(_bot.start());
        _bot.service->setKeepClaudeReady(kKeepFor);
        QVERIFY(ask(QStringLiteral("one")));
        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        // The terminal's turn comes after the phone's, whose CLI stamped its entries as it ran.
        const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60);
        const auto stamp = [](const QDateTime &at) { return at.toString(Qt::ISODateWithMs); };
        QVERIFY(appendSession(kTerminalSession,
                              entryLine("user", QStringLiteral("from the terminal"), stamp(later))
                                  + entryLine("assistant", QStringLiteral("done"), stamp(later.addSecs(5)))));
        QVERIFY(ask(QStringLiteral("two")));
        QCOMPARE(_bot.claude->invocations().size(), 2);
        QVERIFY(argumentsOfRun(1).contains(QStringLiteral("--resume=") + kTerminalSession));
        QVERIFY(!argumentsOfRun(1).contains(QStringLiteral("-c")));
        // The kept CLI wrote its closing line as it ended.
        QVERIFY(processGone(_bot.claude->invocations().value(0).pid));
        QFile phone(sessionPath(kPhoneSession));
        QVERIFY(phone.open(QIODevice::ReadOnly));
        QVERIFY(phone.readAll().contains("cost-state"));
    }

    // Without any conversation in the project the CLI continues with -c (a new session).
    void withoutAConversationTheRunUsesContinue()
    {
        QVERIFY(_bot.start());
        QVERIFY(ask(QStringLiteral("one")));
        QVERIFY(argumentsOfRun(0).contains(QStringLiteral("-c")));
        QVERIFY(!argumentsOfRun(0).join(u' ').contains(QStringLiteral("--resume")));
    }

    // /stub right after a message, while the chat's CLI is kept: the kept CLI is ended and its
    // closing write is done before the session is rewritten.
    void stubAfterAMessageWaitsForTheKeptCli()
    {
        makeProject();
        QVERIFY(appendSession(kPhoneSession, entryLine("user", QStringLiteral("hello"), "2026-01-01T10:00:00.000Z")));
        QVERIFY(_bot.start());
        _bot.service->setKeepClaudeReady(kKeepFor);
        QVERIFY(ask(QStringLiteral("one")));
        QTRY_COMPARE(_bot.service->claude().readyCount(), 1);
        // The run is over once its status message is gone.
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("answer one")});
        _bot.send(QStringLiteral("/stub"));
        QTRY_VERIFY2_WITH_TIMEOUT(_bot.chat().size() > 2, qPrintable(_bot.chat().join(u'\n')), 30'000);
        QVERIFY2(_bot.chat().last().startsWith(QStringLiteral("Done.")), qPrintable(_bot.chat().join(u'\n')));
        QVERIFY(processGone(_bot.claude->invocations().value(0).pid));
    }
};

QTEST_GUILESS_MAIN(TestRunIdentity)
#include "test_run_identity.moc"
