// Claude asking the user through the phone: its questions (AskUserQuestion) answered by buttons or
// a typed reply, its plans (ExitPlanMode) approved or sent back, lasting Bash rules stored and
// removed with /permissions, /cancel stopping the turn with the CLI's interrupt, and a background
// subagent's progress. The fake `claude` speaks the CLI's control protocol and records each
// answer it gets.

#include "bot/permission_rules.h"
#include "bot/question_view.h"
#include "bot_harness.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace orva::test;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

// Single-select question with two options. Its buttons come out as Red=0, Blue=1 and Skip=2. Both
// descriptions are non-empty, so each bullet in the question text carries " — description".
const json kColor = json::array({{{"question", "Which color should the button be?"},
                                  {"header", "Color"},
                                  {"options",
                                   json::array({{{"label", "Red"}, {"description", "A red button"}},
                                                {{"label", "Blue"}, {"description", "A blue button"}}})},
                                  {"multiSelect", false}}});
// Multi-select question whose options have empty descriptions, so each bullet shows only its label
// (e.g. "• Small\n"). Its buttons are Small=0, Medium=1, Large=2, Done=3 and Skip=4, which the
// multi-select row's presses rely on.
const json kSizes = json::array({{{"question", "Which sizes?"},
                                  {"header", "Sizes"},
                                  {"options",
                                   json::array({{{"label", "Small"}, {"description", ""}},
                                                {{"label", "Medium"}, {"description", ""}},
                                                {{"label", "Large"}, {"description", ""}}})},
                                  {"multiSelect", true}}});

// A press on the n-th button of a question (counted across rows), or a typed reply to it.
struct Step
{
    // Index into buttons(), the flattened list. It is read only when reply is empty, so the -1 in
    // the typed-reply row is never pressed.
    int button = -1;
    // A non-empty reply makes the step a reply to the question message instead of a button press.
    // The test loop chooses by this field alone.
    QString reply;
};

}  // namespace

// Registers Step and QList<Step> with Qt's meta-type system, which QTest::addColumn and QFETCH
// need to carry them as data-table columns.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(QList<Step>)

class TestClaudeQuestions final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    // The test functions share this harness. Each test function calls start() itself, and
    // cleanup() stops it after every function and every data row.
    BotHarness _bot;

    // Filters every message sent under kToken to kChat, keeping those whose text begins with
    // start. The order is that of sentMessages, so first() is the earliest match.
    QList<QJsonObject> messagesStartingWith(const QString &start) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &message : _bot.api->sentMessages(BotHarness::kToken, BotHarness::kChat)) {
            if (message.value(QStringLiteral("text")).toString().startsWith(start))
                found << message;
        }
        return found;
    }
    // Polls for up to kWait until at least count matching messages exist. It returns false on
    // timeout, so the surrounding QVERIFY fails instead of hanging.
    bool waitForMessages(const QString &start, int count) const
    {
        return QTest::qWaitFor([&] { return messagesStartingWith(start).size() >= count; }, BotHarness::kWait);
    }
    // The current copy of a message the bot sent (edits included).
    QJsonObject current(const QJsonObject &message) const
    {
        // Matches on message_id alone, because edits change the text and markup but keep the id.
        // Holding the first sent copy and re-reading it here is how tests see later edits.
        for (const QJsonObject &sent : _bot.api->sentMessages(BotHarness::kToken, BotHarness::kChat)) {
            if (sent.value(QStringLiteral("message_id")) == message.value(QStringLiteral("message_id")))
                return sent;
        }
        // Returns an empty object when no message has that id. Callers then see an empty text and
        // no reply_markup.
        return {};
    }
    // Flattens inline_keyboard row by row, so indices count across rows as Step describes: kSizes
    // gives Done=3 however its buttons are split into rows. A message without reply_markup yields
    // an empty list.
    static QList<QJsonObject> buttons(const QJsonObject &message)
    {
        QList<QJsonObject> all;
        for (const QJsonValue &row :
             message[QStringLiteral("reply_markup")][QStringLiteral("inline_keyboard")].toArray())
            for (const QJsonValue &button : row.toArray())
                all << button.toObject();
        return all;
    }
    // Button texts in the same order as buttons(), so an indexOf on this list gives the index that
    // press() expects.
    static QStringList labels(const QJsonObject &message)
    {
        QStringList texts;
        for (const QJsonObject &button : buttons(message))
            texts << button.value(QStringLiteral("text")).toString();
        return texts;
    }
    // Takes both the message and its button from the current copy, so the press carries the
    // keyboard as last edited. An out-of-range index gives QList::value's default object, so the
    // callback data is an empty string. from defaults to the authorized user, and kStranger is
    // passed to test refusal.
    void press(const QJsonObject &message, int index, qint64 from = BotHarness::kUser)
    {
        _bot.api->pushCallbackQuery(
            BotHarness::kToken, from, current(message),
            buttons(current(message)).value(index).value(QStringLiteral("callback_data")).toString());
    }
    // QStringList::contains matches whole entries, so the chat must hold a message exactly equal
    // to text, not merely containing it.
    bool waitForChat(const QString &text) const
    {
        return QTest::qWaitFor([&] { return _bot.chat().contains(text); }, BotHarness::kWait);
    }
    // Counts answerCallbackQuery calls made since the harness started, so count is cumulative: the
    // skip test waits for 1 and then 3.
    bool waitForCallbackAnswers(int count) const
    {
        return _bot.api->waitForCall(QStringLiteral("answerCallbackQuery"), count,
                                     std::chrono::milliseconds(BotHarness::kWait));
    }
    // runsEnded() is cumulative too. After a second message the alwaysAllow test waits for 2.
    bool waitForRunEnd(int count = 1) const
    {
        return QTest::qWaitFor([&] { return _bot.runsEnded() >= count; }, BotHarness::kWait);
    }
    // The latest permission answer the fake CLI recorded. With none recorded it returns an empty
    // object, so the field lookups that follow give empty values instead of failing.
    QJsonObject lastAnswer() const
    {
        const auto answers = _bot.claude->permissionAnswers();
        return answers.isEmpty() ? QJsonObject() : answers.last().answer;
    }
    // Converts nlohmann JSON to a QJsonObject by dumping it and parsing it again. A value that is
    // not an object gives an empty QJsonObject.
    static QJsonObject object(const json &value)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(value.dump())).object();
    }
    // A run that asks the questions and answers with what the model received.
    static FakeClaudeScript asking(const json &questions)
    {
        // On allow, both the tool result and the final result are the {toolResult} text, and on
        // deny the final result is "Denied: {denyMessage}". Either way the chat shows exactly what
        // the model was told, which waitForChat(modelGets) checks.
        return FakeClaudeScript().init().askUser(
            questions,
            FakeClaudeScript().toolResult(QStringLiteral("{toolResult}")).result(QStringLiteral("{toolResult}")),
            FakeClaudeScript()
                .toolResult(QStringLiteral("{denyMessage}"))
                .result(QStringLiteral("Denied: {denyMessage}")));
    }
    // An approval ends the run with "Approved: " plus the tool result, and a refusal with
    // "Revising after: " plus the deny message. The plan tests look for these two prefixes in the
    // chat.
    static FakeClaudeScript planning(const QString &plan)
    {
        return FakeClaudeScript().init().exitPlanMode(
            plan, FakeClaudeScript().result(QStringLiteral("Approved: {toolResult}")),
            FakeClaudeScript().result(QStringLiteral("Revising after: {denyMessage}")));
    }

private Q_SLOTS:
    // Created once, before the first test function, and kept by the unique_ptr until the test
    // object goes. oddRulesFilesAreRefused builds its project under _home->path().
    void initTestCase() { _home = std::make_unique<TempHome>(); }
    // Stopping after each function and each data row means every test starts its own bot with
    // _bot.start().
    void cleanup() { _bot.stop(); }

    // Every answer reaches the CLI as updatedInput = the input plus "answers", in both modes.
    void questionsAreAnsweredOnThePhone_data()
    {
        // skipPermissions is passed to _bot.start as its second argument. The rows cover both
        // values, which is what the "both modes" above refers to.
        QTest::addColumn<bool>("skipPermissions");
        QTest::addColumn<bool>("multiSelect");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("modelGets");
        const QString color = QStringLiteral("Which color should the button be?");
        // Default mode (skipPermissions true): pressing Blue, index 1, answers with "Blue", and
        // the model gets the "have been answered" wording.
        QTest::newRow("single select, default mode")
            << true << false << QList<Step>{{1, {}}} << QStringLiteral("Blue")
            << QStringLiteral("Your questions have been answered: \"%1\"=\"Blue\". You can now continue with these "
                              "answers in mind.")
                   .arg(color);
        // Prompt mode, multi-select: Small, Medium, Medium again (turning it off), Large, then
        // Done at index 3. The answer joins the chosen labels in option order: "Small, Large".
        QTest::newRow("multi select, prompt mode")
            << false << true << QList<Step>{{0, {}}, {1, {}}, {1, {}}, {2, {}}, {3, {}}}
            << QStringLiteral("Small, Large")
            << QStringLiteral("The user answered: \"Which sizes?\"=\"Small, Large\". Read the answers carefully — they "
                              "may request clarification, changes, or that you not proceed — and follow what they "
                              "actually say.");
        // A typed reply answers the single-select question verbatim, with no button pressed. The
        // model gets the same prompt-mode wording as the multi-select row.
        QTest::newRow("typed reply") << false << false << QList<Step>{{-1, QStringLiteral("Green, please")}}
                                     << QStringLiteral("Green, please")
                                     << QStringLiteral("The user answered: \"%1\"=\"Green, please\". Read the answers "
                                                       "carefully — they may request clarification, changes, or that "
                                                       "you not proceed — and follow what they actually say.")
                                            .arg(color);
    }
    void questionsAreAnsweredOnThePhone()
    {
        QFETCH(bool, skipPermissions);
        QFETCH(bool, multiSelect);
        QFETCH(QList<Step>, steps);
        QFETCH(QString, answer);
        QFETCH(QString, modelGets);
        // Each row starts its own bot, with the row's skipPermissions, because cleanup() stopped
        // the previous one.
        QVERIFY(_bot.start({}, skipPermissions));
        const json questions = multiSelect ? kSizes : kColor;
        // The script is set before the message is sent, so the run that message starts uses it.
        _bot.claude->setStream(asking(questions));
        _bot.send(QStringLiteral("make a button"));
        QVERIFY(waitForMessages(QStringLiteral("❓ "), 1));
        const QJsonObject asked = messagesStartingWith(QStringLiteral("❓ ")).first();
        const QString text = asked.value(QStringLiteral("text")).toString();
        // Header line, question line, blank line, then one bullet per option. " — description" is
        // added only when the description is non-empty, as the two expected prefixes show.
        QVERIFY2(text.startsWith(multiSelect ? QStringLiteral("❓ Sizes\nWhich sizes?\n\n• Small\n")
                                             : QStringLiteral("❓ Color\nWhich color should the button be?\n\n• Red — A "
                                                              "red button\n• Blue — A blue button\n")),
                 qPrintable(text));
        // The message's formatting travels as entities, and the first of them must be bold.
        QCOMPARE(asked[QStringLiteral("entities")][0][QStringLiteral("type")].toString(), QStringLiteral("bold"));
        // One button per option, then Done only for multi-select, then Skip last.
        QCOMPARE(labels(asked),
                 multiSelect ? (QStringList{"Small", "Medium", "Large", "Done", "Skip"})
                             : (QStringList{"Red", "Blue", "Skip"}));

        // Only button presses are counted, since a typed reply brings no callback answer. Each
        // press waits for its own cumulative answerCallbackQuery count before the next step.
        int presses = 0;
        for (const Step &step : steps) {
            if (step.reply.isEmpty()) {
                press(asked, step.button);
                QVERIFY(waitForCallbackAnswers(++presses));
                // A short pause between presses, so each press() re-reads the copy left by the
                // previous press.
                QTest::qWait(50);
            } else {
                // The reply is attached to the question message, which is how the bot can tie the
                // text to this question.
                _bot.api->pushReply(BotHarness::kToken, BotHarness::kChat, BotHarness::kUser, step.reply, asked);
            }
        }
        // Answered, the question keeps no buttons (Medium, pressed twice, is off again).
        QVERIFY(QTest::qWaitFor([&] { return !current(asked).contains(QStringLiteral("reply_markup")); },
                                BotHarness::kWait));
        // modelGets reaches the chat because asking() echoes the tool result as the run's final
        // text.
        QVERIFY(waitForChat(modelGets));
        const QJsonObject sent = lastAnswer();
        QCOMPARE(sent.value(QStringLiteral("behavior")).toString(), QStringLiteral("allow"));
        // The expected updatedInput is the original questions array unchanged, plus "answers",
        // which maps the question text to the answer string. For example: {"Which sizes?": "Small,
        // Large"}.
        QJsonObject expected{{QStringLiteral("questions"),
                              QJsonDocument::fromJson(QByteArray::fromStdString(questions.dump())).array()}};
        expected.insert(QStringLiteral("answers"),
                        QJsonObject{{QString::fromStdString(questions[0]["question"].get<std::string>()), answer}});
        QCOMPARE(sent.value(QStringLiteral("updatedInput")).toObject(), expected);
        // Once answered, the question's text gains a blank line, a check mark and the answer, e.g.
        // "…\n\n✅ Blue".
        QVERIFY(QTest::qWaitFor(
            [&] {
                return current(asked)
                    .value(QStringLiteral("text"))
                    .toString()
                    .endsWith(QStringLiteral("\n\n✅ ") + answer);
            },
            BotHarness::kWait));
        // The CLI's last two arguments must be --permission-prompt-tool stdio in both permission
        // modes. That is how its permission requests come to the bot.
        QCOMPARE(
            _bot.claude->invocations().first().arguments.mid(_bot.claude->invocations().first().arguments.size() - 2),
            (QStringList{"--permission-prompt-tool", "stdio"}));
        // The reply answered the question: it started no run of its own.
        QVERIFY(waitForRunEnd());
        // The pause gives any stray second run time to start before the invocation count is
        // checked.
        QTest::qWait(100);
        QCOMPARE(_bot.claude->invocations().size(), 1);
    }

    // "Skip" denies; a stranger's press changes nothing; a press after the end has expired.
    void skipDeniesAndOldButtonsExpire()
    {
        // Started with the harness defaults, unlike the data-driven tests.
        QVERIFY(_bot.start());
        _bot.claude->setStream(asking(kColor));
        _bot.send(QStringLiteral("make a button"));
        QVERIFY(waitForMessages(QStringLiteral("❓ "), 1));
        const QJsonObject asked = messagesStartingWith(QStringLiteral("❓ ")).first();
        // A stranger presses Red. The press is answered "Not authorized", and the count at the end
        // shows it sent nothing to the CLI.
        press(asked, 0, BotHarness::kStranger);
        QVERIFY(waitForCallbackAnswers(1));
        QCOMPARE(_bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
                 QStringLiteral("Not authorized"));
        // Index 2 is Skip in kColor: Red, Blue, Skip.
        press(asked, 2);  // "Skip"
        // The deny message the model gets is the fixed refusal text, echoed by asking()'s deny
        // branch.
        QVERIFY(waitForChat(QStringLiteral("Denied: The user chose not to answer these questions.")));
        QCOMPARE(lastAnswer().value(QStringLiteral("behavior")).toString(), QStringLiteral("deny"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // A skipped question's text ends with a blank line and "Skipped" instead of a
                // check mark and answer.
                return current(asked).value(QStringLiteral("text")).toString().endsWith(QStringLiteral("\n\nSkipped"));
            },
            BotHarness::kWait));
        QVERIFY(waitForRunEnd());
        // Uses the first copy of the message rather than press(), because the current copy no
        // longer has buttons to read callback data from.
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, asked,
                                    buttons(asked).first().value(QStringLiteral("callback_data")).toString());
        // The third answer overall: the stranger's press, Skip, then this late press.
        QVERIFY(waitForCallbackAnswers(3));
        QCOMPARE(_bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
                 QStringLiteral("This request has expired"));
        // Only the Skip answer reached the CLI. Neither the stranger's press nor the expired one
        // added an answer.
        QCOMPARE(_bot.claude->permissionAnswers().size(), 1);
    }

    void plansAreApprovedOrSentBack_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("chatGets");
        QTest::addColumn<QString>("mode");  // the mode updatedPermissions sets; empty: none sent
        // Approve (index 0) allows without touching the permission mode, so no updatedPermissions
        // entry is sent.
        QTest::newRow("approve") << 0 << QString()
                                 << QStringLiteral("Approved: User has approved your plan. You can now start coding.")
                                 << QString();
        // "Approve, allow edits" (index 1) also allows, and sends one updatedPermissions entry
        // setting mode acceptEdits.
        QTest::newRow("approve, allow edits")
            << 1 << QString() << QStringLiteral("Approved: User has approved your plan. You can now start coding.")
            << QStringLiteral("acceptEdits");
        // "Keep planning" (index 2) first asks for a reply. The reply text becomes the deny
        // message the model revises after.
        QTest::newRow("keep planning") << 2 << QStringLiteral("Use SQLite instead")
                                       << QStringLiteral("Revising after: Use SQLite instead") << QString();
    }
    void plansAreApprovedOrSentBack()
    {
        QFETCH(int, button);
        QFETCH(QString, reply);
        QFETCH(QString, chatGets);
        QFETCH(QString, mode);
        // The bot starts with skipPermissions true, yet the checks below show that /plan still
        // runs in plan mode without the skip flag.
        QVERIFY(_bot.start({}, true));
        _bot.claude->setStream(planning(QStringLiteral("# Plan\n\n1. Add **storage**\n2. Test it")));
        _bot.send(QStringLiteral("/plan add storage"));
        QVERIFY(waitForMessages(QStringLiteral("Approve this plan?"), 1));
        const QJsonObject question = messagesStartingWith(QStringLiteral("Approve this plan?")).first();
        QCOMPARE(labels(question), (QStringList{"✅ Approve", "✅ Approve, allow edits", "✏️ Keep planning"}));
        // value(0) gives an empty object if no plan message was sent, so the contains check fails
        // instead of crashing. The markdown "**storage**" must arrive as plain "Add storage".
        const QJsonObject plan = messagesStartingWith(QStringLiteral("📋 Claude's plan:")).value(0);
        QVERIFY(plan.value(QStringLiteral("text")).toString().contains(QStringLiteral("Add storage")));
        const FakeClaudeInvocation run = _bot.claude->invocations().first();
        // The prompt handed to the CLI is the text after "/plan ".
        QCOMPARE(run.inputPrompt, std::optional<QString>(QStringLiteral("add storage")));
        QVERIFY(run.arguments.join(QLatin1Char(' ')).startsWith(QStringLiteral("--permission-mode plan ")));
        QVERIFY(!run.arguments.contains(QStringLiteral("--dangerously-skip-permissions")));

        press(question, button);
        // For "Keep planning", the press alone answers nothing. The question is edited to ask for
        // a reply, and the reply goes to its current copy.
        if (!reply.isEmpty()) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return current(question)
                        .value(QStringLiteral("text"))
                        .toString()
                        .contains(QStringLiteral("Reply to this message"));
                },
                BotHarness::kWait));
            QVERIFY(_bot.claude->permissionAnswers().isEmpty());
            _bot.api->pushReply(BotHarness::kToken, BotHarness::kChat, BotHarness::kUser, reply, current(question));
        }
        QVERIFY(waitForChat(chatGets));
        const QJsonObject sent = lastAnswer();
        // Both approvals allow. Keep planning denies with the reply as its message.
        QCOMPARE(sent.value(QStringLiteral("behavior")).toString(),
                 reply.isEmpty() ? QStringLiteral("allow") : QStringLiteral("deny"));
        if (!reply.isEmpty())
            QCOMPARE(sent.value(QStringLiteral("message")).toString(), reply);
        QCOMPARE(sent.value(QStringLiteral("updatedPermissions")).toArray().size(), mode.isEmpty() ? 0 : 1);
        if (!mode.isEmpty())
            QCOMPARE(sent[QStringLiteral("updatedPermissions")][0][QStringLiteral("mode")].toString(), mode);
        // The buttons go as the press is handled, beside the answer the press brings.
        QTRY_VERIFY(!current(question).contains(QStringLiteral("reply_markup")));
        QVERIFY(waitForRunEnd());
        // Approving or sending back continues the same CLI run; no second invocation is started.
        QCOMPARE(_bot.claude->invocations().size(), 1);
    }

    // A plan the chat did not get whole (both its formatted and its plain copy refused) cannot be
    // approved: the question offers only to send it back or deny it, and an approval pressed
    // anyway counts for nothing.
    void anIncompletePlanIsNotApproved()
    {
        QVERIFY(_bot.start({}, true));
        // The script pauses on this file after init, so sendMessage faults can be queued before
        // the plan is sent.
        const QString release = _bot.claude->scratchPath(QStringLiteral("plan-release"));
        FakeClaudeScript script = FakeClaudeScript().init().waitForFile(release);
        script.exitPlanMode(QStringLiteral("# Plan\n\n1. Add **storage**"),
                            FakeClaudeScript().result(QStringLiteral("Approved: {toolResult}")),
                            FakeClaudeScript().result(QStringLiteral("Revising after: {denyMessage}")));
        _bot.claude->setStream(script);
        _bot.send(QStringLiteral("/plan add storage"));
        // "Thinking..." in the chat shows the run has started and reached its wait.
        QVERIFY(waitForChat(QStringLiteral("Thinking...")));
        // Two refusals of sendMessage are queued, one for each sending attempt the comment above
        // names, so the plan never arrives in the chat.
        _bot.api->injectFault(QStringLiteral("sendMessage"), Fault::status(400, QStringLiteral("Bad Request: x")));
        _bot.api->injectFault(QStringLiteral("sendMessage"), Fault::status(400, QStringLiteral("Bad Request: x")));
        // Creating the file releases the script, which then sends ExitPlanMode.
        _bot.claude->touch(release);

        QVERIFY(waitForMessages(QStringLiteral("Approve this plan?"), 1));
        const QJsonObject question = messagesStartingWith(QStringLiteral("Approve this plan?")).first();
        QCOMPARE(
            question.value(QStringLiteral("text")).toString(),
            QStringLiteral("Approve this plan?\n\n⚠️ Part of the plan did not arrive, so it cannot be approved "
                           "here."));
        // Without the whole plan there is no approve button: only Keep planning (0) and Deny (1).
        QCOMPARE(labels(question), (QStringList{"✏️ Keep planning", "❌ Deny"}));
        QVERIFY(messagesStartingWith(QStringLiteral("📋 Claude's plan:")).isEmpty());

        // A press that claims an approval, as an old or forged button would.
        const QString key =
            buttons(question).first().value(QStringLiteral("callback_data")).toString().section(QLatin1Char(':'), 1, 1);
        // A forged approve carrying the valid key. It gets a callback answer but sends no
        // permission answer to the CLI.
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, current(question),
                                    orva::bot::planCallbackData(key, orva::bot::PlanChoice::approve));
        QVERIFY(waitForCallbackAnswers(1));
        QVERIFY(_bot.claude->permissionAnswers().isEmpty());

        // Deny (index 1) sends the fixed decline message as the deny reason.
        press(question, 1);
        QVERIFY(waitForChat(QStringLiteral("Revising after: The user declined this on the phone.")));
        QCOMPARE(lastAnswer().value(QStringLiteral("behavior")).toString(), QStringLiteral("deny"));
        QVERIFY(waitForRunEnd());
    }

    // "Always allow" stores the CLI's rule; the next run with the command is not asked; /permissions
    // lists the rule and removes it.
    void alwaysAllowStoresARuleThatPermissionsRemoves()
    {
        QVERIFY(_bot.start());
        const QString command = QStringLiteral("npm test");
        // askBash continues with "Tests ran." when allowed and "Not allowed." when denied, so the
        // chat shows which way the answer went.
        const FakeClaudeScript run =
            FakeClaudeScript().init().askBash(command, FakeClaudeScript().result(QStringLiteral("Tests ran.")),
                                              FakeClaudeScript().result(QStringLiteral("Not allowed.")));
        _bot.claude->setStream(run);
        _bot.send(QStringLiteral("run the tests"));
        QVERIFY(waitForMessages(QStringLiteral("🔐 Claude wants to use Bash"), 1));
        const QJsonObject question = messagesStartingWith(QStringLiteral("🔐 Claude wants to use Bash")).first();
        // The label names the exact rule the CLI offered.
        const int always = int(labels(question).indexOf(QStringLiteral("✅ Always allow `Bash(npm test)` here")));
        // Requiring > 0 rules out both a missing label (-1) and its being the first button.
        QVERIFY(always > 0);
        QVERIFY(
            question.value(QStringLiteral("text")).toString().contains(QStringLiteral(".claude/settings.local.json")));
        press(question, always);
        QVERIFY(waitForChat(QStringLiteral("Tests ran.")));
        const QJsonArray permissions = lastAnswer().value(QStringLiteral("updatedPermissions")).toArray();
        QCOMPARE(permissions.size(), 1);
        // The answer carries the CLI's suggestion as an addRules entry aimed at localSettings.
        QCOMPARE(permissions[0][QStringLiteral("type")].toString(), QStringLiteral("addRules"));
        QCOMPARE(permissions[0][QStringLiteral("destination")].toString(), QStringLiteral("localSettings"));
        QVERIFY(waitForRunEnd());

        // The second run uses the same script. The stored rule lets it pass without a question,
        // and the fake records the request as allowed without asking.
        _bot.send(QStringLiteral("run them again"));
        QVERIFY(
            QTest::qWaitFor([&] { return _bot.chat().count(QStringLiteral("Tests ran.")) == 2; }, BotHarness::kWait));
        QVERIFY(_bot.claude->permissionAnswers().last().allowedWithoutAsking);
        // Still only the one 🔐 question from the first run.
        QCOMPARE(messagesStartingWith(QStringLiteral("🔐 ")).size(), 1);
        QVERIFY(waitForRunEnd(2));

        _bot.send(QStringLiteral("/permissions"));
        QVERIFY(waitForMessages(QStringLiteral("Allowed without asking in this project"), 1));
        const QJsonObject listing = messagesStartingWith(QStringLiteral("Allowed without asking")).first();
        QVERIFY(listing.value(QStringLiteral("text")).toString().contains(QStringLiteral("1. Bash(npm test)")));
        // The listing numbers rules from 1. Button 0 removes the first and only rule.
        press(listing, 0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // After the removal, the listing is edited to say no lasting rules remain.
                return current(listing)
                    .value(QStringLiteral("text"))
                    .toString()
                    .startsWith(QStringLiteral("No lasting"));
            },
            BotHarness::kWait));
        // The rules file itself, read back, has an empty allow list.
        QVERIFY(orva::bot::readProjectRules(_bot.project->path()).allow.isEmpty());

        _bot.send(QStringLiteral("and once more"));
        // With the rule gone, the third run is asked again, making a second 🔐 message.
        QVERIFY(waitForMessages(QStringLiteral("🔐 Claude wants to use Bash"), 2));
    }

    // A rules file that is a link (to the user's own settings, to a device) is neither read nor
    // written: /permissions says why, "Always allow" is not offered, the target keeps its bytes, and
    // the bot goes on answering.
    void aLinkedRulesFileIsRefused_data()
    {
        QTest::addColumn<bool>("device");
        QTest::newRow("the user's own settings") << false;
        QTest::newRow("a device") << true;
    }
    void aLinkedRulesFileIsRefused()
    {
        QFETCH(bool, device);
        QVERIFY(_bot.start());
        // Written to the user's settings file and compared byte for byte at the end to show that
        // nothing rewrote it.
        const QByteArray globalSettings = "{\"permissions\": {\"allow\": [\"Bash(npm test)\", \"Read\"]}}\n";
        // The link points either at the home settings file or at the /dev/zero device, by row.
        const QString target = device ? QStringLiteral("/dev/zero") : QDir::home().filePath(".claude/settings.json");
        if (!device) {
            QVERIFY(QDir::home().mkpath(QStringLiteral(".claude")));
            QFile global(target);
            QVERIFY(global.open(QIODevice::WriteOnly));
            global.write(globalSettings);
        }
        QVERIFY(QDir(_bot.project->path()).mkpath(QStringLiteral(".claude")));
        // QFile::link makes the project's rules path a link to target.
        QVERIFY(QFile::link(target, orva::bot::projectRulesPath(_bot.project->path())));

        _bot.send(QStringLiteral("/permissions"));
        const QString refusal = QStringLiteral("The project's permission rules cannot be read: "
                                               ".claude/settings.local.json is a link; only a regular file inside "
                                               "the project is used");
        QVERIFY(waitForChat(refusal));
        QVERIFY(!messagesStartingWith(refusal).first().contains(QStringLiteral("reply_markup")));

        // The CLI reads the file itself (following the link); its question must not offer to
        // store a rule there. A CLI reading a device is not the bot's to ask.
        if (!device) {
            // Only in the settings row is the CLI asked for a Bash permission, per the comment
            // above.
            _bot.claude->setStream(FakeClaudeScript().init().askBash(
                QStringLiteral("make deploy"), FakeClaudeScript().result(QStringLiteral("Deployed.")),
                FakeClaudeScript().result(QStringLiteral("Not allowed."))));
            _bot.send(QStringLiteral("deploy"));
            QVERIFY(waitForMessages(QStringLiteral("🔐 Claude wants to use Bash"), 1));
            const QJsonObject question = messagesStartingWith(QStringLiteral("🔐 Claude wants to use Bash")).first();
            for (const QString &label : labels(question))
                QVERIFY2(!label.contains(QStringLiteral("Always allow")), qPrintable(label));
            QVERIFY(question.value(QStringLiteral("text"))
                        .toString()
                        .contains(QStringLiteral("“Always allow” is not offered: ")));
            // Button 0 allows once, as "Deployed." shows, and stores nothing.
            press(question, 0);
            QVERIFY(waitForChat(QStringLiteral("Deployed.")));
            QVERIFY(lastAnswer().value(QStringLiteral("updatedPermissions")).toArray().isEmpty());
            QVERIFY(waitForRunEnd());
        }

        // The bot must still answer after the refusals.
        QVERIFY(_bot.sendMarker());
        // The link is still a link to the same target; it was not replaced by a written file.
        QCOMPARE(QFileInfo(orva::bot::projectRulesPath(_bot.project->path())).symLinkTarget(), target);
        if (!device) {
            QFile global(target);
            QVERIFY(global.open(QIODevice::ReadOnly));
            QCOMPARE(global.readAll(), globalSettings);
        }
    }

    // A rule's hidden characters show as escapes, in the question's "Always allow" and in the
    // /permissions list alike: what the phone shows reads in the order the rule is stored.
    void rulesShowTheirHiddenCharacters()
    {
        QVERIFY(_bot.start());
        // The command contains U+202E, a right-to-left override that would reorder the characters
        // after it when shown raw.
        const QString command = QStringLiteral("echo \u202Etxt.exe");
        _bot.claude->setStream(FakeClaudeScript().init().askBash(command,
                                                                 FakeClaudeScript().result(QStringLiteral("Ran.")),
                                                                 FakeClaudeScript().result(QStringLiteral("No."))));
        _bot.send(QStringLiteral("run it"));
        QVERIFY(waitForMessages(QStringLiteral("🔐 Claude wants to use Bash"), 1));
        const QJsonObject question = messagesStartingWith(QStringLiteral("🔐 Claude wants to use Bash")).first();
        QVERIFY(question.value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("stores Bash(echo \\u202Etxt.exe)")));
        for (const QString &label : labels(question))
            QVERIFY(!label.contains(QChar(0x202E)));
        // The last button is the one that stores the rule, as the /permissions listing that
        // follows proves.
        press(question, int(labels(question).size()) - 1);
        QVERIFY(waitForChat(QStringLiteral("Ran.")));
        QVERIFY(waitForRunEnd());

        _bot.send(QStringLiteral("/permissions"));
        QVERIFY(waitForMessages(QStringLiteral("Allowed without asking in this project"), 1));
        const QString listing = messagesStartingWith(QStringLiteral("Allowed without asking"))
                                    .first()
                                    .value(QStringLiteral("text"))
                                    .toString();
        QVERIFY2(listing.contains(QStringLiteral("1. Bash(echo \\u202Etxt.exe)")), qPrintable(listing));
        QVERIFY(!listing.contains(QChar(0x202E)));
    }

    // A rules file past the cap, or that is no regular file, is refused the same way.
    void oddRulesFilesAreRefused()
    {
        // A project outside the harness, under the temporary home, so the rules functions are
        // called directly.
        const QString project = _home->path() + QStringLiteral("/odd-project");
        QVERIFY(QDir().mkpath(project + QStringLiteral("/.claude")));
        QFile big(orva::bot::projectRulesPath(project));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte past kMaxRulesFileBytes. The expected message gives that cap as 256 KiB.
        big.write(QByteArray(orva::bot::kMaxRulesFileBytes + 1, ' '));
        big.close();
        QCOMPARE(orva::bot::readProjectRules(project).error.value_or(QString()),
                 QStringLiteral(".claude/settings.local.json is larger than 256 KiB"));
        // The file is replaced by a directory at the same path, to hit the not-a-regular-file
        // branch.
        QVERIFY(QFile::remove(big.fileName()));
        QVERIFY(QDir().mkpath(big.fileName()));
        QCOMPARE(orva::bot::readProjectRules(project).error.value_or(QString()),
                 QStringLiteral(".claude/settings.local.json is not a regular file"));
        // Removing a rule is refused as well while the path is a directory.
        QVERIFY(!orva::bot::removeProjectRule(project, 0, QStringLiteral("00000000")).ok());
    }

    // Button data is read back only in the shapes the buttons are made with.
    void buttonDataRoundTrips_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("valid");
        // Item 2, option 11. The check at the end reads these two numbers back.
        QTest::newRow("option") << orva::bot::askOptionData(QStringLiteral("k1"), 2, 11) << true;
        QTest::newRow("done") << orva::bot::askDoneData(QStringLiteral("k1"), 0) << true;
        QTest::newRow("skip") << orva::bot::askSkipData(QStringLiteral("k1")) << true;
        QTest::newRow("plan") << orva::bot::planCallbackData(QStringLiteral("k1"), orva::bot::PlanChoice::keepPlanning)
                              << true;
        // The keys accepted are lower-case only; "k1" passes and "K1" does not.
        QTest::newRow("upper-case key") << QStringLiteral("ask:K1:0:1") << false;
        QTest::newRow("negative option") << QStringLiteral("ask:k1:0:-1") << false;
        // An option index as large as 99999 is rejected, and so is a negative one in the row
        // above.
        QTest::newRow("huge index") << QStringLiteral("ask:k1:0:99999") << false;
        // A fifth colon-separated part makes otherwise valid data unreadable.
        QTest::newRow("extra part") << QStringLiteral("ask:k1:0:1:2") << false;
        QTest::newRow("unknown plan choice") << QStringLiteral("plan:k1:x") << false;
        QTest::newRow("empty key") << QStringLiteral("plan::a") << false;
    }
    void buttonDataRoundTrips()
    {
        QFETCH(QString, data);
        QFETCH(bool, valid);
        // Every row, valid or not, must fit the Telegram Bot API's 64-byte callback_data limit.
        QVERIFY(data.toUtf8().size() <= 64);
        // Data counts as read if either parser accepts it. Ask data and plan data have different
        // prefixes.
        const bool read =
            orva::bot::parseAskCallback(data).has_value() || orva::bot::parsePlanCallback(data).has_value();
        QCOMPARE(read, valid);
        // Only the option row ends in ":11", so only its parsed item and option are compared.
        if (const auto option = orva::bot::parseAskCallback(data); option && data.endsWith(QStringLiteral(":11"))) {
            QCOMPARE(option->item, 2);
            QCOMPARE(option->option, 11);
        }
    }

    // Removing a rule changes only its entry of permissions.allow.
    void removingARuleKeepsTheRestOfTheFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("expected");
        // Uneven spacing, a deny list, and an env value that is a lone "]" check that only the
        // allow array's contents are touched.
        const QByteArray head =
            "{\n  \"model\": \"x\",  \"permissions\" : {\"deny\": [\"Bash(rm *)\"],\n    \"allow\": [";
        const QByteArray tail = "]\n  },\n  \"env\": {\"A\": \"]\"}\n}\n";
        // The entry B("]") has a bracket inside escaped quotes, which must not end the array. The
        // remaining entries keep their own line breaks and indentation.
        QTest::newRow("first of three") << head + "\n      \"A\",\n      \"B(\\\"]\\\")\",\n      \"C\"\n    " + tail
                                        << 0 << head + "\n      \"B(\\\"]\\\")\",\n      \"C\"\n    " + tail;
        QTest::newRow("middle") << head + "\"A\", \"B\", \"C\"" + tail << 1 << head + "\"A\", \"C\"" + tail;
        QTest::newRow("last") << head + "\"A\", \"B\"" + tail << 1 << head + "\"A\"" + tail;
        // Removing the only entry also drops the spaces around it, leaving "[]".
        QTest::newRow("only") << head + " \"A\" " + tail << 0 << head + tail;
    }
    void removingARuleKeepsTheRestOfTheFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, index);
        QFETCH(QByteArray, expected);
        const std::optional<QByteArray> edited = orva::bot::withoutAllowEntry(file, index);
        QVERIFY(edited);
        QCOMPARE(*edited, expected);
        // Index 7 is past every row's allow list, so the edit returns nullopt instead of a changed
        // file.
        QVERIFY(!orva::bot::withoutAllowEntry(file, 7));
    }

    // /cancel interrupts the turn: the text written so far arrives once, marked, then the confirmation.
    void cancelInterruptsTheTurn()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(FakeClaudeScript().init().slowText(QStringLiteral("Part one. Part two."),
                                                                  QStringLiteral("Part one."), 120'000));
        _bot.send(QStringLiteral("write a lot"));
        // Waits for the CLI process to run, then 300 ms more so some text has been written before
        // /cancel.
        QVERIFY(QTest::qWaitFor([&] { return _bot.service->claude().isRunning(); }, BotHarness::kWait));
        QTest::qWait(300);
        _bot.send(QStringLiteral("/cancel"));
        QVERIFY(waitForChat(QStringLiteral("Cancelled current operation.")));
        const QStringList chat = _bot.chat();
        // The partial text appears exactly once, with "(stopped)" appended after a blank line,
        // before the confirmation.
        QCOMPARE(chat.count(QStringLiteral("Part one.\n\n(stopped)")), 1);
        QVERIFY(chat.indexOf(QStringLiteral("Part one.\n\n(stopped)"))
                < chat.indexOf(QStringLiteral("Cancelled current operation.")));
        QVERIFY(_bot.activityHas(QStringLiteral("Claude stopped the turn")));
        QVERIFY(waitForRunEnd());
        // The CLI ends normally with exit code 0 after the interrupt.
        QVERIFY(_bot.activityHas(QStringLiteral("Claude exited with code 0")));
        // Waits and counts again, so a late second copy of the partial text would be caught.
        QTest::qWait(200);
        QCOMPARE(_bot.chat().count(QStringLiteral("Part one.\n\n(stopped)")), 1);
    }

    // A question waiting when the turn is interrupted is withdrawn by the CLI: it says so, and its
    // buttons expire.
    void aWithdrawnQuestionIsCancelled()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(asking(kColor));
        _bot.send(QStringLiteral("make a button"));
        QVERIFY(waitForMessages(QStringLiteral("❓ "), 1));
        const QJsonObject asked = messagesStartingWith(QStringLiteral("❓ ")).first();
        // /cancel is sent while the question still waits for an answer.
        _bot.send(QStringLiteral("/cancel"));
        QVERIFY(waitForChat(QStringLiteral("Cancelled current operation.")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The withdrawn question's text ends with "\n\nCancelled", and its buttons are
                // removed.
                return current(asked)
                    .value(QStringLiteral("text"))
                    .toString()
                    .endsWith(QStringLiteral("\n\nCancelled"));
            },
            BotHarness::kWait));
        QVERIFY(!current(asked).contains(QStringLiteral("reply_markup")));
        // The only recorded answer is marked cancelled: the CLI withdrew the request before any
        // press.
        QVERIFY(_bot.claude->permissionAnswers().first().cancelled);
        // A press after the withdrawal expires and adds no answer.
        press(asked, 0);
        QVERIFY(waitForCallbackAnswers(1));
        QCOMPARE(_bot.api->lastCall(QStringLiteral("answerCallbackQuery")).text(QStringLiteral("text")),
                 QStringLiteral("This request has expired"));
        QCOMPARE(_bot.claude->permissionAnswers().size(), 1);
    }

    // A background subagent: its steps show in the status message, a request of the follow-up turn
    // is still answered, and the follow-up's answer reaches the chat.
    void aBackgroundSubagentShowsItsProgress()
    {
        QVERIFY(_bot.start());
        // The subagent waits on this file, so its progress can be checked before it finishes.
        const QString release = _bot.claude->scratchPath(QStringLiteral("subagent-done"));
        // The main turn starts a subagent and ends with its own result. The subagent then reads a
        // file, waits, and finishes. A second init begins the follow-up turn, which asks for Bash.
        _bot.claude->setStream(FakeClaudeScript()
                                   .init()
                                   .subagentStarted(QStringLiteral("Survey the code"))
                                   .text(QStringLiteral("I started a helper."))
                                   .result(QStringLiteral("I started a helper."))
                                   .subagentToolUse(QStringLiteral("Read"), json{{"file_path", "/src/main.cpp"}})
                                   .waitForFile(release)
                                   .subagentFinished(QStringLiteral("Found three files"))
                                   .init()
                                   .askBash(QStringLiteral("wc -l src/*"),
                                            FakeClaudeScript()
                                                .text(QStringLiteral("The helper found 3 files."))
                                                .result(QStringLiteral("The helper found 3 files.")),
                                            FakeClaudeScript().result(QStringLiteral("Not allowed: {denyMessage}"))));
        _bot.send(QStringLiteral("survey"));
        // The status message shows the subagent's description and its current tool step, naming
        // only the file's base name.
        const QString progress = QStringLiteral("💭 Working…\n└ 🤖 Survey the code: 📖 Reading main.cpp");
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each poll advances the harness clock by 3 s, then scans every editMessageText
                // call for the exact progress text.
                _bot.clock->advance(3s);
                for (const RecordedCall &call : _bot.api->calls(QStringLiteral("editMessageText"))) {
                    if (call.text(QStringLiteral("text")) == progress)
                        return true;
                }
                return false;
            },
            BotHarness::kWait));
        // Releasing the file lets the subagent finish, and the follow-up turn then asks its Bash
        // question.
        _bot.claude->touch(release);
        QVERIFY(waitForMessages(QStringLiteral("🔐 Claude wants to use Bash"), 1));
        // Button 0 allows the follow-up's request.
        press(messagesStartingWith(QStringLiteral("🔐 Claude wants to use Bash")).first(), 0);
        QVERIFY(waitForChat(QStringLiteral("The helper found 3 files.")));
        // The answer was recorded with inputClosed false, so it reached the CLI while its input
        // was still open.
        QVERIFY(!_bot.claude->permissionAnswers().first().inputClosed);
        QVERIFY(waitForRunEnd());
        QVERIFY(!_bot.chat().contains(QStringLiteral("I started a helper.")));
    }
};

// QTEST_MAIN runs every private slot in declaration order. The moc include is needed because this
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestClaudeQuestions)
#include "test_claude_questions.moc"
