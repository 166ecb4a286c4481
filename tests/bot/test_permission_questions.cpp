// Tool permissions asked on the phone: the fake `claude` runs in prompt mode and asks for a tool
// the way the real CLI does (a can_use_tool control request); the bot asks in the chat, and a
// button press, the time limit, /cancel or the end of the run answers it. The fake records every
// answer it gets.

#include "bot_harness.h"
#include "support/temp_home.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace orva::test;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

constexpr int kWait = 20'000;  // generous: tests share two cores with builds
const QString kQuestionStart = QStringLiteral("🔐 Claude wants to use ");

}  // namespace

class TestPermissionQuestions final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    BotHarness _bot;

    QString path(const QString &name) const { return _bot.project->path() + QLatin1Char('/') + name; }
    json writeInput(const QString &name) const
    {
        return json{{"file_path", path(name).toStdString()}, {"content", "hello\nworld\n"}};
    }

    // A run that asks to write `name`; the answer shows which branch the CLI took.
    FakeClaudeScript writing(const QString &name, const FakeClaudeScript &afterAllow = {}) const
    {
        FakeClaudeScript allowed = afterAllow;
        allowed.toolResult(QStringLiteral("File created"))
            .text(QStringLiteral("Wrote it."))
            .result(QStringLiteral("Wrote it."));
        return FakeClaudeScript()
            .init()
            .toolUse(QStringLiteral("Write"), writeInput(name))
            .askPermission(QStringLiteral("Write"), writeInput(name), allowed,
                           FakeClaudeScript()
                               .toolResult(QStringLiteral("{denyMessage}"))
                               .result(QStringLiteral("I was not allowed: {denyMessage}")),
                           true);
    }

    QList<QJsonObject> questions() const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &message : _bot.api->sentMessages(BotHarness::kToken, BotHarness::kChat)) {
            if (message.value(QStringLiteral("text")).toString().startsWith(kQuestionStart))
                found << message;
        }
        return found;
    }
    bool waitForQuestions(int count) const
    {
        return QTest::qWaitFor([&] { return questions().size() >= count; }, kWait);
    }
    static QString dataOf(const QJsonObject &question, int row, int column)
    {
        return question[QStringLiteral("reply_markup")][QStringLiteral("inline_keyboard")][row][column]
                       [QStringLiteral("callback_data")]
                           .toString();
    }
    void press(const QJsonObject &question, int row, int column, qint64 from = BotHarness::kUser)
    {
        _bot.api->pushCallbackQuery(BotHarness::kToken, from, question, dataOf(question, row, column));
    }
    bool waitForCallbackAnswers(int count) const
    {
        return _bot.api->waitForCall(QStringLiteral("answerCallbackQuery"), count, std::chrono::milliseconds(kWait));
    }
    QString lastCallbackText() const
    {
        return _bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text"));
    }
    bool waitForChat(const QString &text) const
    {
        return QTest::qWaitFor([&] { return _bot.chat().contains(text); }, kWait);
    }
    bool waitForActivity(const QString &line) const
    {
        return QTest::qWaitFor([&] { return _bot.activityHas(line); }, kWait);
    }
    bool waitForRunEnd(int count = 1) const
    {
        return QTest::qWaitFor([&] { return _bot.runsEnded() >= count; }, kWait);
    }
    bool waitForQuestionEnding(const QString &decisionStart) const
    {
        return QTest::qWaitFor(
            [&] {
                const auto asked = questions();
                return !asked.isEmpty() && asked.first()[QStringLiteral("text")].toString().contains(decisionStart);
            },
            kWait);
    }
    QJsonObject inputObject(const QString &name) const
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(writeInput(name).dump())).object();
    }

private Q_SLOTS:
    void initTestCase() { _home = std::make_unique<TempHome>(); }
    void cleanup() { _bot.stop(); }

    void allowRunsTheTool()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(writing(QStringLiteral("notes.txt")));
        _bot.send(QStringLiteral("write notes"));
        QVERIFY(waitForQuestions(1));
        const QJsonObject question = questions().first();
        QCOMPARE(question[QStringLiteral("text")].toString(),
                 QStringLiteral("🔐 Claude wants to use Write\n📄 notes.txt\n\nhello\nworld"));
        QCOMPARE(question[QStringLiteral("reply_markup")][QStringLiteral("inline_keyboard")].toArray().size(), 2);
        QVERIFY(dataOf(question, 0, 0).toUtf8().size() <= 64);
        QVERIFY(_bot.activityHas(QStringLiteral("Asking on the phone: Write: notes.txt")));

        // While the question waits the typing indicator pauses.
        const int typing = _bot.api->callCount(QStringLiteral("sendChatAction"));
        _bot.clock->advance(12s);
        QTest::qWait(100);
        QCOMPARE(_bot.api->callCount(QStringLiteral("sendChatAction")), typing);

        press(question, 0, 0);
        QVERIFY(waitForChat(QStringLiteral("Wrote it.")));
        const auto answers = _bot.claude->permissionAnswers();
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().answer.value(QStringLiteral("behavior")).toString(), QStringLiteral("allow"));
        QCOMPARE(answers.first().answer.value(QStringLiteral("updatedInput")).toObject(), inputObject("notes.txt"));
        QVERIFY(waitForQuestionEnding(QStringLiteral("\n\n✅ Allowed at ")));
        QVERIFY(!questions().first().contains(QStringLiteral("reply_markup")));
        QVERIFY(_bot.activityHas(QStringLiteral("Allowed Write: notes.txt")));
        QCOMPARE(lastCallbackText(), QString());
        QVERIFY(waitForRunEnd());
        QVERIFY(_bot.activityHas(QStringLiteral("Claude exited with code 0")));
    }

    void denyEndsTheRunWithTheModelsAnswer()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(writing(QStringLiteral("notes.txt")));
        _bot.send(QStringLiteral("write notes"));
        QVERIFY(waitForQuestions(1));
        press(questions().first(), 0, 1);
        QVERIFY(waitForChat(QStringLiteral("I was not allowed: The user declined this on the phone.")));
        const auto answers = _bot.claude->permissionAnswers();
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().answer.value(QStringLiteral("behavior")).toString(), QStringLiteral("deny"));
        QCOMPARE(answers.first().answer.value(QStringLiteral("message")).toString(),
                 QStringLiteral("The user declined this on the phone."));
        QVERIFY(waitForQuestionEnding(QStringLiteral("\n\n❌ Denied at ")));
        QVERIFY(_bot.activityHas(QStringLiteral("Denied Write: notes.txt")));
        QVERIFY(waitForRunEnd());
        QVERIFY(_bot.activityHas(QStringLiteral("Claude exited with code 0")));
    }

    void allowingEditsAnswersTheNextEditWithoutAsking()
    {
        QVERIFY(_bot.start());
        // After the first file is allowed, the CLI asks for a second one.
        FakeClaudeScript second;
        second.toolResult(QStringLiteral("File created"))
            .askPermission(QStringLiteral("Edit"),
                           json{{"file_path", path(QStringLiteral("app.py")).toStdString()},
                                {"old_string", "a"},
                                {"new_string", "b"}},
                           FakeClaudeScript().toolResult(QStringLiteral("Edited")), FakeClaudeScript(), true,
                           QStringLiteral("toolu_02"));
        _bot.claude->setStream(writing(QStringLiteral("notes.txt"), second));
        _bot.send(QStringLiteral("write and edit"));
        QVERIFY(waitForQuestions(1));
        press(questions().first(), 1, 0);  // "✅ Allow edits for this run"
        QVERIFY(waitForChat(QStringLiteral("Wrote it.")));

        const auto answers = _bot.claude->permissionAnswers();
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers.at(1).toolName, QStringLiteral("Edit"));
        QCOMPARE(answers.at(1).answer.value(QStringLiteral("behavior")).toString(), QStringLiteral("allow"));
        QCOMPARE(questions().size(), 1);  // no second question
        QVERIFY(waitForQuestionEnding(QStringLiteral("Later edits in this run are allowed without asking.")));
        QVERIFY(_bot.activityHas(QStringLiteral("Allowed Edit: app.py (edits allowed for this run)")));
        QVERIFY(waitForRunEnd());

        // The allowance ends with its run: the next run asks again.
        _bot.claude->setStream(writing(QStringLiteral("later.txt")));
        _bot.send(QStringLiteral("one more"));
        QVERIFY(waitForQuestions(2));
    }

    void aStrangersPressChangesNothing()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(writing(QStringLiteral("notes.txt")));
        _bot.send(QStringLiteral("write notes"));
        QVERIFY(waitForQuestions(1));
        const int activity = int(_bot.activity.size());
        press(questions().first(), 0, 0, BotHarness::kStranger);
        QVERIFY(waitForCallbackAnswers(1));
        QCOMPARE(lastCallbackText(), QStringLiteral("Not authorized"));
        QTest::qWait(200);
        QVERIFY(_bot.claude->permissionAnswers().isEmpty());
        QCOMPARE(int(_bot.activity.size()), activity);
        QVERIFY(questions().first().contains(QStringLiteral("reply_markup")));

        // The owner can still answer.
        press(questions().first(), 0, 0);
        QVERIFY(waitForChat(QStringLiteral("Wrote it.")));
    }

    void anUnansweredQuestionIsDeniedAfterTenMinutesAndThenExpires()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(writing(QStringLiteral("notes.txt")));
        _bot.send(QStringLiteral("write notes"));
        QVERIFY(waitForQuestions(1));
        const QJsonObject question = questions().first();
        _bot.clock->advance(9min);
        QTest::qWait(100);
        QVERIFY(_bot.claude->permissionAnswers().isEmpty());
        _bot.clock->advance(1min);
        QVERIFY(waitForChat(
            QStringLiteral("I was not allowed: The user did not answer in time, so this was not allowed.")));
        QCOMPARE(_bot.claude->permissionAnswers().first().answer.value(QStringLiteral("behavior")).toString(),
                 QStringLiteral("deny"));
        QVERIFY(waitForQuestionEnding(QStringLiteral("\n\n⌛ No answer within 10 minutes: denied at ")));
        QVERIFY(_bot.activityHas(QStringLiteral("Denied Write: notes.txt (no answer within 10 minutes)")));
        QVERIFY(waitForRunEnd());

        // The old button, still in the phone's copy of the chat, has expired.
        press(question, 0, 0);
        QVERIFY(waitForCallbackAnswers(1));
        QCOMPARE(lastCallbackText(), QStringLiteral("This request has expired"));
        QCOMPARE(_bot.claude->permissionAnswers().size(), 1);
    }

    void cancelWhileAQuestionWaitsEndsTheRun()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(writing(QStringLiteral("notes.txt")));
        _bot.send(QStringLiteral("write notes"));
        QVERIFY(waitForQuestions(1));
        const QJsonObject question = questions().first();
        _bot.send(QStringLiteral("/cancel"));
        QVERIFY(waitForChat(QStringLiteral("Cancelled current operation.")));
        QVERIFY(waitForQuestionEnding(QStringLiteral("\n\n🛑 The run was cancelled at ")));
        QVERIFY(waitForRunEnd());
        QVERIFY(_bot.claude->permissionAnswers().isEmpty());

        press(question, 0, 0);
        QVERIFY(waitForCallbackAnswers(1));
        QCOMPARE(lastCallbackText(), QStringLiteral("This request has expired"));
    }

    // Skipping permissions asks nothing, and the prompt still goes in on standard input.
    void skippingPermissionsKeepsTodaysArguments()
    {
        QVERIFY(_bot.start({}, true));
        _bot.claude->setStream(answering(QStringLiteral("done")));
        _bot.send(QStringLiteral("- fix the header"));
        QVERIFY(waitForChat(QStringLiteral("done")));
        const FakeClaudeInvocation run = _bot.claude->invocations().first();
        QCOMPARE(run.arguments,
                 (QStringList{"--dangerously-skip-permissions", "--fallback-model", "sonnet", "-c", "-p",
                              "--output-format", "stream-json", "--verbose", "--input-format", "stream-json"}));
        QCOMPARE(run.inputPrompt, std::optional<QString>(QStringLiteral("- fix the header")));
    }

    // As root the CLI refuses to skip permissions (its exact words); the chat learns what to change.
    void theRootRefusalPointsToPhoneApproval()
    {
        QVERIFY(_bot.start({}, true));
        _bot.claude->setStream(FakeClaudeScript()
                                   .stderrText(QStringLiteral("--dangerously-skip-permissions cannot be used with "
                                                              "root/sudo privileges for security reasons\n"))
                                   .exitCode(1));
        _bot.send(QStringLiteral("fix it"));
        const QString note =
            QStringLiteral("The Claude CLI refuses to skip permission prompts when it runs as root. Turn "
                           "off \"Skip Permission Prompts\" to approve each action from the phone instead.");
        QVERIFY(waitForChat(note));
        QVERIFY(_bot.activityHas(note));
        QVERIFY(_bot.chat().first().startsWith(QStringLiteral("Error: --dangerously-skip-permissions cannot be used")));
    }
};

QTEST_MAIN(TestPermissionQuestions)
#include "test_permission_questions.moc"
