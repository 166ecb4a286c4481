/*
 * Builds scenario scripts for the fake CLI and installs that fake for a test. FakeClaudeScript
 * appends one single-member step object per call to an ordered JSON list, and toJson() wraps the
 * steps with an exit code and an optional SIGTERM script. FakeClaude links or copies the built
 * fake into a temporary bin folder, rewrites scenario.json whenever a script is set, and reads
 * back what the fake wrote to record.jsonl. Environment variables it sets are saved on first
 * change and restored by the destructor.
 */
#include "fake_claude.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orva::test {

using json = nlohmann::ordered_json;

namespace {

std::string s(const QString &text)
{
    return text.toStdString();
}

// Wraps content blocks in an assistant message with fixed id, model and usage; session_id stays
// the {sessionId} placeholder, which the fake replaces when it plays the event.
json assistantEvent(const json &content)
{
    return json{{"type", "assistant"},
                {"message",
                 {{"id", "msg_01"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"model", "claude-sonnet-4-5"},
                  {"content", content},
                  {"stop_reason", nullptr},
                  {"usage", {{"input_tokens", 3}, {"output_tokens", 12}}}}},
                {"parent_tool_use_id", nullptr},
                {"session_id", "{sessionId}"}};
}

}  // namespace

FakeClaudeScript &FakeClaudeScript::init(const QString &sessionId)
{
    return event(json{{"type", "system"},
                      {"subtype", "init"},
                      {"cwd", "{cwd}"},
                      {"session_id", s(sessionId)},
                      {"tools", {"Task", "Bash", "Glob", "Grep", "Read", "Edit", "Write"}},
                      {"model", "claude-sonnet-4-5"},
                      {"permissionMode", "default"}});
}

FakeClaudeScript &FakeClaudeScript::text(const QString &text)
{
    return assistant(json::array({{{"type", "text"}, {"text", s(text)}}}));
}

FakeClaudeScript &FakeClaudeScript::thinking(const QString &text)
{
    return assistant(json::array({{{"type", "thinking"}, {"thinking", s(text)}, {"signature", "sig"}}}));
}

FakeClaudeScript &FakeClaudeScript::toolUse(const QString &name, const json &input, const QString &id)
{
    return assistant(json::array({{{"type", "tool_use"}, {"id", s(id)}, {"name", s(name)}, {"input", input}}}));
}

FakeClaudeScript &FakeClaudeScript::toolResult(const QString &content, const QString &toolUseId)
{
    return event(json{
        {"type", "user"},
        {"message",
         {{"role", "user"},
          {"content", json::array({{{"tool_use_id", s(toolUseId)}, {"type", "tool_result"}, {"content", s(content)}}})}}},
        {"parent_tool_use_id", nullptr},
        {"session_id", "{sessionId}"}});
}

FakeClaudeScript &FakeClaudeScript::assistant(const json &contentBlocks)
{
    return event(assistantEvent(contentBlocks));
}

FakeClaudeScript &FakeClaudeScript::result(const QString &text, bool isError, const QString &sessionId)
{
    return event(json{{"type", "result"},
                      {"subtype", "success"},
                      {"is_error", isError},
                      {"duration_ms", 1200},
                      {"num_turns", 1},
                      {"result", s(text)},
                      {"session_id", s(sessionId)},
                      {"total_cost_usd", 0.01},
                      {"usage",
                       {{"input_tokens", 4},
                        {"cache_creation_input_tokens", 100},
                        {"cache_read_input_tokens", 2000},
                        {"output_tokens", 20}}}});
}

// Each step is an object with a single member naming its kind; steps play in the order they were
// added.
FakeClaudeScript &FakeClaudeScript::event(const json &event)
{
    _steps.push_back(json{{"event", event}});
    return *this;
}

FakeClaudeScript &FakeClaudeScript::stdoutLine(const QString &line)
{
    _steps.push_back(json{{"stdout", s(line)}});
    return *this;
}

// Base64 carries arbitrary bytes, including invalid UTF-8, through the JSON file unchanged;
// writeFile() sends its content the same way.
FakeClaudeScript &FakeClaudeScript::stdoutBytes(const QByteArray &bytes)
{
    _steps.push_back(json{{"stdoutRaw", bytes.toBase64().toStdString()}});
    return *this;
}

FakeClaudeScript &FakeClaudeScript::stderrText(const QString &text)
{
    _steps.push_back(json{{"stderr", s(text)}});
    return *this;
}

FakeClaudeScript &FakeClaudeScript::sleep(int milliseconds)
{
    _steps.push_back(json{{"sleepMs", milliseconds}});
    return *this;
}

FakeClaudeScript &FakeClaudeScript::writeFile(const QString &path, const QByteArray &content, bool append)
{
    _steps.push_back(
        json{{"writeFile", {{"path", s(path)}, {"contentBase64", content.toBase64().toStdString()}, {"append", append}}}});
    return *this;
}

FakeClaudeScript &FakeClaudeScript::waitForFile(const QString &path)
{
    _steps.push_back(json{{"waitForFile", s(path)}});
    return *this;
}

FakeClaudeScript &FakeClaudeScript::hang()
{
    _steps.push_back(json{{"hang", true}});
    return *this;
}

// Kept unset until called so onTerminate() can tell an explicit 0 from no code; toJson() writes an
// unset code as 0.
FakeClaudeScript &FakeClaudeScript::exitCode(int code)
{
    _exitCode = code;
    return *this;
}

// Only an unset code becomes 143, what a shell reports for SIGTERM (128 + 15): a script given
// exitCode(0) keeps 0. The given script's own onTerm, if any, is copied along.
FakeClaudeScript &FakeClaudeScript::onTerminate(const FakeClaudeScript &script)
{
    json term = script.toJson();
    if (!script._exitCode)
        term["exitCode"] = 143;
    _onTerm = term;
    return *this;
}

// A single result event with the given token counts and no init or assistant lines.
FakeClaudeScript FakeClaudeScript::usageAnswer(qint64 inputTokens, qint64 cacheReadTokens, qint64 cacheCreationTokens)
{
    FakeClaudeScript script;
    script.event(json{{"type", "result"},
                      {"subtype", "success"},
                      {"is_error", false},
                      {"duration_ms", 900},
                      {"num_turns", 1},
                      {"result", "ok"},
                      {"session_id", "{sessionId}"},
                      {"total_cost_usd", 0.002},
                      {"usage",
                       {{"input_tokens", inputTokens},
                        {"cache_creation_input_tokens", cacheCreationTokens},
                        {"cache_read_input_tokens", cacheReadTokens},
                        {"output_tokens", 2}}}});
    return script;
}

json FakeClaudeScript::toJson() const
{
    json script{{"steps", _steps}, {"exitCode", _exitCode.value_or(0)}};
    if (_onTerm)
        script["onTerm"] = *_onTerm;
    return script;
}

// ---------------------------------------------------------------------------------------------

FakeClaude::FakeClaude()
{
    // Without a usable temporary folder or with ORVA_FAKE_CLAUDE unset, the constructor stops
    // here: isValid() stays false and no environment variable is touched.
    const QString built = builtExecutable();
    if (!_dir.isValid() || built.isEmpty())
        return;
    QDir().mkpath(binFolder());
    // An old file at the path would make the link fail, so it is removed first; the copy is the
    // fallback where a symlink cannot be made.
    QFile::remove(executablePath());
    _valid = QFile::link(built, executablePath()) || QFile::copy(built, executablePath());
    writeScenario();
    setEnv("ORVA_FAKE_CLAUDE_SCENARIO", scratchPath(QStringLiteral("scenario.json")).toUtf8());
    setEnv("ORVA_FAKE_CLAUDE_RECORD", scratchPath(QStringLiteral("record.jsonl")).toUtf8());
}

FakeClaude::~FakeClaude()
{
    // Restores each variable setEnv() changed to what it held before the first change, unsetting
    // the ones that were unset.
    for (const auto &[name, value] : _saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

QString FakeClaude::builtExecutable()
{
    return qEnvironmentVariable("ORVA_FAKE_CLAUDE");
}

QString FakeClaude::binFolder() const
{
    return _dir.filePath(QStringLiteral("bin"));
}

QString FakeClaude::executablePath() const
{
    return binFolder() + QStringLiteral("/claude");
}

void FakeClaude::putOnPath()
{
    // Prepends with ':' so this fake is found before any other `claude`; an empty PATH becomes
    // just the bin folder.
    const QByteArray current = qgetenv("PATH");
    setEnv("PATH", current.isEmpty() ? binFolder().toUtf8() : binFolder().toUtf8() + ':' + current);
}

QString FakeClaude::scratchPath(const QString &name) const
{
    return _dir.filePath(name);
}

void FakeClaude::touch(const QString &path) const
{
    QFile file(path);
    // WriteOnly creates the file, or empties an existing one; a failed open is ignored.
    if (file.open(QIODevice::WriteOnly))
        file.close();
}

void FakeClaude::setStream(const FakeClaudeScript &script)
{
    // Each setter rewrites the whole scenario file, so a fake started afterwards sees every script
    // set so far.
    _scenario["stream"] = script.toJson();
    writeScenario();
}

void FakeClaude::setJson(const FakeClaudeScript &script)
{
    _scenario["json"] = script.toJson();
    writeScenario();
}

void FakeClaude::setForPrompt(const QString &prompt, const FakeClaudeScript &script)
{
    _scenario["byPrompt"][prompt.toStdString()] = script.toJson();
    writeScenario();
}

QList<FakeClaudeInvocation> FakeClaude::invocations() const
{
    // A missing record file, as when the fake never started, gives an empty list.
    QList<FakeClaudeInvocation> result;
    QFile file(scratchPath(QStringLiteral("record.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        // Blank lines are skipped; any other line becomes one entry, with fields absent from it
        // left at their defaults (pid 0, forceColor unset).
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        FakeClaudeInvocation invocation;
        for (const QJsonValue &argument : entry.value(QStringLiteral("args")).toArray())
            invocation.arguments << argument.toString();
        invocation.workingFolder = entry.value(QStringLiteral("cwd")).toString();
        invocation.path = entry.value(QStringLiteral("path")).toString();
        // Checked with contains() so an unset FORCE_COLOR stays distinct from an empty one.
        if (entry.contains(QStringLiteral("forceColor")))
            invocation.forceColor = entry.value(QStringLiteral("forceColor")).toString();
        invocation.stdinAtEof = entry.value(QStringLiteral("stdinAtEof")).toBool();
        invocation.pid = entry.value(QStringLiteral("pid")).toInteger();
        result << invocation;
    }
    return result;
}

void FakeClaude::writeScenario()
{
    QFile file(scratchPath(QStringLiteral("scenario.json")));
    // Truncate drops the old content; if the file cannot be opened the previous scenario stays.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::fromStdString(_scenario.dump()));
}

void FakeClaude::setEnv(const char *name, const QByteArray &value)
{
    // Only the first change of a name saves the original, so calling putOnPath() twice still
    // restores the PATH from before the first call; an unset variable is saved as nullopt.
    if (_saved.find(name) == _saved.end()) {
        if (qEnvironmentVariableIsSet(name))
            _saved[name] = qgetenv(name);
        else
            _saved[name] = std::nullopt;
    }
    qputenv(name, value);
}

}  // namespace orva::test
