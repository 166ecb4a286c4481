// Recovery from a full context as the chat sees it: the fake `claude` reports the full context,
// the picker lists the session files of a temporary home, and a button press re-runs the prompt.

#include "bot_harness.h"
#include "support/temp_home.h"

#include <QFile>
#include <QJsonArray>

using namespace orva::test;

namespace {

const QDateTime kPickerNow(QDate(2025, 3, 14), QTime(12, 0));
const QString kIdA = QStringLiteral("aaaaaaaa-1111-4000-8000-000000000001");
const QString kIdB = QStringLiteral("bbbbbbbb-2222-4000-8000-000000000002");
const QString kFull = QStringLiteral("Prompt is too long");
const QString kPickerHeading = QStringLiteral("⚠️ Context is full. Choose a session:");

QString digitKeycap(int digit)
{
    return QString::number(digit) + QChar(0xfe0f) + QChar(0x20e3);
}

}  // namespace

class TestSessionPicker final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    BotHarness _bot;

    // A session file of exactly `size` bytes whose first prompt is `prompt`, last written
    // `secondsAgo` before the frozen now.
    bool writeSession(const QString &id, const QString &prompt, qint64 size, qint64 secondsAgo)
    {
        const QString path = _bot.sessionFolder() + QLatin1Char('/') + id + QStringLiteral(".jsonl");
        QByteArray line =
            "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"" + prompt.toUtf8() + "\"}}\n";
        const QByteArray filler = "{\"type\":\"assistant\",\"pad\":\"";
        line += filler + QByteArray(size - line.size() - filler.size() - 3, 'x') + "\"}\n";
        if (!writeFile(path, line))
            return false;
        QFile file(path);
        return file.open(QIODevice::ReadWrite)
            && file.setFileTime(kPickerNow.addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    }

    QJsonObject picker() const { return _bot.sentMessageStartingWith(kPickerHeading); }
    int pickerCount() const
    {
        const QStringList texts = _bot.chat();
        return int(
            std::count_if(texts.begin(), texts.end(), [](const QString &t) { return t.startsWith(kPickerHeading); }));
    }
    static QStringList buttonData(const QJsonObject &message)
    {
        QStringList data;
        for (const QJsonValue &row :
             message[QStringLiteral("reply_markup")][QStringLiteral("inline_keyboard")].toArray())
            data << row[0][QStringLiteral("callback_data")].toString();
        return data;
    }
    void press(const QJsonObject &message, const QString &data, qint64 from = BotHarness::kUser)
    {
        _bot.api->pushCallbackQuery(BotHarness::kToken, from, message, data);
    }
    QStringList argumentsOfRun(int n) const { return _bot.claude->invocations().value(n).arguments; }

    // Sends `prompt`, which the CLI answers with a full context, and waits for the picker. With a
    // session, the run continues that one (and writes to its file) as -c continues the newest.
    bool fillContext(const QString &prompt, const QString &session = {})
    {
        const int pickers = pickerCount();
        _bot.claude->setStream(session.isEmpty()
                                   ? answering(kFull)
                                   : FakeClaudeScript().init(session).text(kFull).result(kFull, false, session));
        _bot.send(prompt);
        return QTest::qWaitFor([&] { return pickerCount() == pickers + 1; }, 10'000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home = std::make_unique<TempHome>();
        QVERIFY(_home->isValid());
        QVERIFY2(!FakeClaude::builtExecutable().isEmpty(), "ORVA_FAKE_CLAUDE is not set");
    }

    void init()
    {
        QDir(_home->filePath(QStringLiteral(".claude"))).removeRecursively();
        _bot.startWallTime = kPickerNow;
        QVERIFY(_bot.start());
    }

    void cleanup() { _bot.stop(); }

    // The picker lists the four newest sessions with keycaps, ages and sizes; "Start Fresh" first.
    // The run that met the full context went on in the newest one, which its CLI wrote to as it
    // ended: that session is "0m" old.
    void offersTheNewestSessions()
    {
        QVERIFY(writeSession(kIdA, QStringLiteral("Fix the login form"), 1536, 5 * 60 + 30));
        QVERIFY(writeSession(kIdB, QStringLiteral("Add tests"), 10 * 1024, 3 * 3600));
        QVERIFY(writeSession(QStringLiteral("cccc"), QStringLiteral("Old"), 1535, 2 * 86400 + 60));
        QVERIFY(writeSession(QStringLiteral("dddd"), QStringLiteral("Older"), 2048, 3 * 86400));
        QVERIFY(writeSession(QStringLiteral("eeee"), QStringLiteral("Oldest"), 2048, 9 * 86400));
        // The run continues the newest session, which it has just written to.
        QVERIFY(fillContext(QStringLiteral("big question"), kIdA));

        const QJsonObject message = picker();
        QCOMPARE(message[QStringLiteral("text")].toString(),
                 kPickerHeading + QStringLiteral("\n\n🆕 Start Fresh - Begin new conversation\n\n") + digitKeycap(1)
                     + QStringLiteral(" 0m ago • 2KB\n└ \"Fix the login form\"\n\n") + digitKeycap(2)
                     + QStringLiteral(" 3h ago • 10KB\n└ \"Add tests\"\n\n") + digitKeycap(3)
                     + QStringLiteral(" 2d ago • 1KB\n└ \"Old\"\n\n") + digitKeycap(4)
                     + QStringLiteral(" 3d ago • 2KB\n└ \"Older\""));
        QCOMPARE(buttonData(message),
                 (QStringList{"session:new", "session:" + kIdA, "session:" + kIdB, "session:cccc", "session:dddd"}));
        const QJsonArray rows = message[QStringLiteral("reply_markup")][QStringLiteral("inline_keyboard")].toArray();
        QCOMPARE(rows[0][0][QStringLiteral("text")].toString(), QStringLiteral("🆕 Start Fresh"));
        QCOMPARE(rows[2][0][QStringLiteral("text")].toString(), digitKeycap(2) + QStringLiteral(" Resume (3h ago)"));
        QVERIFY(!_bot.api->lastCall(QStringLiteral("sendMessage")).has(QStringLiteral("parse_mode")));
        QVERIFY(_bot.activityHas(QStringLiteral("Context full, showing session picker")));
        QVERIFY(_bot.activityHas(QStringLiteral("Found 5 sessions")));
        // The CLI's own words about the full context never reach the chat.
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QVERIFY(!_bot.chat().contains(kFull));
    }

    // Resume a session, keep using it, then start fresh: the runs' command lines and /session.
    void resumeThenStartFresh()
    {
        QVERIFY(writeSession(kIdA, QStringLiteral("Fix the login form"), 2048, 600));
        QVERIFY(fillContext(QStringLiteral("big question")));

        _bot.claude->setStream(answering(QStringLiteral("resumed answer")));
        press(picker(), QStringLiteral("session:") + kIdA);
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("resumed answer")));
        QCOMPARE(_bot.api->calls(QStringLiteral("answerCallbackQuery")).size(), 1);
        QVERIFY(!_bot.api->lastCall(QStringLiteral("answerCallbackQuery")).has(QStringLiteral("text")));
        QStringList args = argumentsOfRun(1);
        QVERIFY2(args.contains(QStringLiteral("--resume=") + kIdA), qPrintable(args.join(' ')));
        QVERIFY(!args.contains(QStringLiteral("-c")));
        QCOMPARE(_bot.promptOfRun(1), QStringLiteral("big question"));
        for (const QString &line :
             {QStringLiteral("Button pressed: session:") + kIdA, QStringLiteral("Session selected: ") + kIdA,
              QStringLiteral("Stored session selection: ") + kIdA, QStringLiteral("Resuming session: ") + kIdA})
            QVERIFY2(_bot.activityHas(line), qPrintable(line));
        // The re-run says it resumes; "Using selected session" belongs to the chat's later messages.
        QVERIFY(!_bot.activityHas(QStringLiteral("Using selected session: ") + kIdA));

        _bot.send(QStringLiteral("/session"));
        QTRY_VERIFY(
            _bot.chat().contains(QStringLiteral("Current session: aaaaaaaa...\n\nUse /session clear to reset.")));

        // The choice holds for the chat's next message, which fills the context again.
        QTRY_COMPARE(_bot.runsEnded(), 2);
        QVERIFY(fillContext(QStringLiteral("next question")));
        args = argumentsOfRun(2);
        QVERIFY2(args.contains(QStringLiteral("--resume=") + kIdA), qPrintable(args.join(' ')));
        QVERIFY(_bot.activityHas(QStringLiteral("Using selected session: ") + kIdA));

        _bot.claude->setStream(answering(QStringLiteral("fresh answer")));
        press(picker(), QStringLiteral("session:new"));
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("fresh answer")));
        args = argumentsOfRun(3);
        QVERIFY2(!args.contains(QStringLiteral("-c")) && !args.join(' ').contains(QStringLiteral("--resume")),
                 qPrintable(args.join(' ')));
        QCOMPARE(_bot.promptOfRun(3), QStringLiteral("next question"));
        QVERIFY(_bot.activityHas(QStringLiteral("Cleared session selection (starting fresh)")));
        QVERIFY(_bot.activityHas(QStringLiteral("Starting fresh session")));

        _bot.send(QStringLiteral("/session"));
        QTRY_COMPARE(_bot.chat().last(), QStringLiteral("No session selected. Using most recent session (auto)."));
    }

    // A prompt sent while a picker waits is queued behind it: a press runs the kept prompt first,
    // then the queued one, each once; a second press finds nothing pending.
    void aWaitingPickerGoesBeforeTheQueue()
    {
        QVERIFY(fillContext(QStringLiteral("first prompt")));
        const QJsonObject firstPicker = picker();
        QTRY_COMPARE(_bot.runsEnded(), 1);
        _bot.claude->setStream(answering(QStringLiteral("done")));
        _bot.send(QStringLiteral("second prompt"));
        QTRY_COMPARE(_bot.chat().last(), QStringLiteral("⏳ Queued — runs after the current one (1 ahead)."));
        QCOMPARE(_bot.claude->invocations().size(), 1);

        press(firstPicker, QStringLiteral("session:new"));
        QTRY_COMPARE(_bot.runsEnded(), 3);
        QCOMPARE(_bot.promptOfRun(1), QStringLiteral("first prompt"));
        QCOMPARE(_bot.promptOfRun(2), QStringLiteral("second prompt"));

        press(firstPicker, QStringLiteral("session:new"));
        QTRY_COMPARE(_bot.chat().last(), QStringLiteral("No pending message. Please resend."));
        QCOMPARE(_bot.claude->invocations().size(), 3);
    }

    // A second full context in the re-run is an answer like any other, not a new picker.
    void theReRunShowsAFullContextAsText()
    {
        QVERIFY(fillContext(QStringLiteral("big question")));
        press(picker(), QStringLiteral("session:new"));  // the CLI still answers with a full context
        QTRY_VERIFY(_bot.chat().contains(kFull));
        QCOMPARE(pickerCount(), 1);
    }

    // Only what the picker offered is a choice: a made-up session id is answered and runs nothing.
    void aSessionThatWasNotOfferedRunsNothing()
    {
        QVERIFY(writeSession(kIdA, QStringLiteral("Fix the login form"), 2048, 600));
        QVERIFY(fillContext(QStringLiteral("big question")));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        press(picker(), QStringLiteral("session:--dangerously-skip-permissions"));
        press(picker(), QStringLiteral("session:") + kIdB);
        QTRY_COMPARE(_bot.api->callCount(QStringLiteral("answerCallbackQuery")), 2);
        QCOMPARE(_bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
                 QStringLiteral("This request has expired"));
        QCOMPARE(_bot.claude->invocations().size(), 1);

        // The kept prompt still runs from an offered button.
        _bot.claude->setStream(answering(QStringLiteral("resumed")));
        press(picker(), QStringLiteral("session:") + kIdA);
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("resumed")));
    }

    // A stranger's press is answered "Not authorized" and changes nothing.
    void refusesAStrangersPress()
    {
        QVERIFY(fillContext(QStringLiteral("big question")));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        const int activity = int(_bot.activity.size());
        press(picker(), QStringLiteral("session:new"), BotHarness::kStranger);
        QTRY_COMPARE(_bot.api->callCount(QStringLiteral("answerCallbackQuery")), 1);
        QCOMPARE(_bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
                 QStringLiteral("Not authorized"));
        // A second press of the stranger: once it is answered, the first was handled whole.
        press(picker(), QStringLiteral("session:new"), BotHarness::kStranger);
        QTRY_COMPARE(_bot.api->callCount(QStringLiteral("answerCallbackQuery")), 2);
        QCOMPARE(_bot.activity.size(), activity);
        QCOMPARE(_bot.claude->invocations().size(), 1);

        // The kept prompt is still there for the owner.
        _bot.claude->setStream(answering(QStringLiteral("owner's run")));
        press(picker(), QStringLiteral("session:new"));
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("owner's run")));
    }
};

QTEST_GUILESS_MAIN(TestSessionPicker)
#include "test_session_picker.moc"
