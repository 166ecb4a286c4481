#pragma once

// A fake `claude` for tests: a real executable (target fake_claude) that records how it was
// started and then plays a scenario chosen by the test.
//
// Scenario file (JSON, named by ORVA_FAKE_CLAUDE_SCENARIO):
//   {
//     "byPrompt": { "<prompt>": <script>, ... },   // chosen first when the prompt matches
//     "stream":   <script>,                         // any other run (stream-json)
//     "json":     <script>                          // runs with "--output-format json"
//   }
//   <script> = { "steps": [ <step>, ... ], "exitCode": 0,
//                "onTerm": { "steps": [...], "exitCode": 143 } }   // optional, see below
//   <step> is an object with one of these members:
//     "stdout": "text"          the text and "\n" on standard output
//     "event": { ... }          the object as one line of compact JSON on standard output
//     "stdoutRaw": "<base64>"   these bytes on standard output, nothing added
//     "stderr": "text"          the text on standard error, nothing added
//     "sleepMs": 100            a pause
//     "writeFile": { "path": "...", "content": "..." | "contentBase64": "...", "append": false }
//     "waitForFile": "path"     waits until the file exists (a release the test controls); a tool
//                               at work, or with "answering": true an answer being streamed
//     "spawn": { "program": "sleep", "arguments": ["600"], "pidFile": "path" }
//                               starts a program in the fake's process group, as a tool of the
//                               CLI would, without waiting for it, and writes its pid to the file
//     "hang": true              waits until the process is ended
//     "longLine": { "prefix": "...", "fill": "x", "bytes": 314572800, "suffix": "..." }
//                               one output line of prefix, that many fill bytes and suffix, written
//                               in pieces (a tool result far larger than memory should hold)
//     "signal": 11              the process dies by that signal, as a crashing CLI does (no core file)
//     "canUseTool": { "tool_name": ..., "input": {...}, ... }, "ifAllowed": [...], "ifDenied": [...]
//                               a tool that needs permission (see askPermission below)
//     "slowText": { "event": {...}, "partial": "...", "ms": 5000 }
//                               an answer streamed for that long: the event at its end, or, when the
//                               host interrupts meanwhile, the partial text as an aborted message
//   While a step waits ("sleepMs", "slowText", "waitForFile", "hang", a permission request) the
//   host's interrupt request (stream-JSON input) is answered as the CLI answers it: a pending
//   request is withdrawn (control_cancel_request), the turn ends with error_during_execution
//   (aborted_streaming or aborted_tools), and the rest of the script is dropped. An input line that
//   is not JSON ends the fake with the CLI's parse error (exit 1); a control response naming
//   another request is ignored; an error response fails the request ("Tool permission request
//   failed: Error: ...").
//   In every text, {cwd}, {home}, {prompt}, {sessionId} ("-r" value; with "-c" the newest session file's
//   id; else a fixed id, the default of init() and result()),
//   {denyMessage} (the message of the latest denied permission request), {toolResult} (what
//   the model received for the latest allowed AskUserQuestion or ExitPlanMode) and {folded} (the
//   user lines folded into the running turn, one a line) are replaced. Without "onTerm" SIGTERM
//   ends the fake at once (exit code 143 as a shell reports it); with it, SIGTERM runs those steps and then exits with
//   their code, so a test can hold a killed run open for as long as it needs.
//
// Arguments are read as the real CLI reads them: "-p" is a flag, the prompt is the first
// positional argument (or what follows "--"), and an unknown option (any other argument that
// starts with "-", such as a prompt "- fix the header" before "--") makes the fake print
// "error: unknown option '<arg>'" on standard error and exit 1 with nothing on standard output.
//
// With "--input-format stream-json" there is no prompt argument: the prompt is the first line of
// standard input, a user turn {"type":"user","message":{"role":"user","content":"..."}}. As the
// CLI does, the fake prints nothing until that line comes, ends quietly (exit 0) when its input
// ends without one, and refuses a first line that is no user turn (exit 1). After a result event
// it waits for the next user line before it plays the rest of the script, and the end of its
// input ends it with the script's exit code; only while a subagent runs (subagentStarted) does it
// go on by itself. When the script is played to its end, each further user line is a new turn
// that plays the script of its prompt (recorded as {"turn": {"prompt", "pid"}}), so one process
// can answer several prompts as the CLI kept open does. A user line that comes while a tool runs
// (a "sleepMs", "waitForFile" without "answering", or "hang" step) is folded into the running turn, as the CLI folds
// it: no turn of its own, {folded} holds its text, and the turn still ends with one result
// (recorded as {"turn": {"prompt", "pid", "folded": true}}). One that comes at another moment
// (streamed text, a permission request) waits for the turn's end and runs as the next turn. A
// line stamped with a "uuid" gets the CLI's command_lifecycle lines (queued; started, which for
// a folded line comes when the tool is done; completed). "-p" with neither a prompt argument nor input is refused as
// the CLI refuses it.
//
// Record file (ORVA_FAKE_CLAUDE_RECORD): one JSON line per start, written before any step:
//   {"args": [...], "cwd": "...", "path": "<PATH>", "forceColor": "0", "stdinAtEof": true, "pid": 1}
// ("inputPrompt" instead of the stdin probe with stream-JSON input; then a line {"started": {"pid"}}
// comes first, written before the fake reads its input), and one line per permission
// request: {"permission": {"requestId": ..., "tool": ..., "answer": {...} | "inputClosed": true}}.
//
// A result's "total_cost_usd" counts from the start of its prompt's script; as the CLI reports
// the session's running total, the fake adds what the prompts it answered before cost and, in a
// continued session (-c, -r), the total of the session file's last cost-state line.
//
// Session files, as the CLI keeps them in $HOME/.claude/projects/<the working folder's name>/:
// each turn whose init line names a session appends the turn's prompt (a "user" line) to
// <session>.jsonl, and the process, when it ends normally after a result (its input closed, or
// its script played out), appends {"type":"cost-state","sessionId","totalCostUSD"}: the line a
// kept CLI writes as it closes, which makes its session the newest for -c. With -c and no -r,
// {sessionId} is the newest session file's id.
//
// The events built by FakeClaudeScript have the shapes of the real CLI's stream-json output:
// "system"/"init" first, "assistant" events with text/thinking/tool_use blocks, "user" events
// with tool_result blocks, and a final "result" with subtype, is_error, result, session_id, usage.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace orva::test {

inline constexpr char kFakeSessionId[] = "00000000-0000-4000-8000-000000000001";

class FakeClaudeScript final
{
public:
    using json = nlohmann::ordered_json;

    FakeClaudeScript &init(const QString &sessionId = QStringLiteral("{sessionId}"));
    FakeClaudeScript &text(const QString &text);
    FakeClaudeScript &thinking(const QString &text);
    FakeClaudeScript &toolUse(const QString &name, const json &input = json::object(),
                              const QString &id = QStringLiteral("toolu_01"));
    FakeClaudeScript &toolResult(const QString &content, const QString &toolUseId = QStringLiteral("toolu_01"));
    // A background subagent, as the CLI runs one: the Task call, its task_started line and the
    // "launched" tool result. Until it is finished, the fake goes on after a result line even when
    // its input has ended, as the CLI does, and then runs the follow-up turn that the script
    // holds (init, the turn's lines, a second result).
    FakeClaudeScript &subagentStarted(const QString &description,
                                      const QString &toolUseId = QStringLiteral("toolu_agent"));
    // The subagent's task_notification (completed).
    FakeClaudeScript &subagentFinished(const QString &summary,
                                       const QString &toolUseId = QStringLiteral("toolu_agent"));
    // One assistant event holding the given content blocks.
    FakeClaudeScript &assistant(const json &contentBlocks);
    // The closing result event; usage as the real CLI reports it.
    FakeClaudeScript &result(const QString &text, bool isError = false,
                             const QString &sessionId = QStringLiteral("{sessionId}"));
    FakeClaudeScript &event(const json &event);
    FakeClaudeScript &stdoutLine(const QString &line);
    FakeClaudeScript &stdoutBytes(const QByteArray &bytes);
    FakeClaudeScript &stderrText(const QString &text);
    FakeClaudeScript &sleep(int milliseconds);
    FakeClaudeScript &writeFile(const QString &path, const QByteArray &content, bool append = false);
    // Waits for the file as a tool at work, or, answering, as an answer being streamed.
    FakeClaudeScript &waitForFile(const QString &path, bool answering = false);
    FakeClaudeScript &spawn(const QString &program, const QStringList &arguments, const QString &pidFile);
    FakeClaudeScript &hang();
    FakeClaudeScript &longLine(const QString &prefix, qint64 fillBytes, const QString &suffix);
    FakeClaudeScript &dieBySignal(int signal);
    // A tool that needs permission, then the steps of the branch the answer picks. With
    // "--permission-prompt-tool stdio" the fake writes a can_use_tool control request as the CLI
    // does and waits for the control response (recorded, see FakeClaude::permissionAnswers());
    // without it the fake denies the tool itself with a permission_denied line, as the CLI does.
    // In the branches, {denyMessage} is the message of the denial.
    FakeClaudeScript &askPermission(const QString &tool, const json &input, const FakeClaudeScript &ifAllowed,
                                    const FakeClaudeScript &ifDenied, bool suggestAcceptEdits = false,
                                    const QString &toolUseId = QStringLiteral("toolu_01"));
    // The CLI's questions to the user: AskUserQuestion with the given questions ([{question,
    // header, options: [{label, description}], multiSelect}]). It exists only with
    // "--permission-prompt-tool stdio" (then in both permission modes); the request carries
    // requires_user_interaction; an allow's answers become {toolResult} as the CLI words them.
    FakeClaudeScript &askUser(const json &questions, const FakeClaudeScript &ifAnswered,
                              const FakeClaudeScript &ifDenied);
    // ExitPlanMode with the plan (asked only in plan mode): an allow switches the mode to default
    // (or to what its updatedPermissions set), with a system/status line.
    FakeClaudeScript &exitPlanMode(const QString &plan, const FakeClaudeScript &ifApproved,
                                   const FakeClaudeScript &ifDenied);
    // A Bash command that needs permission, with the CLI's suggestions: a rule for the project's
    // local settings and accepting edits. An allow whose updatedPermissions hold that rule writes
    // it to <cwd>/.claude/settings.local.json; a later request the rule covers is not asked.
    FakeClaudeScript &askBash(const QString &command, const FakeClaudeScript &ifAllowed,
                              const FakeClaudeScript &ifDenied);
    // An answer streamed for ms milliseconds; interrupted meanwhile, only `partial` was written.
    FakeClaudeScript &slowText(const QString &text, const QString &partial, int ms);
    // A tool call of a running subagent (its line carries parent_tool_use_id).
    FakeClaudeScript &subagentToolUse(const QString &name, const json &input,
                                      const QString &parentToolUseId = QStringLiteral("toolu_agent"));
    FakeClaudeScript &exitCode(int code);
    // Catch SIGTERM: run this script's steps, then exit with its exit code (143 unless set).
    FakeClaudeScript &onTerminate(const FakeClaudeScript &script);

    // The answer of a `--output-format json` run: one result object with a usage report.
    // With a context window, modelUsage names the default model with that window, as the real
    // CLI does.
    static FakeClaudeScript usageAnswer(qint64 inputTokens, qint64 cacheReadTokens, qint64 cacheCreationTokens,
                                        std::optional<qint64> contextWindow = std::nullopt);

    json toJson() const;

private:
    json _steps = json::array();
    std::optional<int> _exitCode;
    std::optional<json> _onTerm;
};

// How the fake was started, as it recorded it.
struct FakeClaudeInvocation
{
    QStringList arguments;
    QString workingFolder;
    QString path;  // PATH it saw
    std::optional<QString> forceColor;  // FORCE_COLOR it saw
    bool stdinAtEof = false;  // standard input was at end of input from the start
    std::optional<QString> inputPrompt;  // with stream-JSON input: the prompt of the first user turn
    qint64 pid = 0;
};

// One turn a fake process took: the first prompt of its start, or a later user line it ran.
struct FakeClaudeTurn
{
    qint64 pid = 0;
    QString prompt;
    bool folded = false;  // a line that came during a tool call, answered within the running turn
};

// What the fake got for one permission request.
struct FakePermissionAnswer
{
    QString requestId;
    QString toolName;
    QJsonObject answer;  // the control response's inner "response": behavior, updatedInput / message
    bool inputClosed = false;  // standard input closed before an answer came
    bool deniedWithoutHost = false;  // no "--permission-prompt-tool stdio": denied by the CLI itself
    bool allowedWithoutAsking = false;  // skipped permissions, a stored rule or the session's mode
    bool cancelled = false;  // the host interrupted the turn while the request waited
};

// Installs the fake as `claude` in a temporary bin folder and points it at a scenario and a
// record file of its own. The environment variables it sets are restored on destruction.
class FakeClaude final
{
public:
    FakeClaude();
    ~FakeClaude();
    FakeClaude(const FakeClaude &) = delete;
    FakeClaude &operator=(const FakeClaude &) = delete;

    bool isValid() const { return _valid; }
    // The fake executable built by the project (from ORVA_FAKE_CLAUDE).
    static QString builtExecutable();

    QString binFolder() const;
    QString executablePath() const;  // binFolder()/claude
    // Puts binFolder() first on PATH until destruction.
    void putOnPath();
    // A path in the fake's scratch folder, e.g. for waitForFile releases.
    QString scratchPath(const QString &name) const;
    // Creates an empty file (a release for waitForFile).
    void touch(const QString &path) const;

    void setStream(const FakeClaudeScript &script);
    void setJson(const FakeClaudeScript &script);
    void setForPrompt(const QString &prompt, const FakeClaudeScript &script);
    // Drops the script of a prompt that will not be sent again (a long run sends thousands).
    void forgetPrompt(const QString &prompt);

    QList<FakeClaudeInvocation> invocations() const;
    // The process id of every start with stream-JSON input, recorded before it reads anything.
    QList<qint64> startedPids() const;
    // Every turn of every start (stream-JSON input), in order.
    QList<FakeClaudeTurn> turns() const;
    // Every permission request the fake made, in order, with the answer it got.
    QList<FakePermissionAnswer> permissionAnswers() const;
    // Every set_model request between turns, in order: the process and the model it named.
    QList<FakeClaudeTurn> modelSwitches() const;

private:
    void writeScenario();
    void setEnv(const char *name, const QByteArray &value);

    QTemporaryDir _dir;
    bool _valid = false;
    nlohmann::ordered_json _scenario = nlohmann::ordered_json::object();
    std::map<QByteArray, std::optional<QByteArray>> _saved;
};

}  // namespace orva::test

// Scripts are the rows of data-driven suites.
Q_DECLARE_METATYPE(orva::test::FakeClaudeScript)
