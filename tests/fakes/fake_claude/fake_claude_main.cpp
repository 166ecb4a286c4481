// A stand-in for the Claude Code CLI. See fake_claude.h for the scenario format; the tests
// install this program as `claude` and choose what it does through two environment variables:
//   ORVA_FAKE_CLAUDE_SCENARIO  path of the scenario file (JSON)
//   ORVA_FAKE_CLAUDE_RECORD    path of a file to which one JSON line per invocation is appended
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

std::atomic<bool> g_terminated{false};

void onTerm(int)
{
    g_terminated = true;
}

struct Context
{
    QStringList arguments;
    QString cwd;
    QString home;
    QString prompt;
    QString sessionId;
    QJsonObject onTerm;
    // Stream-JSON input: the prompt came on standard input, which stays open for the host's answers.
    bool streamInput = false;
    // "--permission-prompt-tool stdio": permission requests go to the host instead of being denied.
    bool hostAnswersPrompts = false;
    QString recordPath;
    QString denyMessage;  // the message of the latest denied request, for {denyMessage}
    int exitCode = 0;  // the script's
    // Stream-JSON input: a result was written and no background task runs, so, as the CLI does,
    // nothing more happens before the next user line, and the end of input ends the process.
    bool awaitingTurn = false;
    int backgroundTasks = 0;  // subagents started and not yet finished
    int requests = 0;
    // "--dangerously-skip-permissions": tools run without asking; only the user is asked.
    bool skipPermissions = false;
    QString permissionMode = QStringLiteral("default");
    // What the model received for the latest answered request (AskUserQuestion, ExitPlanMode).
    QString toolResult;
    // The host interrupted the turn: its lines were written, the rest of the script is dropped.
    bool aborted = false;
    // User lines that came while a turn ran: they make the next turn.
    QList<QByteArray> queuedTurns;
    bool inputEnded = false;
    // The user line of the turn that runs (after the first) and its text.
    QByteArray turnLine;
    QString turnPrompt;
    // The cost reported by the latest result, and by the last result of the prompts before the
    // one that plays now. Like the CLI's, it is the session's running total: a continued session
    // (-c, -r) starts from the total of its session file's last cost-state line.
    double costSoFar = 0;
    double costBefore = 0;
    // -c or -r: the cost base is read from the session file when the first result names it.
    bool continuesSession = false;
    bool costBaseRead = false;
    // The session the host was told about (the latest init or result line), whose file the fake
    // writes to when it ends; empty while no result was written.
    QString reportedSession;
    bool resultWritten = false;
    // User lines that came while a tool ran: folded into the running turn, as the CLI folds them.
    QList<QByteArray> foldedLines;
    QStringList foldedPrompts;  // those of the turn that runs, for {folded}
    bool foldedToStart = false;  // the tool is done: they start with its result line
};

Context g_context;

QString expand(QString text)
{
    text.replace(QStringLiteral("{cwd}"), g_context.cwd);
    text.replace(QStringLiteral("{home}"), g_context.home);
    text.replace(QStringLiteral("{prompt}"), g_context.prompt);
    text.replace(QStringLiteral("{sessionId}"), g_context.sessionId);
    text.replace(QStringLiteral("{denyMessage}"), g_context.denyMessage);
    text.replace(QStringLiteral("{toolResult}"), g_context.toolResult);
    text.replace(QStringLiteral("{folded}"), g_context.foldedPrompts.join(u'\n'));
    text.replace(QStringLiteral("{permissionMode}"),
                 g_context.skipPermissions && g_context.permissionMode == u"default"
                     ? QStringLiteral("bypassPermissions")
                     : g_context.permissionMode);
    return text;
}

QJsonValue expandValue(const QJsonValue &value)
{
    if (value.isString())
        return expand(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(expandValue(element));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), expandValue(it.value()));
        return out;
    }
    return value;
}

void writeOut(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// ---- session files -------------------------------------------------------------------------

// Where the CLI keeps the sessions of the working folder: every UTF-16 unit of the path that is
// not an ASCII letter or digit becomes "-"; a name over 200 units is cut and given the path's
// hash in base 36.
QString sessionFolder()
{
    // The CLI names the folder after the working folder with its links followed.
    QString cwd = QFileInfo(g_context.cwd).canonicalFilePath();
    if (cwd.isEmpty())
        cwd = g_context.cwd;
    QString name;
    for (const QChar unit : cwd) {
        const char16_t c = unit.unicode();
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        name += plain ? unit : QChar(u'-');
    }
    if (name.size() > 200) {
        qint32 hash = 0;
        for (const QChar unit : cwd)
            hash = qint32(quint32(hash) * 31u + unit.unicode());
        name = name.left(200) + u'-' + QString::number(qAbs(qint64(hash)), 36);
    }
    return g_context.home + QStringLiteral("/.claude/projects/") + name;
}

QString sessionFilePath(const QString &sessionId)
{
    return sessionFolder() + u'/' + sessionId + QStringLiteral(".jsonl");
}

void appendSessionLine(const QString &sessionId, const QJsonObject &line)
{
    if (sessionId.isEmpty() || g_context.home.isEmpty())
        return;
    QDir().mkpath(sessionFolder());
    QFile file(sessionFilePath(sessionId));
    if (file.open(QIODevice::Append)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }
}

// The session's cost so far: totalCostUSD of its file's last cost-state line (0 without one).
double sessionCostSoFar(const QString &sessionId)
{
    QFile file(sessionFilePath(sessionId));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    double total = 0;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        if (line.value(QStringLiteral("type")).toString() == u"cost-state")
            total = line.value(QStringLiteral("totalCostUSD")).toDouble();
    }
    return total;
}

// The session -c continues: the folder's most recently written session file.
QString newestSession()
{
    const QFileInfoList files =
        QDir(sessionFolder()).entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Time);
    return files.isEmpty() ? QString() : files.first().completeBaseName();
}

// A turn's prompt goes into the session file when the turn's init names the session.
bool g_promptToWrite = true;

void noteSessionLine(const QJsonObject &event)
{
    const QString type = event.value(QStringLiteral("type")).toString();
    const QString session = event.value(QStringLiteral("session_id")).toString();
    if (session.isEmpty())
        return;
    if (type == u"system" && event.value(QStringLiteral("subtype")).toString() == u"init") {
        g_context.reportedSession = session;
        if (g_promptToWrite) {
            g_promptToWrite = false;
            appendSessionLine(
                session,
                QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                            {QStringLiteral("message"),
                             QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                         {QStringLiteral("content"), g_context.prompt}}},
                            {QStringLiteral("sessionId"), session},
                            {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                            {QStringLiteral("cwd"), g_context.cwd}});
        }
    } else if (type == u"result") {
        g_context.reportedSession = session;
        g_context.resultWritten = true;
    }
}

// As the CLI does when it ends (a kept process when its input closes): one more line in its
// session file, the session's running cost, which -c and -r start from.
void leaveSession()
{
    if (!g_context.resultWritten)
        return;
    appendSessionLine(g_context.reportedSession,
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("cost-state")},
                                  {QStringLiteral("sessionId"), g_context.reportedSession},
                                  {QStringLiteral("totalCostUSD"), g_context.costSoFar}});
}

[[noreturn]] void runTermScript();
[[noreturn]] void dieBySignal(int signal);

// Starts a program the way a tool of the CLI does (in the CLI's own process group, not waited
// for) and writes its process id to a file.
void spawnChild(const QJsonObject &described)
{
#ifndef _WIN32
    QList<QByteArray> storage{expand(described.value(QStringLiteral("program")).toString()).toLocal8Bit()};
    for (const QJsonValue &argument : described.value(QStringLiteral("arguments")).toArray())
        storage << expand(argument.toString()).toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return;
    QFile file(expand(described.value(QStringLiteral("pidFile")).toString()));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::number(qint64(child)));
#else
    Q_UNUSED(described);
#endif
}

// Sleeps in short slices so a caught SIGTERM is answered promptly.
void pause(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        if (g_terminated)
            runTermScript();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- stream-JSON input ---------------------------------------------------------------------

// One line of standard input, without its line end, when one comes within timeoutMs (negative:
// however long it takes); none at the end of input or when the time is up (inputEnded tells
// which). Waits in short slices so that a caught SIGTERM is still answered while the fake waits.
std::optional<QByteArray> readInputLineWithin(int timeoutMs)
{
    static QByteArray buffered;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const qsizetype newline = buffered.indexOf('\n');
        if (newline >= 0) {
            QByteArray line = buffered.left(newline);
            buffered.remove(0, newline + 1);
            return line;
        }
        if (g_context.inputEnded) {
            if (buffered.isEmpty())
                return std::nullopt;
            QByteArray rest = buffered;
            buffered.clear();
            return rest;
        }
#ifndef _WIN32
        if (g_terminated)
            runTermScript();
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        pollfd fd{0, POLLIN, 0};
        if (::poll(&fd, 1, 10) <= 0)
            continue;
        char chunk[4096];
        const ssize_t count = ::read(0, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            g_context.inputEnded = true;
            continue;
        }
        buffered.append(chunk, count);
#else
        g_context.inputEnded = true;
#endif
    }
}

std::optional<QByteArray> readInputLine()
{
    return readInputLineWithin(-1);
}

// The text of a user turn: content as a string, or the text blocks of a content list.
std::optional<QString> userTurnText(const QByteArray &line)
{
    const QJsonObject turn = QJsonDocument::fromJson(line).object();
    if (turn.value(QStringLiteral("type")).toString() != u"user")
        return std::nullopt;
    const QJsonValue content = turn.value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (content.isString())
        return content.toString();
    QString text;
    for (const QJsonValue &block : content.toArray()) {
        if (block.toObject().value(QStringLiteral("type")).toString() == u"text")
            text += block.toObject().value(QStringLiteral("text")).toString();
    }
    return text;
}

// Why the CLI refuses a first input line, in its words; none for a user turn.
std::optional<QByteArray> refusedTurn(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return QStringLiteral("Error parsing streaming input line (type=unknown, %1 chars): SyntaxError\n")
            .arg(line.size())
            .toUtf8();
    const QJsonValue message = document.object().value(QStringLiteral("message"));
    const QJsonValue role = message.toObject().value(QStringLiteral("role"));
    if (!message.isObject() || role.toString() != u"user")
        return QStringLiteral("Error: Expected message role 'user', got '%1'\n")
            .arg(role.isString() ? role.toString() : QStringLiteral("undefined"))
            .toUtf8();
    return std::nullopt;
}

void writeEvent(const QJsonObject &event)
{
    writeOut(stdout, QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

// A user line stamped with a uuid gets lifecycle lines, as the CLI writes them.
void writeLifecycle(const QByteArray &line, const QString &state)
{
    const QString uuid = QJsonDocument::fromJson(line).object().value(QStringLiteral("uuid")).toString();
    if (uuid.isEmpty())
        return;
    writeEvent(QJsonObject{{QStringLiteral("type"), QStringLiteral("command_lifecycle")},
                           {QStringLiteral("command_uuid"), uuid},
                           {QStringLiteral("state"), state},
                           {QStringLiteral("session_id"), g_context.sessionId}});
}

// A user line that came while a turn ran: it waits to be the next turn.
void queueTurn(const QByteArray &line)
{
    g_context.queuedTurns << line;
    writeLifecycle(line, QStringLiteral("queued"));
}

void appendRecord(const QJsonObject &entry);

// A user line that came while a tool ran: the CLI folds it into the running turn (the model gets it
// with the tool's result), so it makes no turn of its own and the turn ends with one result.
void foldIntoTurn(const QByteArray &line)
{
    const QString prompt = userTurnText(line).value_or(QString());
    g_context.foldedLines << line;
    g_context.foldedPrompts << prompt;
    writeLifecycle(line, QStringLiteral("queued"));
    appendRecord(QJsonObject{{QStringLiteral("turn"),
                              QJsonObject{{QStringLiteral("prompt"), prompt},
                                          {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                                          {QStringLiteral("folded"), true}}}});
}

// The tool is done: the folded lines start after its result line (or, without one, before the
// turn's result) and complete just before the turn's result.
void startFoldedLines()
{
    if (!g_context.foldedToStart)
        return;
    g_context.foldedToStart = false;
    for (const QByteArray &line : std::as_const(g_context.foldedLines))
        writeLifecycle(line, QStringLiteral("started"));
}

void completeFoldedLines()
{
    startFoldedLines();
    for (const QByteArray &line : std::as_const(g_context.foldedLines))
        writeLifecycle(line, QStringLiteral("completed"));
    g_context.foldedLines.clear();
    g_context.foldedToStart = false;
}

// A line that is not JSON ends the CLI, in its words.
void refuseIfNotJson(const QByteArray &line)
{
    QJsonParseError error;
    QJsonDocument::fromJson(line, &error);
    if (error.error == QJsonParseError::NoError)
        return;
    writeOut(stderr,
             QStringLiteral("Error parsing streaming input line (type=unknown, %1 chars): SyntaxError\n")
                 .arg(line.size())
                 .toUtf8());
    std::exit(1);
}

// Answers the host's interrupt request as the CLI does (before the turn's last lines).
void answerInterrupt(const QJsonObject &request)
{
    writeEvent(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("control_response")},
        {QStringLiteral("response"),
         QJsonObject{{QStringLiteral("subtype"), QStringLiteral("success")},
                     {QStringLiteral("request_id"), request.value(QStringLiteral("request_id"))},
                     {QStringLiteral("response"), QJsonObject{{QStringLiteral("still_queued"), QJsonArray()}}}}}});
}

bool isInterrupt(const QJsonObject &message)
{
    return message.value(QStringLiteral("type")).toString() == u"control_request"
        && message.value(QStringLiteral("request")).toObject().value(QStringLiteral("subtype")).toString()
        == u"interrupt";
}

// Reads what the host wrote within the time: an interrupt request is answered and reported;
// user lines wait for the next turn, or, while a tool runs, are folded into this one; other lines
// are ignored, as the CLI ignores them.
bool interruptWithin(int milliseconds, bool toolRuns = false)
{
    if (!g_context.streamInput || g_context.inputEnded) {
        pause(milliseconds);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const std::optional<QByteArray> line = readInputLineWithin(int(left.count()));
        if (!line) {
            if (g_context.inputEnded) {
                pause(int(left.count()));
                return false;
            }
            continue;
        }
        refuseIfNotJson(*line);
        const QJsonObject message = QJsonDocument::fromJson(*line).object();
        if (isInterrupt(message)) {
            answerInterrupt(message);
            return true;
        }
        if (message.value(QStringLiteral("type")).toString() == u"user") {
            if (toolRuns)
                foldIntoTurn(*line);
            else
                queueTurn(*line);
        }
    }
}

QJsonObject userText(const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                       {QStringLiteral("message"),
                        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("content"),
                                     QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                            {QStringLiteral("text"), text}}}}}},
                       {QStringLiteral("parent_tool_use_id"), QJsonValue()},
                       {QStringLiteral("session_id"), g_context.sessionId}};
}

// The lines of a turn ended by the host's interrupt: during streamed text the partial assistant
// message (aborted), during a tool the rejected tool result; then the marker and the failed result.
void endInterruptedTurn(bool duringTool, const QString &partialText = {}, const QString &toolUseId = {},
                        bool beforeRun = false)
{
    if (duringTool) {
        const QJsonObject block{
            {QStringLiteral("type"), QStringLiteral("tool_result")},
            {QStringLiteral("tool_use_id"), toolUseId.isEmpty() ? QStringLiteral("toolu_01") : toolUseId},
            {QStringLiteral("is_error"), true},
            {QStringLiteral("content"),
             QStringLiteral("The user doesn't want to proceed with this tool use. The tool use was rejected.")}};
        writeEvent(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                        {QStringLiteral("message"),
                         QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                     {QStringLiteral("content"), QJsonArray{block}}}},
                        {QStringLiteral("tool_use_result"), QStringLiteral("User rejected tool use")},
                        {QStringLiteral("tool_result_meta"),
                         QJsonArray{QJsonObject{{QStringLiteral("non_execution_kind"), QStringLiteral("user-rejected")},
                                                {QStringLiteral("call_ended"),
                                                 beforeRun ? QStringLiteral("stopped_before_run")
                                                           : QStringLiteral("stopped_during_run")}}}},
                        {QStringLiteral("session_id"), g_context.sessionId}});
        writeEvent(userText(QStringLiteral("[Request interrupted by user for tool use]")));
    } else {
        if (!partialText.isEmpty()) {
            const QJsonObject message{{QStringLiteral("id"), QStringLiteral("msg_01")},
                                      {QStringLiteral("type"), QStringLiteral("message")},
                                      {QStringLiteral("role"), QStringLiteral("assistant")},
                                      {QStringLiteral("content"),
                                       QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                              {QStringLiteral("text"), partialText}}}}};
            writeEvent(QJsonObject{{QStringLiteral("type"), QStringLiteral("assistant")},
                                   {QStringLiteral("message"), message},
                                   {QStringLiteral("parent_tool_use_id"), QJsonValue()},
                                   {QStringLiteral("session_id"), g_context.sessionId},
                                   {QStringLiteral("aborted"), true}});
        }
        writeEvent(userText(QStringLiteral("[Request interrupted by user]")));
    }
    writeEvent(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("result")},
        {QStringLiteral("subtype"), QStringLiteral("error_during_execution")},
        {QStringLiteral("is_error"), true},
        {QStringLiteral("terminal_reason"),
         duringTool ? QStringLiteral("aborted_tools") : QStringLiteral("aborted_streaming")},
        {QStringLiteral("stop_reason"), duringTool ? QJsonValue(QStringLiteral("tool_use")) : QJsonValue()},
        {QStringLiteral("errors"),
         QJsonArray{QStringLiteral("[ede_diagnostic] result_type=user last_content_type=n/a stop_reason=null")}},
        {QStringLiteral("session_id"), g_context.sessionId}});
    g_context.aborted = true;
    g_context.awaitingTurn = true;
    g_context.exitCode = 0;
    // Lines folded into the stopped tool call were never answered: they make the next turn.
    for (const QByteArray &line : std::as_const(g_context.foldedLines))
        g_context.queuedTurns << line;
    g_context.foldedLines.clear();
    g_context.foldedToStart = false;
}

// The project's local settings, where an answer's addRules (destination localSettings) go.
QString localSettingsPath()
{
    return g_context.cwd + QStringLiteral("/.claude/settings.local.json");
}

QJsonObject readLocalSettings()
{
    QFile file(localSettingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString ruleText(const QJsonObject &rule)
{
    const QString content = rule.value(QStringLiteral("ruleContent")).toString();
    const QString tool = rule.value(QStringLiteral("toolName")).toString();
    return content.isEmpty() ? tool : tool + QLatin1Char('(') + content + QLatin1Char(')');
}

// Whether a stored allow rule covers the tool (a Bash rule names the exact command).
bool allowedByLocalRule(const QString &tool, const QJsonObject &input)
{
    const QJsonArray allow =
        readLocalSettings().value(QStringLiteral("permissions")).toObject().value(QStringLiteral("allow")).toArray();
    const QString exact =
        tool == u"Bash" ? QStringLiteral("Bash(%1)").arg(input.value(QStringLiteral("command")).toString()) : tool;
    for (const QJsonValue &rule : allow) {
        if (rule.toString() == exact || rule.toString() == tool)
            return true;
    }
    return false;
}

// Applies an allow's updatedPermissions: rules for localSettings are written to the project's
// settings file (other members kept), a session mode change is announced.
void applyPermissionUpdates(const QJsonArray &updates)
{
    for (const QJsonValue &value : updates) {
        const QJsonObject update = value.toObject();
        const QString type = update.value(QStringLiteral("type")).toString();
        if (type == u"addRules" && update.value(QStringLiteral("destination")).toString() == u"localSettings"
            && update.value(QStringLiteral("behavior")).toString() == u"allow") {
            QJsonObject settings = readLocalSettings();
            QJsonObject permissions = settings.value(QStringLiteral("permissions")).toObject();
            QJsonArray allow = permissions.value(QStringLiteral("allow")).toArray();
            for (const QJsonValue &rule : update.value(QStringLiteral("rules")).toArray()) {
                const QString text = ruleText(rule.toObject());
                if (!allow.contains(text))
                    allow.append(text);
            }
            permissions.insert(QStringLiteral("allow"), allow);
            settings.insert(QStringLiteral("permissions"), permissions);
            QDir().mkpath(QFileInfo(localSettingsPath()).absolutePath());
            QFile file(localSettingsPath());
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(QJsonDocument(settings).toJson(QJsonDocument::Indented));
        } else if (type == u"setMode") {
            g_context.permissionMode = update.value(QStringLiteral("mode")).toString();
            writeEvent(QJsonObject{{QStringLiteral("type"), QStringLiteral("system")},
                                   {QStringLiteral("subtype"), QStringLiteral("status")},
                                   {QStringLiteral("status"), QJsonValue()},
                                   {QStringLiteral("permissionMode"), g_context.permissionMode},
                                   {QStringLiteral("session_id"), g_context.sessionId}});
        }
    }
}

// What the model receives when the host allows AskUserQuestion (CLI facts, 7.4.2).
QString askAnswerText(const QJsonObject &originalInput, const QJsonObject &updatedInput)
{
    const QJsonObject answers = updatedInput.value(QStringLiteral("answers")).toObject();
    if (answers.isEmpty())
        return QStringLiteral("The user did not answer the questions.");
    QStringList pairs;
    bool allOptions = true;
    for (const QJsonValue &value : originalInput.value(QStringLiteral("questions")).toArray()) {
        const QJsonObject question = value.toObject();
        const QString text = question.value(QStringLiteral("question")).toString();
        if (!answers.contains(text))
            continue;
        const QString answer = answers.value(text).toString();
        pairs << QStringLiteral("\"%1\"=\"%2\"").arg(text, answer);
        QStringList labels;
        for (const QJsonValue &option : question.value(QStringLiteral("options")).toArray())
            labels << option.toObject().value(QStringLiteral("label")).toString();
        if (!labels.contains(answer))
            allOptions = false;
    }
    if (allOptions)
        return QStringLiteral("Your questions have been answered: %1. You can now continue with these answers in mind.")
            .arg(pairs.join(QStringLiteral(", ")));
    return QStringLiteral("The user answered: %1. Read the answers carefully — they may request clarification, "
                          "changes, or that you not proceed — and follow what they actually say.")
        .arg(pairs.join(QStringLiteral(", ")));
}

void appendRecord(const QJsonObject &entry)
{
    if (g_context.recordPath.isEmpty())
        return;
    QFile file(g_context.recordPath);
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

void runSteps(const QJsonArray &steps);

// A tool that needs permission. With a host for prompts the CLI writes a can_use_tool control
// request and waits for the control response with the same request id; without one it denies the
// tool itself and says so in a permission_denied line. The answer is recorded either way, and the
// steps of the matching branch follow.
void askPermission(const QJsonObject &step)
{
    QJsonObject request = expandValue(step.value(QStringLiteral("canUseTool"))).toObject();
    const QString tool = request.value(QStringLiteral("tool_name")).toString();
    request.insert(QStringLiteral("subtype"), QStringLiteral("can_use_tool"));
    if (!request.contains(QStringLiteral("display_name")))
        request.insert(QStringLiteral("display_name"), tool);
    const QString requestId = QStringLiteral("0000000%1-req0-4000-8000-000000000000").arg(++g_context.requests);

    QJsonObject recorded{{QStringLiteral("requestId"), requestId}, {QStringLiteral("tool"), tool}};
    const QJsonObject input = request.value(QStringLiteral("input")).toObject();
    const bool asksUser = tool == u"AskUserQuestion" || tool == u"ExitPlanMode";
    bool allowed = false;
    g_context.toolResult.clear();
    if (asksUser && !g_context.hostAnswersPrompts) {
        // Without a host for prompts the CLI has no such tool.
        g_context.denyMessage = QStringLiteral("<tool_use_error>Error: No such tool available: %1. %1 is disabled for "
                                               "this session, in subagents as well as here.</tool_use_error>")
                                    .arg(tool);
        recorded.insert(QStringLiteral("noSuchTool"), true);
    } else if (tool == u"ExitPlanMode" && g_context.permissionMode != u"plan") {
        g_context.denyMessage = QStringLiteral("You are not in plan mode. To enter plan mode, call the EnterPlanMode "
                                               "tool first.");
        recorded.insert(QStringLiteral("notInPlanMode"), true);
    } else if (!asksUser
               && (g_context.skipPermissions || allowedByLocalRule(tool, input)
                   || (g_context.permissionMode == u"acceptEdits"
                       && (tool == u"Write" || tool == u"Edit" || tool == u"MultiEdit")))) {
        // Allowed without asking: skipped permissions, a stored rule or the session's mode.
        allowed = true;
        recorded.insert(QStringLiteral("allowedWithoutAsking"), true);
    } else if (g_context.hostAnswersPrompts) {
        if (asksUser)
            request.insert(QStringLiteral("requires_user_interaction"), true);
        const QJsonObject controlRequest{{QStringLiteral("type"), QStringLiteral("control_request")},
                                         {QStringLiteral("request_id"), requestId},
                                         {QStringLiteral("request"), request}};
        writeEvent(controlRequest);
        QJsonObject answer;
        bool closed = true;
        bool failed = false;
        while (const std::optional<QByteArray> line = readInputLine()) {
            refuseIfNotJson(*line);
            const QJsonObject message = QJsonDocument::fromJson(*line).object();
            if (isInterrupt(message)) {
                // The request is withdrawn first, then the interrupt answered, then the turn ends.
                writeEvent(QJsonObject{{QStringLiteral("type"), QStringLiteral("control_cancel_request")},
                                       {QStringLiteral("request_id"), requestId}});
                answerInterrupt(message);
                recorded.insert(QStringLiteral("cancelled"), true);
                appendRecord(QJsonObject{{QStringLiteral("permission"), recorded}});
                endInterruptedTurn(true, {}, request.value(QStringLiteral("tool_use_id")).toString(), true);
                return;
            }
            if (message.value(QStringLiteral("type")).toString() == u"user") {
                queueTurn(*line);
                continue;
            }
            const QJsonObject response = message.value(QStringLiteral("response")).toObject();
            // A response naming another request is ignored.
            if (message.value(QStringLiteral("type")).toString() != u"control_response"
                || response.value(QStringLiteral("request_id")).toString() != requestId)
                continue;
            closed = false;
            if (response.value(QStringLiteral("subtype")).toString() == u"error") {
                failed = true;
                answer = QJsonObject{{QStringLiteral("error"), response.value(QStringLiteral("error"))}};
            } else {
                answer = response.value(QStringLiteral("response")).toObject();
            }
            break;
        }
        if (closed) {
            recorded.insert(QStringLiteral("inputClosed"), true);
            g_context.denyMessage = QStringLiteral(
                "Tool permission request failed: AbortError: Tool permission stream closed before response received");
        } else if (failed) {
            recorded.insert(QStringLiteral("answer"), answer);
            g_context.denyMessage = QStringLiteral("Tool permission request failed: Error: %1")
                                        .arg(answer.value(QStringLiteral("error")).toString());
        } else {
            recorded.insert(QStringLiteral("answer"), answer);
            allowed = answer.value(QStringLiteral("behavior")).toString() == u"allow";
            g_context.denyMessage = answer.value(QStringLiteral("message")).toString();
            if (allowed) {
                const QJsonObject updated = answer.contains(QStringLiteral("updatedInput"))
                    ? answer.value(QStringLiteral("updatedInput")).toObject()
                    : input;
                applyPermissionUpdates(answer.value(QStringLiteral("updatedPermissions")).toArray());
                if (tool == u"AskUserQuestion") {
                    g_context.toolResult = askAnswerText(input, updated);
                } else if (tool == u"ExitPlanMode") {
                    if (g_context.permissionMode == u"plan")
                        applyPermissionUpdates(
                            QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("setMode")},
                                                   {QStringLiteral("mode"), QStringLiteral("default")}}});
                    g_context.toolResult = QStringLiteral("User has approved your plan. You can now start coding.");
                }
            }
        }
    } else {
        g_context.denyMessage = tool == u"Write" || tool == u"Edit" || tool == u"MultiEdit" || tool == u"NotebookEdit"
            ? QStringLiteral("Claude requested permissions to write to %1, but you haven't granted it yet.")
                  .arg(input.value(QStringLiteral("file_path")).toString())
            : QStringLiteral("Claude requested permissions to use %1, but you haven't granted it yet.").arg(tool);
        const QJsonObject denied{{QStringLiteral("type"), QStringLiteral("system")},
                                 {QStringLiteral("subtype"), QStringLiteral("permission_denied")},
                                 {QStringLiteral("tool_name"), tool},
                                 {QStringLiteral("tool_use_id"), request.value(QStringLiteral("tool_use_id"))},
                                 {QStringLiteral("message"), g_context.denyMessage}};
        writeEvent(denied);
        recorded.insert(QStringLiteral("deniedWithoutHost"), true);
    }
    appendRecord(QJsonObject{{QStringLiteral("permission"), recorded}});
    runSteps(step.value(allowed ? QStringLiteral("ifAllowed") : QStringLiteral("ifDenied")).toArray());
}

// After a turn's result the CLI waits for the next user line; at the end of its input it exits
// (with the script's code), leaving the rest of the script unplayed.
// A set_model request between turns is answered as the CLI answers it and recorded.
void answerSetModel(const QJsonObject &message)
{
    const QJsonObject request = message.value(QStringLiteral("request")).toObject();
    if (message.value(QStringLiteral("type")).toString() != u"control_request"
        || request.value(QStringLiteral("subtype")).toString() != u"set_model")
        return;
    appendRecord(QJsonObject{{QStringLiteral("setModel"),
                              QJsonObject{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                                          {QStringLiteral("model"), request.value(QStringLiteral("model"))}}}});
    writeEvent(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("control_response")},
                    {QStringLiteral("response"),
                     QJsonObject{{QStringLiteral("subtype"), QStringLiteral("success")},
                                 {QStringLiteral("request_id"), message.value(QStringLiteral("request_id"))},
                                 {QStringLiteral("response"),
                                  QJsonObject{{QStringLiteral("model"), request.value(QStringLiteral("model"))}}}}}});
}

void awaitNextTurn()
{
    if (!g_context.awaitingTurn)
        return;
    if (!g_context.queuedTurns.isEmpty()) {
        const QByteArray line = g_context.queuedTurns.takeFirst();
        g_context.turnPrompt = userTurnText(line).value_or(QString());
        g_context.turnLine = line;
        writeLifecycle(line, QStringLiteral("started"));
        g_context.awaitingTurn = false;
        g_context.aborted = false;
        g_context.foldedPrompts.clear();
        g_promptToWrite = true;
        return;
    }
    // Other lines (a control response nobody waits for) are ignored, as the CLI ignores them; an
    // interrupt while idle is answered.
    for (;;) {
        const std::optional<QByteArray> line = readInputLine();
        if (!line) {
            leaveSession();
            std::exit(g_context.exitCode);
        }
        refuseIfNotJson(*line);
        if (const QJsonObject message = QJsonDocument::fromJson(*line).object(); isInterrupt(message))
            answerInterrupt(message);
        else
            answerSetModel(message);
        if (const std::optional<QString> text = userTurnText(*line)) {
            g_context.turnPrompt = *text;
            g_context.turnLine = *line;
            writeLifecycle(*line, QStringLiteral("queued"));
            writeLifecycle(*line, QStringLiteral("started"));
            break;
        }
    }
    g_context.awaitingTurn = false;
    g_context.aborted = false;
    g_context.foldedPrompts.clear();
    g_promptToWrite = true;
}

// A background task (a subagent) keeps the CLI going after the result of the turn that started
// it: when it finishes, the CLI runs a follow-up turn by itself, input or no input.
void noteEvent(const QJsonObject &event)
{
    const QString type = event.value(QStringLiteral("type")).toString();
    const QString subtype = event.value(QStringLiteral("subtype")).toString();
    if (type == u"system" && subtype == u"task_started"
        && event.value(QStringLiteral("task_type")).toString() != u"local_bash")
        ++g_context.backgroundTasks;
    else if (type == u"system" && subtype == u"task_notification" && g_context.backgroundTasks > 0)
        --g_context.backgroundTasks;
    else if (type == u"result" && g_context.streamInput && g_context.backgroundTasks == 0)
        g_context.awaitingTurn = true;
}

void runSteps(const QJsonArray &steps)
{
    for (const QJsonValue &stepValue : steps) {
        if (g_context.aborted)
            return;
        const QJsonObject step = stepValue.toObject();
        if (g_terminated)
            runTermScript();
        awaitNextTurn();
        if (step.contains(QStringLiteral("stdout"))) {
            writeOut(stdout, expand(step.value(QStringLiteral("stdout")).toString()).toUtf8() + '\n');
        } else if (step.contains(QStringLiteral("event"))) {
            QJsonObject event = expandValue(step.value(QStringLiteral("event"))).toObject();
            const bool isResult = event.value(QStringLiteral("type")).toString() == u"result";
            if (isResult)
                completeFoldedLines();
            // As the CLI does, a result reports the session's cost so far: what this process
            // spent and, in a continued session, what its session file says was spent before.
            if (isResult && event.contains(QStringLiteral("total_cost_usd"))) {
                if (g_context.continuesSession && !g_context.costBaseRead) {
                    g_context.costBaseRead = true;
                    g_context.costBefore += sessionCostSoFar(g_context.sessionId);
                }
                g_context.costSoFar = g_context.costBefore + event.value(QStringLiteral("total_cost_usd")).toDouble();
                event.insert(QStringLiteral("total_cost_usd"), g_context.costSoFar);
            }
            writeOut(stdout, QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
            noteSessionLine(event);
            noteEvent(event);
            if (event.value(QStringLiteral("type")).toString() == u"user")
                startFoldedLines();
        } else if (step.contains(QStringLiteral("canUseTool"))) {
            askPermission(step);
        } else if (step.contains(QStringLiteral("stdoutRaw"))) {
            writeOut(stdout, QByteArray::fromBase64(step.value(QStringLiteral("stdoutRaw")).toString().toLatin1()));
        } else if (step.contains(QStringLiteral("stderr"))) {
            writeOut(stderr, expand(step.value(QStringLiteral("stderr")).toString()).toUtf8());
        } else if (step.contains(QStringLiteral("sleepMs"))) {
            // A tool at work: the host's interrupt stops it, a user line is folded into the turn.
            if (interruptWithin(step.value(QStringLiteral("sleepMs")).toInt(), true))
                endInterruptedTurn(true);
            else
                g_context.foldedToStart = !g_context.foldedLines.isEmpty();
        } else if (step.contains(QStringLiteral("slowText"))) {
            // A long answer being streamed: an interrupt cuts it at its partial text.
            const QJsonObject described = step.value(QStringLiteral("slowText")).toObject();
            if (interruptWithin(described.value(QStringLiteral("ms")).toInt()))
                endInterruptedTurn(false, expand(described.value(QStringLiteral("partial")).toString()));
            else
                runSteps(QJsonArray{QJsonObject{{QStringLiteral("event"), described.value(QStringLiteral("event"))}}});
        } else if (step.contains(QStringLiteral("writeFile"))) {
            const QJsonObject described = step.value(QStringLiteral("writeFile")).toObject();
            const QString path = expand(described.value(QStringLiteral("path")).toString());
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            const bool append = described.value(QStringLiteral("append")).toBool();
            if (file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
                if (described.contains(QStringLiteral("contentBase64")))
                    file.write(
                        QByteArray::fromBase64(described.value(QStringLiteral("contentBase64")).toString().toLatin1()));
                else
                    file.write(expand(described.value(QStringLiteral("content")).toString()).toUtf8());
            }
        } else if (step.contains(QStringLiteral("waitForFile"))) {
            const QString path = expand(step.value(QStringLiteral("waitForFile")).toString());
            // A tool at work, or with "answering" an answer being streamed (a user line then
            // waits for the next turn, and an interrupt cuts the answer instead of the tool).
            const bool toolRuns = !step.value(QStringLiteral("answering")).toBool();
            bool interrupted = false;
            while (!interrupted && !QFileInfo::exists(path)) {
                if ((interrupted = interruptWithin(10, toolRuns)))
                    endInterruptedTurn(toolRuns);
            }
            if (!interrupted)
                g_context.foldedToStart = !g_context.foldedLines.isEmpty();
        } else if (step.contains(QStringLiteral("spawn"))) {
            spawnChild(step.value(QStringLiteral("spawn")).toObject());
        } else if (step.contains(QStringLiteral("hang"))) {
            for (;;) {
                if (interruptWithin(50, true)) {
                    endInterruptedTurn(true);
                    break;
                }
            }
        } else if (step.contains(QStringLiteral("longLine"))) {
            // Written in pieces: the line is meant to be larger than the fake should hold.
            const QJsonObject described = step.value(QStringLiteral("longLine")).toObject();
            writeOut(stdout, expand(described.value(QStringLiteral("prefix")).toString()).toUtf8());
            const QByteArray piece(
                1 << 20, described.value(QStringLiteral("fill")).toString(QStringLiteral("x")).at(0).toLatin1());
            for (qint64 left = qint64(described.value(QStringLiteral("bytes")).toDouble()); left > 0;
                 left -= piece.size())
                writeOut(stdout, left >= piece.size() ? piece : piece.left(left));
            writeOut(stdout, expand(described.value(QStringLiteral("suffix")).toString()).toUtf8() + '\n');
        } else if (step.contains(QStringLiteral("signal"))) {
            dieBySignal(step.value(QStringLiteral("signal")).toInt());
        }
    }
}

// Ends the process by the signal, as a crashing CLI ends (SIGSEGV: a shell reports 139). No
// core file: it would land in the project folder.
[[noreturn]] void dieBySignal(int signal)
{
#ifndef _WIN32
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
#endif
    std::_Exit(128 + signal);
}

[[noreturn]] void runTermScript()
{
    g_terminated = false;
    std::signal(SIGTERM, SIG_DFL);
    runSteps(g_context.onTerm.value(QStringLiteral("steps")).toArray());
    std::exit(g_context.onTerm.value(QStringLiteral("exitCode")).toInt(143));
}

bool stdinAtEof()
{
#ifndef _WIN32
    pollfd fd{0, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0)
        return false;
    char byte;
    return ::read(0, &byte, 1) == 0;
#else
    return false;
#endif
}

// The command line as the real CLI reads it: options first, each flag or option with its value;
// "--" ends the options; the first other argument is the prompt. Anything else that starts with
// "-" is an unknown option, which the real CLI refuses before doing anything.
struct CommandLine
{
    QMap<QString, QString> values;  // option -> value ("" for a flag)
    QStringList positionals;
    QString unknown;  // the first unknown option, if any
};

CommandLine parseCommandLine(const QStringList &arguments)
{
    static const QStringList flags{"-p",
                                   "--print",
                                   "-c",
                                   "--continue",
                                   "--verbose",
                                   "--dangerously-skip-permissions",
                                   "--include-partial-messages"};
    static const QStringList withValue{
        "-r",      "--resume",          "--output-format",          "--input-format",       "--fallback-model",
        "--model", "--permission-mode", "--permission-prompt-tool", "--permission-prompts", "-n",
        "--name"};
    static const QMap<QString, QString> longNames{
        {"--print", "-p"}, {"--continue", "-c"}, {"--resume", "-r"}, {"--name", "-n"}};
    CommandLine line;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        if (optionsEnded || !argument.startsWith(u'-') || argument == u"-") {
            line.positionals << argument;
            continue;
        }
        if (argument == u"--") {
            optionsEnded = true;
            continue;
        }
        QString inlineValue;
        bool hasInlineValue = false;
        if (argument.startsWith(u"--") && argument.contains(u'=')) {
            inlineValue = argument.section(u'=', 1);
            argument = argument.section(u'=', 0, 0);
            hasInlineValue = true;
        }
        const QString name = longNames.value(argument, argument);
        if (flags.contains(argument) && !hasInlineValue) {
            line.values.insert(name, QString());
        } else if (withValue.contains(argument)) {
            if (hasInlineValue)
                line.values.insert(name, inlineValue);
            else if (i + 1 < arguments.size())
                line.values.insert(name, arguments.at(++i));
            else
                line.unknown = arguments.at(i);  // a missing value is refused as well
        } else if (line.unknown.isEmpty()) {
            line.unknown = arguments.at(i);
        }
    }
    return line;
}

void record(const QString &path, bool stdinWasAtEof)
{
    if (path.isEmpty())
        return;
    QJsonObject entry;
    entry.insert(QStringLiteral("args"), QJsonArray::fromStringList(g_context.arguments));
    entry.insert(QStringLiteral("cwd"), g_context.cwd);
    entry.insert(QStringLiteral("path"), qEnvironmentVariable("PATH"));
    if (qEnvironmentVariableIsSet("FORCE_COLOR"))
        entry.insert(QStringLiteral("forceColor"), qEnvironmentVariable("FORCE_COLOR"));
    if (g_context.streamInput) {
        // Standard input carries the prompt and the answers here, so it is not probed.
        entry.insert(QStringLiteral("stdinAtEof"), false);
        entry.insert(QStringLiteral("inputPrompt"), g_context.prompt);
    } else {
        entry.insert(QStringLiteral("stdinAtEof"), stdinWasAtEof);
    }
    entry.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        g_context.arguments << QString::fromLocal8Bit(argv[i]);
    g_context.cwd = QDir::currentPath();
    g_context.home = qEnvironmentVariable("HOME");
    const CommandLine line = parseCommandLine(g_context.arguments);
    g_context.prompt = line.positionals.value(0);
    g_context.sessionId = line.values.value(QStringLiteral("-r"));
    g_context.continuesSession =
        line.values.contains(QStringLiteral("-r")) || line.values.contains(QStringLiteral("-c"));
    if (g_context.sessionId.isEmpty() && line.values.contains(QStringLiteral("-c")))
        g_context.sessionId = newestSession();
    if (g_context.sessionId.isEmpty())
        g_context.sessionId = QStringLiteral("00000000-0000-4000-8000-000000000001");

    g_context.recordPath = qEnvironmentVariable("ORVA_FAKE_CLAUDE_RECORD");
    g_context.streamInput = line.values.value(QStringLiteral("--input-format")) == u"stream-json";
    g_context.hostAnswersPrompts = line.values.value(QStringLiteral("--permission-prompt-tool")) == u"stdio";
    g_context.skipPermissions = line.values.contains(QStringLiteral("--dangerously-skip-permissions"));
    if (line.values.contains(QStringLiteral("--permission-mode")))
        g_context.permissionMode = line.values.value(QStringLiteral("--permission-mode"));
    // With stream-JSON input the CLI prints nothing before the first line of its input: no line
    // at all ends it quietly, a line that is no user turn ends it with an error.
    std::optional<QByteArray> firstTurn;
    if (g_context.streamInput && line.unknown.isEmpty()) {
        // The start itself, before any input: a CLI started ahead of its first prompt shows here.
        appendRecord(QJsonObject{
            {QStringLiteral("started"), QJsonObject{{QStringLiteral("pid"), QCoreApplication::applicationPid()}}}});
        firstTurn = readInputLine();
        g_context.prompt = firstTurn ? userTurnText(*firstTurn).value_or(QString()) : QString();
    }
    const bool stdinWasAtEof = !g_context.streamInput && stdinAtEof();
    record(g_context.recordPath, stdinWasAtEof);

    if (!line.unknown.isEmpty()) {
        writeOut(stderr, QStringLiteral("error: unknown option '%1'\n").arg(line.unknown).toUtf8());
        return 1;
    }
    if (g_context.streamInput) {
        if (!firstTurn)
            return 0;
        if (const std::optional<QByteArray> refusal = refusedTurn(*firstTurn)) {
            writeOut(stderr, *refusal);
            return 1;
        }
    } else if (line.values.contains(QStringLiteral("-p")) && line.positionals.isEmpty() && stdinWasAtEof) {
        writeOut(stderr,
                 "Error: Input must be provided either through stdin or as a prompt argument when using "
                 "--print\n");
        return 1;
    }
    const QString outputFormat = line.values.value(QStringLiteral("--output-format"));
    if (outputFormat == u"stream-json" && line.values.contains(QStringLiteral("-p"))
        && !line.values.contains(QStringLiteral("--verbose"))) {
        writeOut(stderr, "Error: When using --print, --output-format=stream-json requires --verbose\n");
        return 1;
    }

    QJsonObject scenario;
    QFile scenarioFile(qEnvironmentVariable("ORVA_FAKE_CLAUDE_SCENARIO"));
    if (scenarioFile.open(QIODevice::ReadOnly))
        scenario = QJsonDocument::fromJson(scenarioFile.readAll()).object();

    const bool jsonMode = outputFormat == u"json";
    QJsonObject script;
    const QJsonObject byPrompt = scenario.value(QStringLiteral("byPrompt")).toObject();
    if (byPrompt.contains(g_context.prompt))
        script = byPrompt.value(g_context.prompt).toObject();
    else
        script = scenario.value(jsonMode ? QStringLiteral("json") : QStringLiteral("stream")).toObject();

    if (script.contains(QStringLiteral("onTerm"))) {
        g_context.onTerm = script.value(QStringLiteral("onTerm")).toObject();
        std::signal(SIGTERM, onTerm);
    }
    g_context.exitCode = script.value(QStringLiteral("exitCode")).toInt(0);
    runSteps(script.value(QStringLiteral("steps")).toArray());
    // After the last result the CLI waits for further turns and ends only when its input closes.
    // Each further turn plays the script of its prompt, as a first turn with that prompt would.
    while (g_context.awaitingTurn) {
        awaitNextTurn();
        const QByteArray turnLine = g_context.turnLine;
        g_context.prompt = g_context.turnPrompt;
        appendRecord(QJsonObject{{QStringLiteral("turn"),
                                  QJsonObject{{QStringLiteral("prompt"), g_context.prompt},
                                              {QStringLiteral("pid"), QCoreApplication::applicationPid()}}}});
        // The test may have scripted the prompt after this process started.
        QFile current(qEnvironmentVariable("ORVA_FAKE_CLAUDE_SCENARIO"));
        const QJsonObject reread =
            current.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(current.readAll()).object() : scenario;
        const QJsonObject scripts = reread.value(QStringLiteral("byPrompt")).toObject();
        const QJsonObject next = scripts.contains(g_context.prompt) ? scripts.value(g_context.prompt).toObject()
                                                                    : reread.value(QStringLiteral("stream")).toObject();
        g_context.exitCode = next.value(QStringLiteral("exitCode")).toInt(0);
        g_context.costBefore = g_context.costSoFar;
        runSteps(next.value(QStringLiteral("steps")).toArray());
        writeLifecycle(turnLine, QStringLiteral("completed"));
    }
    leaveSession();
    return g_context.exitCode;
}
