// The fake CLI against the real one: each case runs the same short exchange on both, writes down
// what a host can observe (the shapes of the lines, ids, costs, files, exit codes) and compares
// the two lists. The fake is scripted here the way the stand-in model answers the real CLI for
// the same keyword prompt, so a difference is a difference of the CLI, not of the model.
//
// Differences left on purpose, which the program does not rely on:
// - `-r` with an id that has no session file: the CLI refuses it (exit 1, an
//   error_during_execution result with startup_failure_reason), the fake resumes any id.
// - The CLI's session file holds many more kinds of lines (attachments, API request records,
//   last-prompt, ...); the fake writes the prompt of each turn and the closing cost-state line.
// - Lines no host acts on are not compared (see shapeOf): a long Bash call's task_started and
//   task_notification, API retries, the plan flow's ToolSearch, thinking blocks.
// - A result's members beyond those compared (result_index, modelUsage, duration figures) and
//   the texts the model writes.
#include "cli_contract.h"
#include "fake_claude.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using orva::test::CliProcess;
using orva::test::FakeClaudeScript;
using orva::test::shapeOf;
using json = nlohmann::ordered_json;

namespace {

// The session id each fake script is given. Cases only check whether ids agree between lines,
// never their value, so the real CLI's own ids compare the same way.
const QString kSid = QStringLiteral("{sessionId}");
// A second session id, given to the script that answers the terminal run, so on the fake side that
// run lands in a different session from the kept one.
const QString kTerminalSession = QStringLiteral("22222222-2222-4222-8222-222222222222");
// A fixed uuid sent with the user line that is written while a tool runs.
const QString kFoldedUuid = QStringLiteral("11111111-1111-4111-8111-111111111111");

// Where one side runs: a CLI (the fake or the real one) with a home and a project of its own.
struct Side
{
    // Selects which CLI this side runs, and whether script() has any effect.
    bool fake = true;
    QString program;
    QProcessEnvironment environment;
    QTemporaryDir dir;
    // dir is declared before home and project, and members initialize in declaration order. That
    // order is what makes dir.filePath valid in these two initializers.
    QString home = dir.filePath(QStringLiteral("home"));
    QString project = dir.filePath(QStringLiteral("project"));
    // Not owned. It is set only on the fake side and stays null for the real one.
    orva::test::FakeClaude *claude = nullptr;

    Side(bool isFake, orva::test::FakeClaude *fakeClaude, const QString &modelUrl) : fake(isFake), claude(fakeClaude)
    {
        // Both folders must exist before the canonicalPath call below, because that call returns
        // an empty string for a path that does not exist.
        QDir().mkpath(home);
        QDir().mkpath(project);
        // Resolved as the CLI resolves its working folder for the session folder's name.
        project = QDir(project).canonicalPath();
        // HOME points into the side's own temporary folder, so each side writes its session files
        // where sessionFolder looks and never under the user's real home.
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        if (fake) {
            program = claude->executablePath();
        } else {
            // The real side runs the wrapper from the shared folder. It passes the wrapper the
            // same home and the model server's URL through these two variables.
            program = orva::test::realCliFolder() + QStringLiteral("/claude");
            environment.insert(QStringLiteral("CLAUDE_REAL_HOME"), home);
            environment.insert(QStringLiteral("FAKE_ANTHROPIC_URL"), modelUrl);
        }
    }

    QString name() const { return fake ? QStringLiteral("fake") : QStringLiteral("real"); }

    // The fake's answer to a prompt; the real CLI's comes from the stand-in model.
    void script(const QString &prompt, const FakeClaudeScript &script) const
    {
        if (fake)
            claude->setForPrompt(prompt, script);
    }

    // A CLI with stream-JSON input, as a host keeps one.
    std::unique_ptr<CliProcess> start(const QStringList &extra = {}) const
    {
        // Every process gets the host's fixed argument set, and extra comes after it: for example
        // --dangerously-skip-permissions, or -r with a session id. A null return means the process
        // did not start within 30 seconds, and each case reports that as "did not start".
        QStringList arguments{QStringLiteral("-p"),
                              QStringLiteral("--input-format"),
                              QStringLiteral("stream-json"),
                              QStringLiteral("--output-format"),
                              QStringLiteral("stream-json"),
                              QStringLiteral("--verbose"),
                              QStringLiteral("--permission-prompt-tool"),
                              QStringLiteral("stdio")};
        arguments << extra;
        auto process = std::make_unique<CliProcess>(program, arguments, project, environment);
        if (!process->start())
            return nullptr;
        return process;
    }

    // Every character that is neither an ASCII letter nor a digit becomes '-'. For example, the
    // project /tmp/x.ab/project maps to home/.claude/projects/-tmp-x-ab-project.
    QString sessionFolder() const
    {
        QString name = project;
        for (QChar &unit : name) {
            if (!(unit.isDigit() || (unit.unicode() < 128 && unit.isLetter())))
                unit = u'-';
        }
        return home + QStringLiteral("/.claude/projects/") + name;
    }

    QString newestSession() const
    {
        // QDir::Time sorts by modification time with the newest first. completeBaseName drops the
        // .jsonl, so the result is a bare session id, or empty when the folder holds no session
        // file.
        const QFileInfoList files =
            QDir(sessionFolder()).entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Time);
        return files.isEmpty() ? QString() : files.first().completeBaseName();
    }

    // A missing file gives an empty list, which the callers read as "no session file". Each line
    // is parsed on its own.
    QList<QJsonObject> sessionLines(const QString &session) const
    {
        QList<QJsonObject> lines;
        QFile file(sessionFolder() + u'/' + session + QStringLiteral(".jsonl"));
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        while (!file.atEnd())
            lines << QJsonDocument::fromJson(file.readLine()).object();
        return lines;
    }
};

// What one side showed, as lines of text the two sides must share.
using Observations = QStringList;

// A missing result gives an empty id, so id comparisons can be written directly on optional
// results.
QString sessionOf(const std::optional<QJsonObject> &line)
{
    return line ? line->value(QStringLiteral("session_id")).toString() : QString();
}

// Scans lines already read, without waiting for more. Returns -1 when no line from from on
// matches.
int indexOf(const CliProcess &cli, const CliProcess::Predicate &matches, int from = 0)
{
    for (int i = from; i < cli.lines().size(); ++i) {
        if (matches(cli.lines().at(i)))
            return i;
    }
    return -1;
}

// Only the first content block is examined, matching how shapeOf names assistant lines.
bool isToolUse(const QJsonObject &line, const QString &name)
{
    const QJsonObject block =
        line.value(QStringLiteral("message")).toObject().value(QStringLiteral("content")).toArray().first().toObject();
    return line.value(QStringLiteral("type")).toString() == u"assistant"
        && block.value(QStringLiteral("type")).toString() == u"tool_use"
        && block.value(QStringLiteral("name")).toString() == name;
}

// Walks backwards, so the newest assistant line whose first block is text wins. Returns an empty
// string when there is none.
QString lastText(const CliProcess &cli)
{
    for (qsizetype i = cli.lines().size() - 1; i >= 0; --i) {
        const QJsonObject block = cli.lines()
                                      .at(i)
                                      .value(QStringLiteral("message"))
                                      .toObject()
                                      .value(QStringLiteral("content"))
                                      .toArray()
                                      .first()
                                      .toObject();
        if (cli.lines().at(i).value(QStringLiteral("type")).toString() == u"assistant"
            && block.value(QStringLiteral("type")).toString() == u"text")
            return block.value(QStringLiteral("text")).toString();
    }
    return {};
}

// The fake's scripts for the stand-in model's keywords.
FakeClaudeScript textAnswer(const QString &session = kSid)
{
    // The same text goes into the text line and the result, so the fake satisfies "result text is
    // the last text" just as the real model's answer does.
    const QString text = QStringLiteral("This is a fake answer.\nIt has a second line.");
    return FakeClaudeScript().init(session).text(text).result(text, false, session);
}

FakeClaudeScript bashAnswer(int sleepMs, const QString &afterwards)
{
    // The shell command sleeps whole seconds: 3000 gives "sleep 3 && echo hi", and 0 gives plain
    // "echo hi".
    const QString command =
        sleepMs > 0 ? QStringLiteral("sleep %1 && echo hi").arg(sleepMs / 1000) : QStringLiteral("echo hi");
    FakeClaudeScript script;
    script.init(kSid)
        .text(QStringLiteral("I'll run the command."))
        .toolUse(QStringLiteral("Bash"), json{{"command", command.toStdString()}, {"description", "Print hi"}});
    // The pause between the tool call and its result is the window in which a test sends a folded
    // line or an interrupt.
    if (sleepMs > 0)
        script.sleep(sleepMs);
    return script.toolResult(QStringLiteral("hi")).text(afterwards).result(afterwards, false, kSid);
}

// One single-choice question with two options. Its question text must match the key of the answer
// that questionsToTheUser sends back.
const json kColorQuestion = json::array({{{"question", "Which color should the button be?"},
                                          {"header", "Color"},
                                          {"options",
                                           json::array({{{"label", "Red"}, {"description", "A red button"}},
                                                        {{"label", "Blue"}, {"description", "A blue button"}}})},
                                          {"multiSelect", false}}});

FakeClaudeScript toolSaid(const QString &toolResult)
{
    // The text always starts with the line "Done. The tool said:". questionsToTheUser keeps
    // everything after the result's first line, which is the tool's own output.
    const QString text = QStringLiteral("Done. The tool said:\n") + toolResult;
    return FakeClaudeScript().toolResult(toolResult).text(text).result(text, false, kSid);
}

}  // namespace

class TestCliContract final : public QObject
{
    Q_OBJECT

private:
    // One server serves every case. It is started once in initTestCase and lives as long as the
    // test object.
    std::unique_ptr<orva::test::FakeModelServer> _model;
    // A fresh fake is made for each comparison, so no prompt scripted in one case leaks into the
    // next.
    std::unique_ptr<orva::test::FakeClaude> _claude;

    // Runs the exchange on the fake and on the real CLI, each in a fresh home and project, and
    // compares what each showed.
    template <typename Exchange> void compareSides(Exchange exchange)
    {
        // The old fake first: it restores the environment it changed.
        _claude.reset();
        _claude = std::make_unique<orva::test::FakeClaude>();
        // On failure, QVERIFY returns from compareSides, so neither exchange runs.
        QVERIFY(_claude->isValid());
        Side fake(true, _claude.get(), _model->url());
        Side real(false, nullptr, _model->url());
        const Observations seenOnFake = exchange(fake);
        const Observations seenOnReal = exchange(real);
        if (seenOnFake != seenOnReal)
            qWarning("The fake showed:\n  %s\nThe real CLI showed:\n  %s", qPrintable(seenOnFake.join(u"\n  ")),
                     qPrintable(seenOnReal.join(u"\n  ")));
        QCOMPARE(seenOnFake, seenOnReal);
    }

private slots:
    // A QSKIP here skips every case of the class, and the model server is never started.
    void initTestCase()
    {
        if (const std::optional<QString> why = orva::test::realCliUnavailable())
            QSKIP(qPrintable(QStringLiteral("CLI contract suite skipped: ") + *why));
        _model = std::make_unique<orva::test::FakeModelServer>();
        QVERIFY(_model->start());
    }

    // The lines of one answered prompt, with and without a tool call, and the result's text.
    void oneTurn_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::newRow("text") << QStringLiteral("fake:text");
        QTest::newRow("bash") << QStringLiteral("fake:bash");
    }

    // Both keyword prompts are scripted on every side, but only the prompt fetched for this row is
    // sent.
    void oneTurn()
    {
        QFETCH(QString, prompt);
        compareSides([&](Side &side) {
            side.script(QStringLiteral("fake:text"), textAnswer());
            side.script(QStringLiteral("fake:bash"), bashAnswer(0, QStringLiteral("Done. The tool said:\nhi")));
            Observations seen;
            const auto cli = side.start({QStringLiteral("--dangerously-skip-permissions")});
            if (!cli)
                return Observations{QStringLiteral("did not start")};
            cli->sendUser(prompt);
            const std::optional<QJsonObject> result = cli->waitForResult();
            if (!result)
                return Observations{QStringLiteral("no result")} + shapeOf(cli->lines());
            // The first line is taken as the init line.
            const QJsonObject init = cli->lines().first();
            seen << shapeOf(cli->lines());
            seen << QStringLiteral("init names the session of the result: %1")
                        .arg(init.value(QStringLiteral("session_id")) == result->value(QStringLiteral("session_id")));
            seen << QStringLiteral("init permission mode: %1")
                        .arg(init.value(QStringLiteral("permissionMode")).toString());
            seen << QStringLiteral("result text is the last text: %1")
                        .arg(result->value(QStringLiteral("result")).toString() == lastText(*cli));
            seen << QStringLiteral("result has a cost: %1")
                        .arg(result->value(QStringLiteral("total_cost_usd")).toDouble() > 0);
            // -1 stands for a process that did not exit within the limit, so a hang differs from
            // any real exit code.
            seen << QStringLiteral("exit after close: %1").arg(cli->closeAndWait() ? cli->exitCode() : -1);
            return seen;
        });
    }

    // A kept process takes a second prompt as a second turn of the same session, starting with
    // its own init line; -r in a new process continues that session under the same id.
    void secondTurnAndResume()
    {
        compareSides([&](Side &side) {
            side.script(QStringLiteral("fake:text"), textAnswer());
            Observations seen;
            QString session;
            {
                const auto cli = side.start({QStringLiteral("--dangerously-skip-permissions")});
                if (!cli)
                    return Observations{QStringLiteral("did not start")};
                cli->sendUser(QStringLiteral("fake:text"));
                const std::optional<QJsonObject> first = cli->waitForResult();
                // The number of lines read so far marks where turn 2 begins. Its wait and its
                // shape start there, and turn 1's result cannot be matched again.
                const int turn2 = int(cli->lines().size());
                cli->sendUser(QStringLiteral("fake:text"));
                const std::optional<QJsonObject> second = cli->waitForResult(turn2);
                if (!first || !second)
                    return Observations{QStringLiteral("no result")} + shapeOf(cli->lines());
                session = sessionOf(first);
                seen << QStringLiteral("turn 2:") << shapeOf(cli->lines(), turn2);
                seen << QStringLiteral("turn 2 in the same session: %1").arg(sessionOf(second) == session);
                seen << QStringLiteral("exit after close: %1").arg(cli->closeAndWait() ? cli->exitCode() : -1);
            }
            const auto resumed =
                side.start({QStringLiteral("--dangerously-skip-permissions"), QStringLiteral("-r"), session});
            if (!resumed)
                return Observations{QStringLiteral("did not start")};
            resumed->sendUser(QStringLiteral("fake:text"));
            const std::optional<QJsonObject> result = resumed->waitForResult();
            seen << QStringLiteral("resumed:") << shapeOf(resumed->lines());
            seen
                << QStringLiteral("resumed init keeps the id: %1").arg(sessionOf(resumed->lines().value(0)) == session);
            seen << QStringLiteral("resumed result keeps the id: %1").arg(sessionOf(result) == session);
            resumed->closeAndWait();
            return seen;
        });
    }

    // A user line written while a tool runs is folded into the running turn: its text reaches
    // the model with the tool's result, and the turn ends with one result.
    void lineDuringAToolIsFoldedIntoTheTurn()
    {
        compareSides([&](Side &side) {
            // The three-second sleep keeps the tool running long enough for the second user line
            // to arrive mid-call.
            side.script(QStringLiteral("fake:bash:3"),
                        bashAnswer(3000, QStringLiteral("Echo of the prompt:\n{folded}")));
            const auto cli = side.start({QStringLiteral("--dangerously-skip-permissions")});
            if (!cli)
                return Observations{QStringLiteral("did not start")};
            cli->sendUser(QStringLiteral("fake:bash:3"));
            // The second line is sent only after the Bash call has been seen, so it falls inside
            // the tool's run.
            if (!cli->waitFor([](const QJsonObject &line) { return isToolUse(line, QStringLiteral("Bash")); }))
                return Observations{QStringLiteral("no tool call")} + shapeOf(cli->lines());
            const int from = int(cli->lines().size());
            cli->sendUser(QStringLiteral("fake:echo mid-tool line"), kFoldedUuid);
            const std::optional<QJsonObject> result = cli->waitForResult(from);
            Observations seen = shapeOf(cli->lines(), from);
            seen << QStringLiteral("the answer holds the line: %1").arg(lastText(*cli).contains(u"mid-tool line"));
            const bool ended = cli->closeAndWait(30000);
            // Reports 1 when no result line is found from index from+1 on, and 2 otherwise.
            seen << QStringLiteral("results in all: %1")
                        .arg(indexOf(*cli, CliProcess::isType(QStringLiteral("result")), from + 1) < 0 ? 1 : 2);
            seen << QStringLiteral("exit after close: %1").arg(ended ? cli->exitCode() : -1);
            Q_UNUSED(result);
            return seen;
        });
    }

    // The host's interrupt during a tool call and during a streamed answer: answered, the turn
    // ended as error_during_execution, and the process takes the next prompt.
    void interrupt_data()
    {
        // The tool sleeps five seconds and the slow answer takes six, which leaves room to
        // interrupt before either ends.
        QTest::addColumn<QString>("prompt");
        QTest::newRow("during a tool") << QStringLiteral("fake:bash:5");
        QTest::newRow("during an answer") << QStringLiteral("fake:slow:6");
    }

    void interrupt()
    {
        QFETCH(QString, prompt);
        compareSides([&](Side &side) {
            // All three prompts are scripted on every side: the row's prompt plus fake:text for
            // the turn that follows the interrupt.
            side.script(QStringLiteral("fake:bash:5"), bashAnswer(5000, QStringLiteral("Done.")));
            side.script(
                QStringLiteral("fake:slow:6"),
                FakeClaudeScript()
                    .init(kSid)
                    .slowText(QStringLiteral("slow part 1.\nslow part 2."), QStringLiteral("slow part 1.\n"), 6000)
                    .result(QStringLiteral("slow"), false, kSid));
            side.script(QStringLiteral("fake:text"), textAnswer());
            const auto cli = side.start({QStringLiteral("--dangerously-skip-permissions")});
            if (!cli)
                return Observations{QStringLiteral("did not start")};
            cli->sendUser(prompt);
            // The row is recognised by its prompt: bash means the interrupt must land during the
            // tool call.
            const bool duringTool = prompt.contains(u"bash");
            const bool ready = duringTool
                ? bool(cli->waitFor([](const QJsonObject &line) { return isToolUse(line, QStringLiteral("Bash")); }))
                : bool(cli->waitFor(CliProcess::isType(QStringLiteral("system"), QStringLiteral("init"))));
            if (!ready)
                return Observations{QStringLiteral("not started")} + shapeOf(cli->lines());
            if (!duringTool)
                QThread::msleep(1500);  // the answer is being streamed: no line shows it before its end
            // Only lines after this index belong to the interrupted part of the turn.
            const int from = int(cli->lines().size());
            cli->sendInterrupt();
            const std::optional<QJsonObject> result = cli->waitForResult(from);
            if (!result)
                return Observations{QStringLiteral("no result")} + shapeOf(cli->lines(), from);
            Observations seen;
            for (QString token : shapeOf(cli->lines(), from)) {
                // The partial text depends on when the interrupt came.
                if (token.startsWith(u"assistant/"))
                    token = QStringLiteral("assistant (partial) ") + token;
                seen << token;
            }
            // The errors array is compared only for being non-empty, because its texts may differ
            // between the two sides.
            seen << QStringLiteral("terminal reason: %1")
                        .arg(result->value(QStringLiteral("terminal_reason")).toString());
            seen << QStringLiteral("has errors: %1").arg(!result->value(QStringLiteral("errors")).toArray().isEmpty());
            // The follow-up prompt shows that the process still takes input after an interrupt,
            // and keeps the same session.
            const int next = int(cli->lines().size());
            cli->sendUser(QStringLiteral("fake:text"));
            const std::optional<QJsonObject> after = cli->waitForResult(next);
            seen << QStringLiteral("next turn:") << shapeOf(cli->lines(), next);
            seen << QStringLiteral("same session: %1").arg(sessionOf(after) == sessionOf(result));
            seen << QStringLiteral("exit after close: %1").arg(cli->closeAndWait() ? cli->exitCode() : -1);
            return seen;
        });
    }

    // A tool that needs permission, asked of the host (can_use_tool) and answered.
    void permissionRequest_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("denied") << false;
    }

    // No skip flag is passed, so the Bash call has to ask the host through can_use_tool.
    void permissionRequest()
    {
        QFETCH(bool, allow);
        compareSides([&](Side &side) {
            // target differs between the two sides because each has its own project. It is
            // compared only through booleans, so its path never enters the lists.
            const QString target = side.project + QStringLiteral("/touched.txt");
            const QString prompt = QStringLiteral("fake:touch:") + target;
            const QString command = QStringLiteral("touch ") + target;
            side.script(prompt,
                        FakeClaudeScript()
                            .init(kSid)
                            .text(QStringLiteral("I'll create the file."))
                            .toolUse(QStringLiteral("Bash"),
                                     json{{"command", command.toStdString()}, {"description", "Create an empty file"}},
                                     QStringLiteral("toolu_bash"))
                            .askBash(command,
                                     FakeClaudeScript()
                                         .writeFile(target, {})
                                         .toolResult(QStringLiteral("(Bash completed with no output)"),
                                                     QStringLiteral("toolu_bash"))
                                         .text(QStringLiteral("Done. The tool said:\n(Bash completed with no output)"))
                                         .result(QStringLiteral("Done."), false, kSid),
                                     FakeClaudeScript()
                                         .event(json{{"type", "user"},
                                                     {"message",
                                                      {{"role", "user"},
                                                       {"content",
                                                        json::array({{{"tool_use_id", "toolu_bash"},
                                                                      {"type", "tool_result"},
                                                                      {"content", "{denyMessage}"},
                                                                      {"is_error", true}}})}}},
                                                     {"session_id", "{sessionId}"}})
                                         .text(QStringLiteral("Done. The tool said:\n{denyMessage}"))
                                         .result(QStringLiteral("Done."), false, kSid)));
            const auto cli = side.start();
            if (!cli)
                return Observations{QStringLiteral("did not start")};
            cli->sendUser(prompt);
            const std::optional<QJsonObject> request =
                cli->waitFor(CliProcess::isType(QStringLiteral("control_request")));
            if (!request)
                return Observations{QStringLiteral("no request")} + shapeOf(cli->lines());
            const QJsonObject asked = request->value(QStringLiteral("request")).toObject();
            Observations seen = shapeOf(cli->lines());
            seen << QStringLiteral("input command: %1")
                        .arg(asked.value(QStringLiteral("input")).toObject().value(QStringLiteral("command")).toString()
                             == command);
            // Each suggestion becomes type/destination. Joining them in the child's order makes
            // the order part of the contract.
            QStringList suggestions;
            for (const QJsonValue &suggestion : asked.value(QStringLiteral("permission_suggestions")).toArray())
                suggestions << suggestion.toObject().value(QStringLiteral("type")).toString() + u'/'
                        + suggestion.toObject().value(QStringLiteral("destination")).toString();
            seen << QStringLiteral("suggestions: ") + suggestions.join(u' ');
            seen << QStringLiteral("tool_use_id matches the call: %1")
                        .arg(cli->lines()
                                 .at(indexOf(
                                     *cli,
                                     [](const QJsonObject &line) { return isToolUse(line, QStringLiteral("Bash")); }))
                                 .value(QStringLiteral("message"))
                                 .toObject()
                                 .value(QStringLiteral("content"))
                                 .toArray()
                                 .first()
                                 .toObject()
                                 .value(QStringLiteral("id"))
                             == asked.value(QStringLiteral("tool_use_id")));
            const int from = int(cli->lines().size());
            const QString requestId = request->value(QStringLiteral("request_id")).toString();
            // An allow echoes the original input unchanged. A deny carries "Not now.", which the
            // later lastText check looks for in the model's answer.
            if (allow)
                cli->answer(requestId,
                            QJsonObject{{QStringLiteral("behavior"), QStringLiteral("allow")},
                                        {QStringLiteral("updatedInput"), asked.value(QStringLiteral("input"))}});
            else
                cli->answer(requestId,
                            QJsonObject{{QStringLiteral("behavior"), QStringLiteral("deny")},
                                        {QStringLiteral("message"), QStringLiteral("Not now.")}});
            const std::optional<QJsonObject> result = cli->waitForResult(from);
            seen << QStringLiteral("after the answer:") << shapeOf(cli->lines(), from);
            // The file exists only after an allow, because the command runs only then.
            seen << QStringLiteral("the file exists: %1").arg(QFile::exists(target));
            seen << QStringLiteral("the model got the denial: %1").arg(lastText(*cli).contains(u"Not now."));
            seen << QStringLiteral("exit after close: %1").arg(cli->closeAndWait() ? cli->exitCode() : -1);
            Q_UNUSED(result);
            return seen;
        });
    }

    // AskUserQuestion (with skipped permissions, as the product runs) and ExitPlanMode in plan
    // mode reach the host as can_use_tool requests that need the user; an allow carries the
    // answer to the model.
    void questionsToTheUser_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::newRow("AskUserQuestion") << QStringLiteral("fake:ask");
        QTest::newRow("ExitPlanMode") << QStringLiteral("fake:plan");
    }

    void questionsToTheUser()
    {
        QFETCH(QString, prompt);
        // The row decides both the start flags and which facts are recorded.
        const bool plan = prompt == u"fake:plan";
        compareSides([&](Side &side) {
            // The plan file is written under this side's own home, so the test can check that
            // planFilePath starts with this folder.
            const QString plansFolder = side.home + QStringLiteral("/.claude/plans");
            const QString planText = QStringLiteral("# Fake plan\n\n1. Add the button.\n2. Test it.\n");
            side.script(QStringLiteral("fake:ask"),
                        FakeClaudeScript()
                            .init(kSid)
                            .text(QStringLiteral("I need to ask you something."))
                            .toolUse(QStringLiteral("AskUserQuestion"), json{{"questions", kColorQuestion}},
                                     QStringLiteral("toolu_ask"))
                            .askUser(kColorQuestion, toolSaid(QStringLiteral("{toolResult}")),
                                     toolSaid(QStringLiteral("{denyMessage}"))));
            side.script(QStringLiteral("fake:plan"),
                        FakeClaudeScript()
                            .init(kSid)
                            .text(QStringLiteral("I'll write the plan."))
                            .toolUse(QStringLiteral("Write"),
                                     json{{"file_path",
                                           (plansFolder + QStringLiteral("/fake-plan-nested-river.md")).toStdString()},
                                          {"content", planText.toStdString()}})
                            .writeFile(plansFolder + QStringLiteral("/fake-plan-nested-river.md"), planText.toUtf8())
                            .toolResult(QStringLiteral("File created successfully"))
                            .text(QStringLiteral("Loading the tool."))  // its ToolSearch call is left out
                            .text(QStringLiteral("The plan is ready."))
                            .toolUse(QStringLiteral("ExitPlanMode"), json{{"plan", planText.toStdString()}},
                                     QStringLiteral("toolu_plan"))
                            .exitPlanMode(planText, toolSaid(QStringLiteral("{toolResult}")),
                                          toolSaid(QStringLiteral("{denyMessage}"))));
            // Plan mode is needed for ExitPlanMode to ask the host. AskUserQuestion runs with
            // skipped permissions, as the product does.
            const auto cli = side.start(plan ? QStringList{QStringLiteral("--permission-mode"), QStringLiteral("plan")}
                                             : QStringList{QStringLiteral("--dangerously-skip-permissions")});
            if (!cli)
                return Observations{QStringLiteral("did not start")};
            cli->sendUser(prompt);
            const std::optional<QJsonObject> request =
                cli->waitFor(CliProcess::isType(QStringLiteral("control_request")));
            if (!request)
                return Observations{QStringLiteral("no request")} + shapeOf(cli->lines());
            const QJsonObject asked = request->value(QStringLiteral("request")).toObject();
            const QJsonObject input = asked.value(QStringLiteral("input")).toObject();
            Observations seen = shapeOf(cli->lines());
            seen << QStringLiteral("needs the user: %1")
                        .arg(asked.value(QStringLiteral("requires_user_interaction")).toBool());
            // QJsonObject::keys returns the keys sorted, so this line does not depend on the order
            // the CLI wrote them in.
            seen << QStringLiteral("input keys: ") + input.keys().join(u' ');
            if (plan) {
                seen << QStringLiteral("plan text is the file's: %1")
                            .arg(input.value(QStringLiteral("plan")).toString() == planText);
                seen << QStringLiteral("plan file under the home's plans: %1")
                            .arg(input.value(QStringLiteral("planFilePath")).toString().startsWith(plansFolder + u'/'));
            } else {
                // Compact JSON with sorted keys turns the questions into one canonical line, so
                // both sides' questions compare as text.
                seen << QStringLiteral("questions: ")
                        + QString::fromUtf8(QJsonDocument(input.value(QStringLiteral("questions")).toArray())
                                                .toJson(QJsonDocument::Compact));
            }
            // The answer for AskUserQuestion is keyed by the question text, which must match
            // kColorQuestion exactly.
            QJsonObject updated = input;
            if (!plan)
                updated.insert(
                    QStringLiteral("answers"),
                    QJsonObject{{QStringLiteral("Which color should the button be?"), QStringLiteral("Red")}});
            const int from = int(cli->lines().size());
            cli->answer(request->value(QStringLiteral("request_id")).toString(),
                        QJsonObject{{QStringLiteral("behavior"), QStringLiteral("allow")},
                                    {QStringLiteral("updatedInput"), updated}});
            const std::optional<QJsonObject> result = cli->waitForResult(from);
            seen << QStringLiteral("after the answer:") << shapeOf(cli->lines(), from);
            const QString said = result ? result->value(QStringLiteral("result")).toString() : QString();
            // For a plan, only whether the approval phrase appears is recorded. For a question,
            // everything after the result's first line is recorded.
            seen << QStringLiteral("the model got: ")
                    + (plan ? QString::number(said.contains(u"User has approved your plan. You can now start coding."))
                            : said.section(u'\n', 1));
            seen << QStringLiteral("exit after close: %1").arg(cli->closeAndWait() ? cli->exitCode() : -1);
            return seen;
        });
    }

    // An API error ends the turn with a synthetic assistant text and an error result; the
    // process then exits 1.
    void apiError()
    {
        compareSides([&](Side &side) {
            const QString text =
                QStringLiteral("API Error: Request rejected (429) · This request would exceed the rate limit for your "
                               "organization of 50 requests per minute. Please try again later.");
            // Takes the event that a one-step text script produces and adds the members of an
            // API-error message. The fake then emits the same line with the synthetic model and
            // the error flag.
            json synthetic = FakeClaudeScript().text(text).toJson()["steps"][0]["event"];
            synthetic["message"]["model"] = "<synthetic>";
            synthetic["is_api_error_message"] = true;
            json result = FakeClaudeScript().result(text, true, kSid).toJson()["steps"][0]["event"];
            result["api_error_status"] = 429;
            // After the error result the fake exits with code 1, which is the exit the real CLI
            // shows in this case.
            side.script(QStringLiteral("fake:ratelimit"),
                        FakeClaudeScript().init(kSid).event(synthetic).event(result).exitCode(1));
            const auto cli = side.start();
            if (!cli)
                return Observations{QStringLiteral("did not start")};
            cli->sendUser(QStringLiteral("fake:ratelimit"));
            const std::optional<QJsonObject> got = cli->waitForResult();
            if (!got)
                return Observations{QStringLiteral("no result")} + shapeOf(cli->lines());
            Observations seen = shapeOf(cli->lines());
            seen << QStringLiteral("result text: ") + got->value(QStringLiteral("result")).toString();
            // toInt gives 0 when the member is absent, so a result without the status shows as 0
            // instead of matching.
            seen << QStringLiteral("api_error_status: %1").arg(got->value(QStringLiteral("api_error_status")).toInt());
            // The first assistant line is the synthetic one, and its model name is compared.
            seen << QStringLiteral("synthetic model: %1")
                        .arg(cli->lines()
                                 .at(indexOf(*cli, CliProcess::isType(QStringLiteral("assistant"))))
                                 .value(QStringLiteral("message"))
                                 .toObject()
                                 .value(QStringLiteral("model"))
                                 .toString());
            seen << QStringLiteral("exit after close: %1").arg(cli->closeAndWait() ? cli->exitCode() : -1);
            return seen;
        });
    }

    // The session file a kept process leaves, -c after it, and the cost across -c. A kept
    // process on session A; meanwhile a run in a terminal makes session T; then A's input
    // closes: A writes its file last (a cost-state line with its running total), so -c
    // continues A, and its result's total_cost_usd goes on from A's total.
    void keptSessionFileAndContinue()
    {
        compareSides([&](Side &side) {
            side.script(QStringLiteral("fake:text"), textAnswer());
            side.script(QStringLiteral("fake:text from the terminal"), textAnswer(kTerminalSession));
            Observations seen;
            const auto kept = side.start({QStringLiteral("--dangerously-skip-permissions")});
            if (!kept)
                return Observations{QStringLiteral("did not start")};
            kept->sendUser(QStringLiteral("fake:text"));
            const std::optional<QJsonObject> keptResult = kept->waitForResult();
            if (!keptResult)
                return Observations{QStringLiteral("no result")} + shapeOf(kept->lines());
            const QString session = sessionOf(keptResult);
            const double keptCost = keptResult->value(QStringLiteral("total_cost_usd")).toDouble();
            // Rereads the session file on every call, so each call sees the file as it is at that
            // moment.
            const auto costStates = [&](const QString &id) {
                QList<double> totals;
                for (const QJsonObject &line : side.sessionLines(id)) {
                    if (line.value(QStringLiteral("type")).toString() == u"cost-state")
                        totals << line.value(QStringLiteral("totalCostUSD")).toDouble();
                }
                return totals;
            };
            seen
                << QStringLiteral("while kept, its session file exists: %1").arg(!side.sessionLines(session).isEmpty());
            seen << QStringLiteral("while kept, cost-state lines: %1").arg(costStates(session).size());
            seen
                << QStringLiteral("while kept, the newest session is its own: %1").arg(side.newestSession() == session);

            QThread::msleep(1100);  // file times of a coarse file system must differ
            {
                // The terminal run lives in an inner scope, so it has closed and written its file
                // before the kept process closes.
                const auto terminal = side.start({QStringLiteral("--dangerously-skip-permissions")});
                terminal->sendUser(QStringLiteral("fake:text from the terminal"));
                const std::optional<QJsonObject> result = terminal->waitForResult();
                seen << QStringLiteral("the terminal's run is another session: %1")
                            .arg(result && sessionOf(result) != session);
                terminal->closeAndWait();
                seen << QStringLiteral("after it, the newest session is the terminal's: %1")
                            .arg(side.newestSession() == sessionOf(result));
            }
            // The kept process must close after the terminal's file time, so its file becomes the
            // newest again.
            QThread::msleep(1100);
            seen << QStringLiteral("kept exit after close: %1").arg(kept->closeAndWait() ? kept->exitCode() : -1);
            seen << QStringLiteral("after closing, the newest session is the kept one's: %1")
                        .arg(side.newestSession() == session);
            const QList<QJsonObject> lines = side.sessionLines(session);
            seen << QStringLiteral("its last line: ")
                    + (lines.isEmpty() ? QString() : lines.last().value(QStringLiteral("type")).toString());
            const QList<double> totals = costStates(session);
            // The last cost-state total must equal the kept result's total_cost_usd within
            // floating-point tolerance.
            seen << QStringLiteral("cost-state lines: %1, the last holds the result's total: %2")
                        .arg(totals.size())
                        .arg(!totals.isEmpty() && qFuzzyCompare(totals.last(), keptCost));

            // -c picks the session to continue. The test expects it to be the kept one because
            // that file was written last.
            const auto continued = side.start({QStringLiteral("--dangerously-skip-permissions"), QStringLiteral("-c")});
            continued->sendUser(QStringLiteral("fake:text"));
            const std::optional<QJsonObject> result = continued->waitForResult();
            seen << QStringLiteral("-c continues the kept session: %1").arg(sessionOf(result) == session);
            const double total = result ? result->value(QStringLiteral("total_cost_usd")).toDouble() : 0;
            // A total above the kept one shows that -c added its turn's cost to the kept session's
            // running total instead of starting from zero.
            seen << QStringLiteral("-c's total goes on from the kept one's: %1").arg(total > keptCost);
            continued->closeAndWait();
            // After -c closes, its file's newest cost-state line must hold -c's total, which shows
            // the running total was written back.
            const QList<double> after = costStates(session);
            seen << QStringLiteral("then its file's last total is -c's: %1")
                        .arg(!after.isEmpty() && qFuzzyCompare(after.last(), total));
            return seen;
        });
    }
};

// No GUI is needed. The test runs on a core application with its own event loop.
QTEST_GUILESS_MAIN(TestCliContract)
#include "test_cli_contract.moc"
