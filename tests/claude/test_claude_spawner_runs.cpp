/*
 * Runs ClaudeSpawner against FakeClaude, which is put first on PATH, and checks each run from two
 * sides. Recorder logs every callback in call order as "kind:value". The fake logs what it
 * received: its arguments, the prompt on its input, its working folder, its environment and the
 * permission answers. Before each test, init builds a fresh home, a fresh fake and a fresh project
 * folder, and cleanup drops them in reverse order. Most tests follow the same steps: give the fake
 * a FakeClaudeScript, call execute, poll Recorder::exitCode with QTRY until it holds a value, then
 * compare the recorded calls and the fake's logs. Some test functions start the fake with QProcess
 * directly, to show that it refuses what the real CLI refuses.
 */
#include "claude/claude_spawner.h"
#include "fakes/fake_claude/fake_claude.h"
#include "support/manual_clock.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace orva::claude;
using orva::test::FakeClaude;
using orva::test::FakeClaudeScript;

namespace {

// It is only an upper bound in milliseconds for every QTRY and QProcess wait here. A passing test
// moves on as soon as its condition holds.
constexpr int kWait = 30'000;  // generous: tests share two cores with builds

// Records every callback of one run as "kind:value" in call order.
struct Recorder
{
    // Every entry carries its kind as a prefix. Tests that do not care about progress keep only
    // the lines matching "^(output|error|exit):".
    QStringList calls;
    // Only onExit sets this. Tests poll has_value() to tell that a run has ended, and a refused
    // request leaves it empty because it never reports an exit.
    std::optional<int> exitCode;

    // Each lambda captures this, so the Recorder must outlive the run it is given to. The returned
    // RunCallbacks leaves onPermissionRequest and onUsage unset, and tests add them when they need
    // them. withoutAHandlerRequestsAreDenied depends on the handler being absent.
    RunCallbacks callbacks()
    {
        RunCallbacks c;
        c.onError = [this](const QString &text) { calls << "error:" + text; };
        c.onExit = [this](int code) {
            calls << "exit:" + QString::number(code);
            exitCode = code;
        };
        c.onOutput = [this](const QString &text) { calls << "output:" + text; };
        c.onProgress = [this](const QString &line) { calls << "progress:" + line; };
        return c;
    }
    // The whole line must match. Text after the first newline in a text event does not count, as
    // the "result wins" row shows.
    bool sawProgress(const QString &line) const { return calls.contains("progress:" + line); }
};

// Selects which RunSession start() passes: RunSession::recent(), resume("abc-123") or fresh().
enum class Operation { Continue, Resume, Fresh };

// The caller discards the returned task. commandLines still sees isRunning() as true straight
// after the call, so execute must claim the runner before it first suspends. Fresh breaks out of
// the switch so that the final return covers it.
QCoro::Task<> start(ClaudeSpawner &spawner, Operation operation, Recorder &recorder, const QString &project,
                    const QString &prompt, bool skip = false)
{
    switch (operation) {
    case Operation::Continue:
        return spawner.execute(recorder.callbacks(), project, prompt, RunSession::recent(), skip);
    case Operation::Resume:
        return spawner.execute(recorder.callbacks(), project, prompt, RunSession::resume(QStringLiteral("abc-123")),
                               skip);
    case Operation::Fresh:
        break;
    }
    return spawner.execute(recorder.callbacks(), project, prompt, RunSession::fresh(), skip);
}

}  // namespace

// Lets QTest::addColumn<Operation> and QFETCH keep the enum in a QVariant. The macro must stand at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Operation)

class TestClaudeSpawnerRuns final : public QObject
{
    Q_OBJECT

    std::unique_ptr<orva::test::TempHome> _home;
    // The tests configure the fake per test through setStream, setJson or setForPrompt, and read
    // back its invocations(), turns() and permissionAnswers().
    std::unique_ptr<FakeClaude> _fake;
    // A new temporary folder per test, used as the run's working folder. It is deleted when the
    // pointer resets.
    std::unique_ptr<QTemporaryDir> _project;

    QString project() const { return _project->path(); }

private slots:
    // Runs before every test function and before every data row, so no script, invocation log or
    // session folder carries over between cases.
    void init()
    {
        _home = std::make_unique<orva::test::TempHome>();
        _fake = std::make_unique<FakeClaude>();
        // If the fake cannot be found, every later check would be meaningless, so the test stops
        // here.
        QVERIFY2(_fake->isValid(), "ORVA_FAKE_CLAUDE must name the built fake");
        // This must happen before any ClaudeSpawner runs, because the spawner finds the CLI
        // through PATH. commandLines checks that the run's PATH starts with binFolder().
        _fake->putOnPath();
        _project = std::make_unique<QTemporaryDir>();
    }

    // Releases the members in the reverse order of init, so the project folder and the fake go
    // before the temporary home they may live under.
    void cleanup()
    {
        _project.reset();
        _fake.reset();
        _home.reset();
    }

    // Each row gives the exact argument list the fake must receive. The skip flag comes first,
    // then the fallback model, then the session flag, then the stream options. For example,
    // "resume, skip" expects {"--dangerously-skip-permissions", "--fallback-model", "sonnet",
    // "--resume=abc-123", "-p", …, "--permission-prompt-tool", "stdio"}.
    void commandLines_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("skip");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("arguments");
        // No prompt argument in either mode: the prompt goes in on standard input, where other
        // users of the machine cannot read it (a command line is public) and where a prompt that
        // starts with "-" is never taken for an option.
        const QStringList streamed{"-p",        "--output-format", "stream-json",
                                   "--verbose", "--input-format",  "stream-json"};
        // Both modes answer the CLI's requests: with skipped permissions it still asks its
        // questions to the user.
        const QStringList prompted = streamed + QStringList{"--permission-prompt-tool", "stdio"};
        // Every row puts these two arguments after the skip flag and before any session flag.
        const QStringList head{"--fallback-model", "sonnet"};
        const QStringList skip{"--dangerously-skip-permissions"};
        QTest::newRow("continue") << Operation::Continue << false << "hi" << head + QStringList{"-c"} + prompted;
        QTest::newRow("continue, skip") << Operation::Continue << true << "hi"
                                        << skip + head + QStringList{"-c"} + prompted;
        QTest::newRow("resume") << Operation::Resume << false << "hi"
                                << head + QStringList{"--resume=abc-123"} + prompted;
        QTest::newRow("resume, skip") << Operation::Resume << true << "hi"
                                      << skip + head + QStringList{"--resume=abc-123"} + prompted;
        QTest::newRow("fresh") << Operation::Fresh << false << "hi" << head + prompted;
        QTest::newRow("fresh, skip") << Operation::Fresh << true << "hi" << skip + head + prompted;
        // Prompts that look like options ("- fix…", "-1", "--help", "--") expect the same
        // arguments as the "hi" rows. This proves that the prompt text never reaches the command
        // line.
        QTest::newRow("bullet list, skip") << Operation::Continue << true << "- fix the header\n- then the footer"
                                           << skip + head + QStringList{"-c"} + prompted;
        QTest::newRow("bullet list") << Operation::Continue << false << "- fix the header\n- then the footer"
                                     << head + QStringList{"-c"} + prompted;
        QTest::newRow("negative number, skip")
            << Operation::Resume << true << "-1" << skip + head + QStringList{"--resume=abc-123"} + prompted;
        QTest::newRow("help") << Operation::Fresh << true << "--help" << skip + head + prompted;
        QTest::newRow("lone dashes, skip")
            << Operation::Continue << true << "--" << skip + head + QStringList{"-c"} + prompted;
        QTest::newRow("lone dashes") << Operation::Continue << false << "--" << head + QStringList{"-c"} + prompted;
    }

    // The fake replaces {prompt} with the prompt it read from its input. An "output:done: hi"
    // therefore shows the prompt's whole trip through standard input.
    void commandLines()
    {
        QFETCH(Operation, operation);
        QFETCH(bool, skip);
        QFETCH(QString, prompt);
        QFETCH(QStringList, arguments);
        // The fake reads its arguments and its input as the real CLI does: it answers only a
        // prompt that came as a user turn on its input, and ends only when that input closes.
        _fake->setStream(FakeClaudeScript().init().result(QStringLiteral("done: {prompt}")));

        ClaudeSpawner spawner;
        Recorder recorder;
        // The task is not awaited. The run goes on in the event loop that QTRY keeps turning.
        start(spawner, operation, recorder, project(), prompt, skip);
        QVERIFY(spawner.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        // The script has no text events, so no progress is expected: only the result as output,
        // then exit 0.
        QCOMPARE(recorder.calls, (QStringList{"output:done: " + prompt, "exit:0"}));
        QVERIFY(!spawner.isRunning());

        const auto invocations = _fake->invocations();
        // Exactly one process per run. A second invocation would mean a retry or a stray process
        // start.
        QCOMPARE(invocations.size(), 1);
        const auto &run = invocations.first();
        QCOMPARE(run.arguments, arguments);
        // The prompt must arrive as a user turn on standard input, unchanged and in full.
        QCOMPARE(run.inputPrompt, std::optional<QString>(prompt));
        // Both sides go through canonicalFilePath, which resolves symlinks. Two spellings of the
        // same temporary path therefore compare equal.
        QCOMPARE(QFileInfo(run.workingFolder).canonicalFilePath(), QFileInfo(project()).canonicalFilePath());
        // The fake's folder must come first on the run's PATH, followed by ":", so that the fake
        // is found before any other CLI of the same name.
        QVERIFY2(run.path.startsWith(_fake->binFolder() + ":"), qPrintable(run.path));
        // The run must get the variable the fake reports as forceColor, set to "0".
        QCOMPARE(run.forceColor, std::optional<QString>(QStringLiteral("0")));
    }

    // The fake refuses what the real CLI refuses: input that is no user turn, and a print run
    // without any prompt. Input that ends before any turn ends it quietly.
    void fakeRefusesARunWithoutItsPrompt_data()
    {
        // Each row gives the fake's arguments, its raw input, and the exit code and standard error
        // the real CLI would produce.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("error");
        const QStringList streamed{"-p",        "--output-format", "stream-json",
                                   "--verbose", "--input-format",  "stream-json"};
        // The input closes before any turn arrives. The expected result is exit 0 with nothing
        // written to either stream.
        QTest::newRow("no input") << streamed << QByteArray() << 0 << QByteArray();
        // The "6 chars" in the error text is the length of "fix it" without its newline.
        QTest::newRow("plain text input")
            << streamed << QByteArray("fix it\n") << 1
            << QByteArray("Error parsing streaming input line (type=unknown, 6 chars): SyntaxError\n");
        QTest::newRow("no role") << streamed << QByteArray("{\"type\":\"user\",\"message\":{}}\n") << 1
                                 << QByteArray("Error: Expected message role 'user', got 'undefined'\n");
        // Without --input-format stream-json and with empty input there is no prompt anywhere, so
        // a print run fails.
        QTest::newRow("neither argument nor input")
            << QStringList{"-p", "--output-format", "stream-json", "--verbose"} << QByteArray() << 1
            << QByteArray("Error: Input must be provided either through stdin or as a prompt argument when using "
                          "--print\n");
    }

    // Starts the fake directly through QProcess, bypassing ClaudeSpawner. It checks the fake's own
    // rules, which the spawner tests depend on.
    void fakeRefusesARunWithoutItsPrompt()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, error);
        _fake->setStream(FakeClaudeScript().init().result(QStringLiteral("ran anyway")));
        QProcess cli;
        cli.start(_fake->executablePath(), arguments);
        QVERIFY(cli.waitForStarted(kWait));
        // All of the input is written, then the write channel is closed, so the fake sees the end
        // of its input. Without that it would wait for more turns.
        cli.write(input);
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(kWait));
        QCOMPARE(cli.exitCode(), exitCode);
        // Standard output must stay empty in every row. Even the quiet "no input" row produces no
        // events.
        QCOMPARE(cli.readAllStandardOutput(), QByteArray());
        QCOMPARE(cli.readAllStandardError(), error);
    }

    // The fake takes the host's control responses as the CLI does: one naming another request is
    // ignored, an error fails the request, a line that is not JSON ends the process.
    void fakeTakesControlResponsesAsTheCliDoes_data()
    {
        // Each row gives the bytes sent after the user turn, and the exit code, the result text
        // and the standard error expected.
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("error");
        // This is the request id the fake gives its first permission request. The deny answer
        // names it, and so does the error answer below.
        const QByteArray id = "00000001-req0-4000-8000-000000000000";
        const QByteArray deny = "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":\""
            + id + "\",\"response\":{\"behavior\":\"deny\",\"message\":\"m\"}}}\n";
        // The allow answer names "other", so the fake ignores it. The deny answer that follows
        // decides the request, and "m" fills {denyMessage}, giving "denied: m".
        QTest::newRow("another request's answer is ignored")
            << QByteArray(
                   "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":\"other\","
                   "\"response\":{\"behavior\":\"allow\"}}}\n")
                + deny
            << 0 << QByteArray("denied: m") << QByteArray();
        // A control response with subtype "error" fails the request. The fake then takes the deny
        // branch, with a message built around the error text.
        QTest::newRow("an error fails the request")
            << "{\"type\":\"control_response\",\"response\":{\"subtype\":\"error\",\"request_id\":\"" + id
                + "\",\"error\":\"host failed\"}}\n"
            << 0 << QByteArray("denied: Tool permission request failed: Error: host failed") << QByteArray();
        // The "8 chars" in the error text is the length of "allow it" without its newline.
        QTest::newRow("not JSON") << QByteArray("allow it\n") << 1 << QByteArray()
                                  << QByteArray(
                                         "Error parsing streaming input line (type=unknown, 8 chars): SyntaxError\n");
    }

    // The user turn and every answer are written before anything is read. The answers therefore
    // wait on the fake's input until it has printed its request.
    void fakeTakesControlResponsesAsTheCliDoes()
    {
        QFETCH(QByteArray, answers);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, error);
        _fake->setStream(FakeClaudeScript().askPermission("Bash", {{"command", "make"}},
                                                          FakeClaudeScript().result("ran"),
                                                          FakeClaudeScript().result("denied: {denyMessage}")));
        QProcess cli;
        cli.start(_fake->executablePath(),
                  {"-p", "--output-format", "stream-json", "--verbose", "--input-format", "stream-json",
                   "--permission-prompt-tool", "stdio"});
        QVERIFY(cli.waitForStarted(kWait));
        cli.write(userMessageLine(QStringLiteral("build")) + answers);
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(kWait));
        QCOMPARE(cli.exitCode(), exitCode);
        QCOMPARE(cli.readAllStandardError(), error);
        const QByteArray stdoutText = cli.readAllStandardOutput();
        // Every row must show the control_request on standard output. That proves the fake asked
        // before it took in the answers.
        QVERIFY2(stdoutText.contains("\"type\":\"control_request\""), stdoutText.constData());
        // Rows with an empty expected output, such as "not JSON", check only the exit code and
        // standard error.
        if (!output.isEmpty())
            QVERIFY2(stdoutText.contains("\"result\":\"" + output + "\""), stdoutText.constData());
    }

    // The fake refuses what the real CLI refuses: a prompt read as an option.
    void fakeRefusesAnOptionLikePrompt()
    {
        // Here "-p" takes no value, so the fake reads "- fix the header" as an unknown option and
        // exits 1. This is why the spawner sends prompts on standard input.
        QProcess cli;
        cli.start(_fake->executablePath(),
                  {"-c", "-p", "- fix the header", "--output-format", "stream-json", "--verbose"});
        QVERIFY(cli.waitForFinished(kWait));
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(cli.readAllStandardOutput(), QByteArray());
        QCOMPARE(cli.readAllStandardError(), QByteArray("error: unknown option '- fix the header'\n"));
    }

    void promptArrivesUnchanged()
    {
        // The prompt mixes line ends (including CRLF), quotes, characters special to common
        // shells, a backslash, accented letters and an emoji. It can arrive unchanged only if no
        // shell or argument quoting ever touches it.
        const QString prompt = QStringLiteral("line one\nline two\r\n\"quoted\" & del /q * & \" 100% %PATH% "
                                              "$(rm -rf ~) `id` ; echo 'x' | cat > out \\ ünï 😀");
        _fake->setStream(FakeClaudeScript().result(QStringLiteral("{prompt}")));
        // Runs both permission modes, each with a new spawner. invocations().last() is therefore
        // always the run that just ended.
        for (const bool skip : {true, false}) {
            ClaudeSpawner spawner;
            Recorder recorder;
            spawner.execute(recorder.callbacks(), project(), prompt, RunSession::fresh(), skip);
            QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
            const auto run = _fake->invocations().last();
            QCOMPARE(run.inputPrompt, std::optional<QString>(prompt));
            QVERIFY(!run.arguments.contains(prompt));
            // The script's only event is a result that echoes {prompt}, so the first recorded call
            // is the output.
            QCOMPARE(recorder.calls.first(), "output:" + prompt);
        }
    }

    // Prompt mode: each tool that needs permission reaches onPermissionRequest, and the answer
    // reaches the CLI, which goes on accordingly.
    void permissionRequestsAreAnswered_data()
    {
        // Each row gives the host's decision and the output line the CLI should produce after it.
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("answer");
        QTest::newRow("allow") << true << "output:Wrote notes.txt.";
        QTest::newRow("deny") << false << "output:I could not: not today";
    }

    void permissionRequestsAreAnswered()
    {
        QFETCH(bool, allow);
        QFETCH(QString, answer);
        // ordered_json keeps the key order, so input.dump() gives the same JSON that the fake
        // echoes back as updatedInput.
        const nlohmann::ordered_json input{{"file_path", (project() + "/notes.txt").toStdString()},
                                           {"content", "hi\n"}};
        // The script reports the tool use, then asks for permission. The first branch runs when
        // the answer is allow and the second when it is deny, and the deny branch echoes
        // {denyMessage}.
        _fake->setStream(
            FakeClaudeScript()
                .init()
                .toolUse("Write", input)
                .askPermission(
                    "Write", input,
                    FakeClaudeScript().toolResult("File created").text("Wrote notes.txt.").result("Wrote notes.txt."),
                    FakeClaudeScript()
                        .toolResult("{denyMessage}")
                        .text("I could not: {denyMessage}")
                        .result("I could not: {denyMessage}"),
                    true));
        ClaudeSpawner spawner;
        Recorder recorder;
        QList<PermissionRequest> asked;
        RunCallbacks callbacks = recorder.callbacks();
        // Answered later, from the event loop, as a button press would be.
        callbacks.onPermissionRequest = [&](const PermissionRequest &request, PermissionResponder respond) {
            asked << request;
            // respond and input are copied into the timer's lambda. The answer is therefore given
            // 50 ms after the callback has returned, which exercises a responder kept past its
            // call.
            QTimer::singleShot(50, [respond, allow, input = request.input] {
                respond(allow ? PermissionAnswer::allowWith(input)
                              : PermissionAnswer::deny(QStringLiteral("not today")));
            });
        };
        spawner.execute(callbacks, project(), QStringLiteral("write notes"), RunSession::fresh(), false);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        // Progress lines are filtered out because their text depends on how the tool use is
        // displayed. Only the final output and the exit are compared.
        QCOMPARE(recorder.calls.filter(QRegularExpression("^(output|error|exit):")), (QStringList{answer, "exit:0"}));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().toolName, QStringLiteral("Write"));
        // The test expects this Write request to be flagged suggestsAcceptEdits, and to be the
        // only request of the run.
        QVERIFY(asked.first().suggestsAcceptEdits);

        const auto answers = _fake->permissionAnswers();
        QCOMPARE(answers.size(), 1);
        // The answer reaches the CLI under the same requestId that the host was given. This is the
        // id the fake matches answers against.
        QCOMPARE(answers.first().requestId, asked.first().requestId);
        if (allow) {
            QCOMPARE(answers.first().answer.value("behavior").toString(), QStringLiteral("allow"));
            // allowWith hands back the input it was given, so updatedInput must equal the original
            // input once both are parsed into QJson objects.
            QCOMPARE(answers.first().answer.value("updatedInput").toObject(),
                     QJsonDocument::fromJson(QByteArray::fromStdString(input.dump())).object());
        } else {
            QCOMPARE(answers.first().answer.value("behavior").toString(), QStringLiteral("deny"));
            QCOMPARE(answers.first().answer.value("message").toString(), QStringLiteral("not today"));
        }
    }

    // Nobody to ask: the request is denied at once, and the run still ends.
    void withoutAHandlerRequestsAreDenied()
    {
        // Without an onPermissionRequest handler, the spawner denies the request itself with
        // RunInput::kNobodyToAskMessage. The fake puts that message into {denyMessage}.
        const nlohmann::ordered_json input{{"command", "rm -rf build"}};
        _fake->setStream(FakeClaudeScript().init().askPermission("Bash", input, FakeClaudeScript().result("ran"),
                                                                 FakeClaudeScript().result("denied: {denyMessage}")));
        ClaudeSpawner spawner;
        Recorder recorder;
        spawner.execute(recorder.callbacks(), project(), QStringLiteral("clean"), RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        QCOMPARE(recorder.calls, (QStringList{"output:denied: " + RunInput::kNobodyToAskMessage, "exit:0"}));
    }

    // Skipping permissions, the CLI runs the tool without asking; only its questions to the user
    // still come to the host.
    void skippingPermissionsAsksOnlyQuestions()
    {
        // The Bash request nests an AskUserQuestion. With skip set, the Bash request must be
        // allowed without reaching the host, but the question still must reach it. Its answer
        // fills {toolResult}.
        _fake->setStream(FakeClaudeScript().init().askPermission(
            "Bash", {{"command", "make"}},
            FakeClaudeScript().askUser(
                nlohmann::ordered_json::array({{{"question", "Which target?"},
                                                {"header", "Target"},
                                                {"options", nlohmann::ordered_json::array({{{"label", "all"}}})},
                                                {"multiSelect", false}}}),
                FakeClaudeScript().result("ran, then {toolResult}"), FakeClaudeScript().result("no answer")),
            FakeClaudeScript().result("denied")));
        ClaudeSpawner spawner;
        Recorder recorder;
        RunCallbacks callbacks = recorder.callbacks();
        QStringList asked;
        // This handler answers synchronously from inside the callback, while
        // permissionRequestsAreAnswered answers later from a timer. Together they cover both ways
        // of answering.
        callbacks.onPermissionRequest = [&](const PermissionRequest &request, PermissionResponder respond) {
            asked << request.toolName;
            QVERIFY(request.requiresUserInteraction);
            nlohmann::ordered_json input = request.input;
            // The answers go into a copy of the request's input, and allowWith sends the copy back
            // as the updated input.
            input["answers"] = {{"Which target?", "all"}};
            respond(PermissionAnswer::allowWith(input));
        };
        spawner.execute(callbacks, project(), QStringLiteral("build"), RunSession::recent(), true);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        // Only the question reached the host. The Bash request was answered without calling
        // onPermissionRequest.
        QCOMPARE(asked, QStringList{"AskUserQuestion"});
        // value(0) returns a default answer when the list is empty, so a missing answer fails the
        // check instead of crashing.
        QVERIFY(_fake->permissionAnswers().value(0).allowedWithoutAsking);
        QCOMPARE(recorder.calls.filter(QRegularExpression("^output:")),
                 QStringList{"output:ran, then Your questions have been answered: \"Which target?\"=\"all\". You can "
                             "now continue with these answers in mind."});
    }

    // /cancel's way: the interrupt ends the turn with the text so far, and the CLI exits by itself.
    void interruptEndsTheTurn()
    {
        // The text arrives slowly, so the interrupt lands part way through the turn. Only "one" is
        // expected in the output.
        _fake->setStream(FakeClaudeScript().init().slowText("one two three", "one", 120'000));
        ClaudeSpawner spawner;
        Recorder recorder;
        spawner.execute(recorder.callbacks(), project(), QStringLiteral("count"), RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(spawner.isRunning(), kWait);
        // Gives the first words time to arrive before the interrupt.
        QTest::qWait(300);
        // waitFor turns the event loop until the interrupt's task ends. The task reports whether
        // the turn ended.
        const bool ended = QCoro::waitFor(spawner.interrupt());
        QVERIFY(ended);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        // The expected exit is 0, not a signal's code: after the interrupt the CLI ends its turn
        // and exits by itself.
        QCOMPARE(recorder.calls.filter(QRegularExpression("^(output|error|exit):")),
                 (QStringList{"output:one", "exit:0"}));
    }

    // A run killed while its question waits ends; a late answer goes nowhere.
    void killWhileAskingEndsTheRun()
    {
        _fake->setStream(FakeClaudeScript().init().askPermission(
            "Bash", {{"command", "make"}}, FakeClaudeScript().result("ran"), FakeClaudeScript().result("denied")));
        ClaudeSpawner spawner;
        Recorder recorder;
        RunCallbacks callbacks = recorder.callbacks();
        PermissionResponder kept;
        // The responder is stored and never called during the run. The run therefore stays blocked
        // on its question until the kill.
        callbacks.onPermissionRequest = [&](const PermissionRequest &, PermissionResponder respond) { kept = respond; };
        spawner.execute(callbacks, project(), QStringLiteral("build"), RunSession::recent(), false);
        // The stored std::function becomes non-empty once the request has reached the host.
        QTRY_VERIFY_WITH_TIMEOUT(bool(kept), kWait);
        spawner.kill();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        // 143 is 128 plus SIGTERM's 15, the same 128-plus-signal rule used with SIGKILL in
        // killEscalatesToSigkill.
        QCOMPARE(*recorder.exitCode, 143);
        kept(PermissionAnswer::allowWith({}));  // must not crash or write anywhere
        // The late answer must not reach the fake, since its process is gone.
        QVERIFY(_fake->permissionAnswers().isEmpty());
    }

    void runEnds_data()
    {
        QTest::addColumn<FakeClaudeScript>("script");
        QTest::addColumn<QStringList>("calls");

        // With no result event, the output is the text events joined unchanged: "Hello" and "
        // world" give "Hello world". The progress line for " world" shows "world", with its
        // leading space gone.
        QTest::newRow("joined text without result")
            << FakeClaudeScript().init().text("Hello").text(" world")
            << QStringList{"progress:Hello", "progress:world", "output:Hello world", "exit:0"};
        // A result event replaces the joined text. Progress shows only the first line of
        // multi-line text, a tool use as an icon with the bare file name, and thinking text. Tool
        // results show no progress at all.
        QTest::newRow("result wins over joined text, tool progress")
            << FakeClaudeScript()
                   .init()
                   .text("Let me look.\nFirst step")
                   .toolUse("Read", {{"file_path", "src/app/main.cpp"}})
                   .toolResult("int main() {}")
                   .thinking("Deciding")
                   .result("Final answer")
            << QStringList{"progress:Let me look.", "progress:📖 Reading main.cpp", "progress:Deciding",
                           "output:Final answer", "exit:0"};
        // A result whose value is not a string is ignored, and the joined text becomes the output.
        QTest::newRow("non-string result ignored")
            << FakeClaudeScript().text("Joined").event({{"type", "result"}, {"result", {{"x", 1}}}})
            << QStringList{"progress:Joined", "output:Joined", "exit:0"};
        // A line that is not JSON, and "[1]", which is JSON but not an object, are both skipped
        // without any error.
        QTest::newRow("non-JSON lines skipped")
            << FakeClaudeScript().stdoutLine("Warning: update available").stdoutLine("[1]").text("Hi")
            << QStringList{"progress:Hi", "output:Hi", "exit:0"};
        // Standard error becomes an error call when the exit code is nonzero. The next row shows
        // that with exit 0 the same text is dropped.
        QTest::newRow("error output with exit 1")
            << FakeClaudeScript().stderrText("boom").exitCode(1) << QStringList{"error:boom", "exit:1"};
        QTest::newRow("error output with exit 0") << FakeClaudeScript().stderrText("boom") << QStringList{"exit:0"};
        QTest::newRow("no output at all") << FakeClaudeScript().init() << QStringList{"exit:0"};
        // A result that holds only whitespace counts as no answer. With no text events either, no
        // output is reported, and the nonzero exit turns the warning into an error call.
        QTest::newRow("blank answer is no answer")
            << FakeClaudeScript().stderrText("warn").result("  \n ").exitCode(2) << QStringList{"error:warn", "exit:2"};
        // The result text is reported as output even though the exit code is 1. Standard error is
        // empty, so no error call follows.
        QTest::newRow("full context reported as a result, exit 1, empty error")
            << FakeClaudeScript().init().result("Prompt is too long · run /compact", true).exitCode(1)
            << QStringList{"output:Prompt is too long · run /compact", "exit:1"};
        // The text on standard error is passed on unchanged, including its trailing newline.
        QTest::newRow("unknown session id")
            << FakeClaudeScript().stderrText("No conversation found with session ID: abc-123\n").exitCode(1)
            << QStringList{"error:No conversation found with session ID: abc-123\n", "exit:1"};
        // A lone CR ends a line just as CRLF does, and a final line without a line end is still
        // read. The 0xff byte becomes U+FFFD, and the "garbage" line is skipped.
        QTest::newRow("CR and CRLF line ends, invalid UTF-8 replaced")
            << FakeClaudeScript().stdoutBytes(
                   "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"a\xff\"}]}}\r"
                   "garbage\r\n"
                   "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"b\"}]}}")
            << QStringList{QStringLiteral("progress:a\uFFFD"), "progress:b", QStringLiteral("output:a\uFFFDb"),
                           "exit:0"};
        // 6 << 20 gives 6,291,456 'z' characters on a single tool-result line. The events after
        // that line must still be read.
        QTest::newRow("multi-megabyte tool result line")
            << FakeClaudeScript()
                   .toolUse("Read", {{"file_path", "/big.txt"}})
                   .toolResult(QString(6 << 20, 'z'))
                   .text("Read it")
            << QStringList{"progress:📖 Reading big.txt", "progress:Read it", "output:Read it", "exit:0"};
        // 100,000 opening brackets nest the input too deeply. The test expects the request to be
        // dropped without being parsed and without any call, while the run goes on to its result.
        QTest::newRow("permission request nested too deeply: refused unread, the run goes on")
            << FakeClaudeScript()
                   .stdoutBytes("{\"type\":\"control_request\",\"request_id\":\"req-deep\",\"request\":"
                                "{\"subtype\":\"can_use_tool\",\"tool_name\":\"Bash\",\"input\":{\"x\":"
                                + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}}}\n")
                   .result("still here")
            << QStringList{"output:still here", "exit:0"};
        // Standard error is decoded as UTF-8, so "ö" and "ß" arrive intact in the error call.
        QTest::newRow("error text decoded as UTF-8") << FakeClaudeScript().stderrText("Fehler: Größe\n").exitCode(3)
                                                     << QStringList{"error:Fehler: Größe\n", "exit:3"};
    }

    // Every row runs with the prompt "go", a recent session and no skip. The row's whole call
    // list, progress included, must match exactly.
    void runEnds()
    {
        QFETCH(FakeClaudeScript, script);
        QFETCH(QStringList, calls);
        _fake->setStream(script);
        ClaudeSpawner spawner;
        Recorder recorder;
        spawner.execute(recorder.callbacks(), project(), QStringLiteral("go"), RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        QCOMPARE(recorder.calls, calls);
        QVERIFY(!spawner.isRunning());
    }

    // A model that starts a background subagent: the CLI prints the main turn's result, keeps
    // going after its input has closed, and prints the follow-up turn's result when the subagent
    // is done. The answer is the follow-up's, in both modes.
    void aFollowUpTurnAfterASubagentIsTheAnswer()
    {
        // The script prints the main turn's result, then after a pause the subagent finishes and a
        // second turn follows. Only the second turn's result may become the output, while the
        // first turn's text still shows as progress.
        _fake->setStream(FakeClaudeScript()
                             .init()
                             .subagentStarted(QStringLiteral("Survey the tests"))
                             .text(QStringLiteral("A helper is surveying the tests."))
                             .result(QStringLiteral("A helper is surveying the tests."))
                             .sleep(200)
                             .subagentFinished(QStringLiteral("12 suites, all green"))
                             .init()
                             .text(QStringLiteral("The helper found 12 suites, all green."))
                             .result(QStringLiteral("The helper found 12 suites, all green.")));
        // Both permission modes must wait for the follow-up turn rather than stop at the first
        // result.
        for (const bool skip : {true, false}) {
            ClaudeSpawner spawner;
            Recorder recorder;
            spawner.execute(recorder.callbacks(), project(), QStringLiteral("survey"), RunSession::recent(), skip);
            QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
            QCOMPARE(recorder.calls.filter(QRegularExpression("^(output|error|exit):")),
                     (QStringList{"output:The helper found 12 suites, all green.", "exit:0"}));
            QVERIFY(recorder.sawProgress("A helper is surveying the tests."));
        }
    }

    // A CLI kept for a chat takes the chat's next run as its next turn; a run that asks for other
    // settings, another chat's CLI beyond the program's limit, or a turn that failed starts anew.
    // The cost each run reports is its own, though the CLI reports it from its start.
    void readyCliTakesTheNextRunOfItsChat()
    {
        // Each prompt gets a script that echoes it as text and as result, so run() can check for
        // "output:" followed by its own prompt.
        for (const char *prompt : {"one", "two", "three", "four", "five"})
            _fake->setForPrompt(QString::fromLatin1(prompt), FakeClaudeScript().init().text(prompt).result(prompt));
        // This result is flagged and followed by exit 1. The turn counts as failed, which must end
        // its CLI.
        _fake->setForPrompt(QStringLiteral("fails"),
                            FakeClaudeScript().init().result(QStringLiteral("API Error: 500"), true).exitCode(1));
        ClaudeSpawner spawner;
        QList<double> costs;
        // Each call uses a new Recorder and asks to keep the CLI ready for the given chat for ten
        // minutes. It returns true only if the exit arrives within kWait, the output is the prompt
        // and the exit code is 0.
        const auto run = [&](const QString &prompt, const QString &chat, bool skip = false) {
            Recorder recorder;
            RunCallbacks callbacks = recorder.callbacks();
            callbacks.onUsage = [&costs](const RunUsage &usage) { costs << usage.costUsd; };
            spawner.execute(callbacks, project(), prompt, RunSession::recent(), skip, {},
                            KeepReady{chat, std::chrono::minutes(10)});
            // qWaitFor keeps the event loop turning while it polls, which the run needs in order
            // to progress.
            return QTest::qWaitFor([&] { return recorder.exitCode.has_value(); }, kWait)
                && recorder.calls.contains("output:" + prompt) && recorder.exitCode == 0;
        };
        // value(n) returns a default turn for an index that does not exist, so a missing turn does
        // not crash the test.
        const auto pidOfTurn = [this](int n) { return _fake->turns().value(n).pid; };

        QVERIFY(run(QStringLiteral("one"), QStringLiteral("a")));
        QVERIFY(run(QStringLiteral("two"), QStringLiteral("a")));
        // Two turns but one process: the second run went to the CLI kept from the first.
        QCOMPARE(_fake->invocations().size(), 1);
        QCOMPARE(pidOfTurn(1), pidOfTurn(0));
        // Each run reports 0.01, its own share, and not a total that grows from the process's
        // start.
        QCOMPARE(costs, (QList<double>{0.01, 0.01}));
        // After a successful run its CLI stays ready for chat "a".
        QCOMPARE(spawner.readyCount(), 1);

        // Other permission settings: the kept CLI goes, a new one starts.
        QVERIFY(run(QStringLiteral("three"), QStringLiteral("a"), true));
        QCOMPARE(_fake->invocations().size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pidOfTurn(0)), 0) != 0, kWait);

        // Chats b, c and d: the program keeps three, the least recently used (a) goes.
        QVERIFY(run(QStringLiteral("four"), QStringLiteral("b")));
        QVERIFY(run(QStringLiteral("five"), QStringLiteral("c")));
        // readyCountOfProgram counts kept CLIs across every spawner in the program. Three is its
        // limit.
        QCOMPARE(ClaudeSpawner::readyCountOfProgram(), 3);
        QVERIFY(run(QStringLiteral("one"), QStringLiteral("d")));
        QCOMPARE(ClaudeSpawner::readyCountOfProgram(), 3);
        // Turns so far, by index: 0 "one" a, 1 "two" a, 2 "three" a with skip, 3 "four" b, 4
        // "five" c, 5 "one" d. Chat a's live CLI is turn 2's, and it is the least recently used,
        // so it is the one ended.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pidOfTurn(2)), 0) != 0, kWait);

        // A failed turn ends its CLI as a run always did.
        Recorder failed;
        // Chat b's kept CLI takes this turn, and the turn fails.
        spawner.execute(failed.callbacks(), project(), QStringLiteral("fails"), RunSession::recent(), false, {},
                        KeepReady{QStringLiteral("b"), std::chrono::minutes(10)});
        QTRY_VERIFY_WITH_TIMEOUT(failed.exitCode.has_value(), kWait);
        QCOMPARE(failed.calls.filter(QRegularExpression("^(output|error|exit):")),
                 (QStringList{"output:API Error: 500", "exit:1"}));
        // Chats b, c and d were kept. The failure ends b's CLI, leaving c and d.
        QCOMPARE(spawner.readyCount(), 2);

        // endReady drops every CLI this spawner keeps, so the count across the program drops to
        // zero as well.
        spawner.endReady();
        QCOMPARE(spawner.readyCount(), 0);
        QCOMPARE(ClaudeSpawner::readyCountOfProgram(), 0);
    }

    void busyRunnerRefuses()
    {
        // The first run blocks until this file exists, which keeps the runner busy for as long as
        // the test needs.
        const QString release = _fake->scratchPath("release");
        _fake->setStream(FakeClaudeScript().text("first").waitForFile(release).result("first done"));
        ClaudeSpawner spawner;
        spawner.setKillGrace(std::chrono::minutes(10));  // the killed run lingers as long as the test needs
        Recorder first;
        Recorder second;
        spawner.execute(first.callbacks(), project(), QStringLiteral("one"), RunSession::recent(), false);
        // Claimed in the same step as the check: refused before the first process even started.
        spawner.execute(second.callbacks(), project(), QStringLiteral("two"), RunSession::fresh(), false);
        // Checked without QTRY: the refusal arrives synchronously, before the event loop has
        // turned even once.
        QCOMPARE(second.calls, QStringList{"error:Claude is already running"});

        QTRY_VERIFY_WITH_TIMEOUT(first.sawProgress("first"), kWait);
        // Once the first process is really running, a request for another session is refused in
        // the same way.
        spawner.execute(second.callbacks(), project(), QStringLiteral("three"), RunSession::resume(QStringLiteral("s")),
                        false);
        QCOMPARE(second.calls, (QStringList{"error:Claude is already running", "error:Claude is already running"}));

        // Creating the file lets the first run reach its result and end.
        _fake->touch(release);
        QTRY_VERIFY_WITH_TIMEOUT(first.exitCode.has_value(), kWait);
        QCOMPARE(first.calls, (QStringList{"progress:first", "output:first done", "exit:0"}));
        QCOMPARE(second.calls.size(), 2);  // never an exit for a refused request
        // Neither refused request started a process.
        QCOMPARE(_fake->invocations().size(), 1);
    }

    void killDeliversPartialOutputThenExit()
    {
        // hang keeps the process alive after its text, so the run ends only through the kill.
        _fake->setStream(FakeClaudeScript().init().text("partial answer").hang());
        ClaudeSpawner spawner;
        Recorder recorder;
        spawner.execute(recorder.callbacks(), project(), QStringLiteral("go"), RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.sawProgress("partial answer"), kWait);

        // Straight after kill() the runner is free, even though the process's exit arrives later.
        // The text so far is delivered as output, then exit 143.
        spawner.kill();
        QVERIFY(!spawner.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        QCOMPARE(recorder.calls, (QStringList{"progress:partial answer", "output:partial answer", "exit:143"}));
        spawner.kill();  // nothing left to end
        QVERIFY(!spawner.isRunning());
    }

    // A CLI that ignores SIGTERM gets SIGKILL once the grace is over.
    void killEscalatesToSigkill()
    {
        // onTerminate(hang) keeps the fake alive after SIGTERM, so only the SIGKILL sent after the
        // grace period can end it.
        _fake->setStream(FakeClaudeScript().text("stubborn").hang().onTerminate(FakeClaudeScript().hang()));
        ClaudeSpawner spawner;
        // A short grace period, so escalation happens well within kWait.
        spawner.setKillGrace(std::chrono::milliseconds(300));
        Recorder recorder;
        spawner.execute(recorder.callbacks(), project(), QStringLiteral("go"), RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.sawProgress("stubborn"), kWait);
        spawner.kill();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        // 128 + SIGKILL, which is 137 on common platforms, and not the 143 that SIGTERM gives.
        QCOMPARE(*recorder.exitCode, 128 + SIGKILL);
    }

    // /stub writes nothing when the session changes while it is rewritten (the CLI run from a
    // terminal, say), and the previous backup stays until a new one is complete.
    void stubChangesNothingWhenTheSessionChangesMeanwhile()
    {
        // The session file sits in the folder that sessionFolderFor derives from the project path.
        // The folder is created first.
        const QString folder = ClaudeSpawner::sessionFolderFor(project());
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/00000000-0000-4000-8000-00000000beef.jsonl");
        QByteArray content = "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"hi\"}}\n";
        const QByteArray filler = "{\"type\":\"assistant\",\"pad\":\"" + QByteArray(1000, 'x') + "\"}\n";
        // The content grows past 20 << 20 bytes (20,971,520) in lines of about a kilobyte. The
        // stub then works in several slices, and the test's timer gets a turn between them.
        while (content.size() < (20 << 20))
            content += filler;
        QVERIFY(orva::test::writeFile(path, content));
        QVERIFY(orva::test::writeFile(path + ".bak", "previous backup"));

        ClaudeSpawner spawner;
        // Runs at the stub's first pause between slices.
        QTimer::singleShot(0, this, [&] {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("{\"type\":\"user\",\"message\":{\"content\":\"late\"}}\n");
        });
        // waitFor turns the event loop, which lets both the stub's slices and the timer run.
        const auto stubbed = QCoro::waitFor(spawner.stubCurrentSession(project()));
        QVERIFY(!stubbed.ok());
        QCOMPARE(stubbed.error().kind, orva::core::ErrorKind::file);
        QVERIFY2(stubbed.error().message.contains(QStringLiteral("changed while it was being stubbed")),
                 qPrintable(stubbed.error().message));
        // The session file keeps its old content plus the appended line. The stub replaced
        // nothing.
        QCOMPARE(orva::test::readFile(path), content + "{\"type\":\"user\",\"message\":{\"content\":\"late\"}}\n");
        QCOMPARE(orva::test::readFile(path + ".bak"), QByteArray("previous backup"));
        // No .bak.new is left behind. The old backup stays in place until a new one is complete.
        QVERIFY(!QFileInfo::exists(path + ".bak.new"));
        QVERIFY(!spawner.isRunning());
    }

    // What used to be thrown at /stub is now an error value, with the text form the chat shows;
    // the session is left as it was and the runner as it found it.
    void stubFailuresAreErrorValues()
    {
        const QString folder = ClaudeSpawner::sessionFolderFor(project());
        const QString path = folder + QStringLiteral("/feedface-0000-4000-8000-000000000001.jsonl");
        const QByteArray content = R"({"type":"user","message":{"role":"user","content":"hi"}})"
                                   "\n";
        struct Case
        {
            const char *name;
            // A folder holding a file, which is put at this path so the stub cannot write there.
            QString inTheWay;  // a folder put where the stub writes
            QString text;  // the start of the error's text form
        };
        // In each case one of the stub's two backup paths is blocked. The expected error text
        // names the path it failed on.
        const QList<Case> cases{
            {"backup cannot be replaced", path + QStringLiteral(".bak"),
             QStringLiteral("Exception: Cannot replace the backup %1.bak").arg(path)},
            {"new backup cannot be written", path + QStringLiteral(".bak.new"),
             QStringLiteral("Exception: Cannot back up %1: ").arg(path)},
        };
        ClaudeSpawner spawner;
        for (const Case &c : cases) {
            // Each case starts from an empty folder, which also removes the previous case's
            // blocking folder.
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(orva::test::writeFile(path, content));
            QVERIFY(orva::test::writeFile(c.inTheWay + QStringLiteral("/keep"), "x"));
            const auto stubbed = QCoro::waitFor(spawner.stubCurrentSession(project()));
            QVERIFY2(!stubbed.ok(), c.name);
            QCOMPARE(stubbed.error().kind, orva::core::ErrorKind::file);
            QVERIFY2(stubbed.error().textForm().startsWith(c.text), qPrintable(stubbed.error().textForm()));
            // The session file must be unchanged after every failure.
            QCOMPARE(orva::test::readFile(path), content);
            QVERIFY(!spawner.isRunning());
        }

        // Busy: refused without touching the run that holds the runner.
        _fake->setStream(FakeClaudeScript().text("working").hang());
        Recorder recorder;
        spawner.execute(recorder.callbacks(), project(), QStringLiteral("go"), RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.sawProgress("working"), kWait);
        // The stub is refused with kind busy while the run holds the runner. That run keeps
        // running until it is killed.
        const auto busy = QCoro::waitFor(spawner.stubCurrentSession(project()));
        QVERIFY(!busy.ok());
        QCOMPARE(busy.error().kind, orva::core::ErrorKind::busy);
        QCOMPARE(busy.error().textForm(), QStringLiteral("Exception: Claude is already running"));
        QVERIFY(spawner.isRunning());
        spawner.kill();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        QVERIFY(!spawner.isRunning());

        // No session file is no failure.
        QVERIFY(QDir(folder).removeRecursively());
        const auto none = QCoro::waitFor(spawner.stubCurrentSession(project()));
        // A project without a session file gives a successful result whose value is false: nothing
        // was stubbed.
        QVERIFY(none.ok());
        QVERIFY(!*none);
    }

    void killEndsAHungContextMeasurement()
    {
        // The script for the measurement's run simply hangs, so only the kill can end it.
        _fake->setJson(FakeClaudeScript().hang());
        ClaudeSpawner spawner;
        bool done = false;
        // measured starts out holding a value. The later !measured therefore proves that the
        // completion handler stored an empty result.
        std::optional<orva::claude::ContextMeasurement> measured{orva::claude::ContextMeasurement{}};
        // QCoro::connect calls the lambda when the task finishes, without blocking the test.
        QCoro::connect(spawner.measureContextSize(project()), this, [&](auto result) {
            measured = result;
            done = true;
        });
        QVERIFY(spawner.isRunning());
        // Waits until the process has started, so the kill reaches a real process.
        QTRY_VERIFY_WITH_TIMEOUT(_fake->invocations().size() == 1, kWait);
        spawner.kill();
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        QVERIFY(!measured);
        QVERIFY(!spawner.isRunning());
    }

    // A measurement the CLI never answers ends after two minutes on the runner's clock, not sooner.
    void aHungContextMeasurementEndsAtItsTimeLimit()
    {
        using namespace std::chrono_literals;
        _fake->setJson(FakeClaudeScript().hang());
        // The clock is passed to the spawner, which makes the measurement's time limit advance
        // only through advance().
        const auto clock = std::make_shared<orva::test::ManualClock>();
        ClaudeSpawner spawner(systemSearchProbes(), clock);
        bool done = false;
        std::optional<orva::claude::ContextMeasurement> measured{orva::claude::ContextMeasurement{}};
        QCoro::connect(spawner.measureContextSize(project()), this, [&](auto result) {
            measured = result;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(_fake->invocations().size() == 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(clock->activeTimers(), 1, kWait);  // the limit runs once the CLI has started
        // The number of timeouts run so far, used as the baseline for the next check.
        const int woken = clock->timeoutsRun();
        // One millisecond short of two minutes: no timeout may fire yet, and the measurement must
        // still be running.
        clock->advance(2min - 1ms);
        QCOMPARE(clock->timeoutsRun(), woken);
        QVERIFY(!done);
        QVERIFY(spawner.isRunning());
        // The last millisecond reaches the limit. The measurement ends with no value and frees the
        // runner.
        clock->advance(1ms);
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        QVERIFY(!measured);
        QVERIFY(!spawner.isRunning());
    }

    void killedRunLeavesItsSuccessorAlone()
    {
        // Each file releases one run, so the test decides when the killed run and the second run
        // may move on.
        const QString releaseKilled = _fake->scratchPath("release-killed");
        const QString releaseSecond = _fake->scratchPath("release-second");
        // The killed run lingers after SIGTERM until the test lets it go.
        _fake->setForPrompt(
            "first",
            FakeClaudeScript().text("first working").hang().onTerminate(FakeClaudeScript().waitForFile(releaseKilled)));
        // The second run blocks on its own file, then hangs, so it stays alive until the final
        // kill.
        _fake->setForPrompt("second", FakeClaudeScript().text("second working").waitForFile(releaseSecond).hang());

        ClaudeSpawner spawner;
        spawner.setKillGrace(std::chrono::minutes(10));  // the killed run lingers as long as the test needs
        Recorder first;
        Recorder second;
        spawner.execute(first.callbacks(), project(), QStringLiteral("first"), RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(first.sawProgress("first working"), kWait);
        spawner.kill();
        // Starts straight after kill(). The runner is already free while the first process is
        // still alive after SIGTERM.
        spawner.execute(second.callbacks(), project(), QStringLiteral("second"), RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(second.sawProgress("second working"), kWait);

        // Releasing the killed run lets it exit. Its exit must reach only the first Recorder and
        // must not free the runner that the second run holds.
        _fake->touch(releaseKilled);
        QTRY_VERIFY_WITH_TIMEOUT(first.exitCode.has_value(), kWait);
        QCOMPARE(first.calls, (QStringList{"progress:first working", "output:first working", "exit:143"}));
        QVERIFY(spawner.isRunning());

        // The runner still holds the second process: kill reaches it.
        spawner.kill();
        QTRY_VERIFY_WITH_TIMEOUT(second.exitCode.has_value(), kWait);
        QCOMPARE(second.calls, (QStringList{"progress:second working", "output:second working", "exit:143"}));
        QVERIFY(!spawner.isRunning());
    }

    void failuresBeforeTheProcessRuns()
    {
        // A working folder that does not exist fails before any process starts.
        ClaudeSpawner spawner;
        Recorder badFolder;
        spawner.execute(badFolder.callbacks(), project() + QStringLiteral("/missing"), QStringLiteral("go"),
                        RunSession::recent(), false);
        QTRY_VERIFY_WITH_TIMEOUT(badFolder.exitCode.has_value(), kWait);
        QCOMPARE(badFolder.calls.size(), 2);
        QVERIFY(badFolder.calls.at(0).startsWith("error:"));
        // "error:" has six characters, so a longer entry shows that the error came with a message.
        QVERIFY(badFolder.calls.at(0).size() > 6);
        QCOMPARE(badFolder.calls.at(1), QStringLiteral("exit:-1"));
        QVERIFY(!spawner.isRunning());
        QVERIFY(_fake->invocations().isEmpty());

        // PATH now holds only a folder that does not exist, so a spawner created after this cannot
        // find the CLI.
        qputenv("PATH", "/nonexistent-bin");
        ClaudeSpawner lost;
        Recorder notFound;
        lost.execute(notFound.callbacks(), project(), QStringLiteral("go"), RunSession::fresh(), true);
        QTRY_VERIFY_WITH_TIMEOUT(notFound.exitCode.has_value(), kWait);
        // A missing CLI is reported as one error call followed by exit -1, with no process
        // started.
        QCOMPARE(notFound.calls,
                 (QStringList{
                     "error:Exception: Claude CLI not found. Install with: npm install -g @anthropic-ai/claude-code",
                     "exit:-1"}));
        QVERIFY(!lost.isRunning());
    }

    void eventLoopRunsDuringARun()
    {
        // The fake waits for a file that only a timer of this event loop creates.
        const QString release = _fake->scratchPath("release");
        _fake->setStream(FakeClaudeScript().text("waiting").waitForFile(release).result("released"));
        ClaudeSpawner spawner;
        Recorder recorder;
        spawner.execute(recorder.callbacks(), project(), QStringLiteral("go"), RunSession::recent(), false);
        // The timer fires only if the event loop keeps running while the run is under way. Without
        // it the run would never get past waitForFile.
        QTimer::singleShot(0, this, [&] { _fake->touch(release); });
        QTRY_VERIFY_WITH_TIMEOUT(recorder.exitCode.has_value(), kWait);
        QCOMPARE(recorder.calls.last(), QStringLiteral("exit:0"));
    }

    // The spawner is created on the heap so the test can delete it while its run is still going.
    void destroyingTheRunnerEndsTheProcessSilently()
    {
        _fake->setStream(FakeClaudeScript().text("working").hang());
        auto *spawner = new ClaudeSpawner;
        Recorder recorder;
        bool taskDone = false;
        // The coroutine awaits execute. taskDone shows whether that awaited task ends after the
        // spawner has been destroyed.
        auto run = [&]() -> QCoro::Task<> {
            co_await spawner->execute(recorder.callbacks(), project(), QStringLiteral("go"), RunSession::recent(),
                                      false);
            taskDone = true;
        };
        run();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.sawProgress("working"), kWait);
        // The pid is read before the deletion so the test can later check that the process is
        // gone.
        const qint64 pid = _fake->invocations().first().pid;
        delete spawner;
        QTRY_VERIFY_WITH_TIMEOUT(taskDone, kWait);
        // Only the progress line was recorded. Destroying the spawner sends neither output nor
        // exit to the callbacks.
        QCOMPARE(recorder.calls, QStringList{"progress:working"});
        QVERIFY(::kill(pid_t(pid), 0) != 0);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestClaudeSpawnerRuns)
#include "test_claude_spawner_runs.moc"
