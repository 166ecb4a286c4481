/*
 * Runs a command-line program as a child process that speaks newline-delimited JSON, and reduces
 * its output to comparable tokens. realCliFolder and realCliUnavailable use environment variables
 * to find the wrapper and decide whether it may run; the second probes the wrapper once and caches
 * the answer. FakeModelServer launches a Python server on a port that server picks itself, and
 * learns the port by polling a file the server writes. CliProcess writes JSON lines to the child's
 * standard input and gathers the parsed output lines in one list that waitFor scans by index.
 * Callers therefore note the list's size before sending and wait from that index. shapeOf turns
 * each kept line into a short token, so two runs can be compared as plain string lists.
 */
#include "cli_contract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace orva::test {

// An explicit ORVA_REAL_CLI_DIR wins. Otherwise the folder is derived from ORVA_SOURCE_DIR, and
// cleanPath folds the "..": for example, /src/app becomes /src/shared/real-cli.
QString realCliFolder()
{
    const QString named = qEnvironmentVariable("ORVA_REAL_CLI_DIR");
    if (!named.isEmpty())
        return named;
    return QDir::cleanPath(qEnvironmentVariable("ORVA_SOURCE_DIR") + QStringLiteral("/../shared/real-cli"));
}

std::optional<QString> realCliUnavailable()
{
    // The static local runs this lambda once per process. The probe, which may wait up to ten
    // minutes, therefore happens at most once, and every later call returns the cached reason or
    // nullopt.
    static const std::optional<QString> answer = []() -> std::optional<QString> {
        // Only the exact value 1 enables the real CLI. If the variable is unset or holds any other
        // value, the caller gets this skip reason.
        if (qEnvironmentVariable("ORVA_REAL_CLI") != u"1")
            return QStringLiteral("the real CLI runs only in `scripts/test --full` (ORVA_REAL_CLI=1)");
        const QString wrapper = realCliFolder() + QStringLiteral("/claude");
        // isExecutable is false both for a missing file and for a file without execute permission,
        // so both cases give the same message.
        if (!QFileInfo(wrapper).isExecutable())
            return QStringLiteral("no real CLI wrapper at %1 (ORVA_REAL_CLI_DIR names another folder)").arg(wrapper);
        // The first call installs the CLI with npm; --version needs no model server.
        QProcess probe;
        probe.start(wrapper, {QStringLiteral("--version")});
        // A timeout and a nonzero exit both count as failure. The message keeps only the last 300
        // characters of the trimmed standard error, so a long install log cannot flood the skip
        // line.
        if (!probe.waitForFinished(600000) || probe.exitCode() != 0)
            return QStringLiteral("the real CLI could not be installed or started (is the npm registry in reach?): %1")
                .arg(QString::fromUtf8(probe.readAllStandardError()).trimmed().right(300));
        // nullopt is the "may run" answer, and callers test it with a plain if.
        return std::nullopt;
    }();
    return answer;
}

FakeModelServer::FakeModelServer() = default;

// The server is stopped in the destructor body, which runs before any member is destroyed. It is
// asked to stop first, then killed if it has not exited within five seconds, and waited for again
// so it has ended before _dir and its port file and log are removed.
FakeModelServer::~FakeModelServer()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(5000))
            _process.kill();
        _process.waitForFinished(5000);
    }
}

// Launches the server with port 0, then polls every 20 ms, for up to 30 seconds, until the port
// file holds a non-empty value. Returns false if python3 does not start, if the server exits
// first, or if time runs out. url() stays empty until this succeeds.
bool FakeModelServer::start()
{
    // Each server object has its own temporary folder, so this path belongs to this server alone.
    const QString portFile = _dir.filePath(QStringLiteral("port"));
    // Its request log stays beside it, out of the test's output.
    _process.setStandardOutputFile(QProcess::nullDevice());
    // The log lives in the temporary folder and is removed with it when the object is destroyed.
    _process.setStandardErrorFile(_dir.filePath(QStringLiteral("model.log")));
    _process.start(QStringLiteral("python3"),
                   {realCliFolder() + QStringLiteral("/fake_model.py"), QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--port-file"), portFile});
    if (!_process.waitForStarted(30000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray port = file.readAll().trimmed();
            // An empty read means the file exists but the port is not written yet. The loop keeps
            // polling rather than building a URL with no port.
            if (!port.isEmpty()) {
                _url = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(port);
                return true;
            }
        }
        // This check comes after the read, so a server that wrote its port and then exited still
        // counts as started. A server that died without writing ends the wait at once instead of
        // after 30 seconds.
        if (_process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(20);
    }
    return false;
}

// Only configures the process. Nothing runs until start(), so the program, arguments, working
// folder and environment are all fixed before launch.
CliProcess::CliProcess(const QString &program, const QStringList &arguments, const QString &folder,
                       const QProcessEnvironment &environment)
{
    _process.setProgram(program);
    _process.setArguments(arguments);
    _process.setWorkingDirectory(folder);
    _process.setProcessEnvironment(environment);
}

// Kills outright, without a polite terminate. A test that wants a clean exit and its exit code
// calls closeAndWait first, after which this does nothing.
CliProcess::~CliProcess()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(10000);
    }
}

bool CliProcess::start()
{
    _process.start();
    return _process.waitForStarted(30000);
}

// Compact JSON escapes newlines inside strings, so each object is exactly one line, and the
// appended '\n' is the only line break the child sees. The bounded wait for bytes written makes
// the line leave the pipe before the caller starts waiting for the answer.
void CliProcess::send(const QJsonObject &line)
{
    _process.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    _process.waitForBytesWritten(10000);
}

// QJsonObject keeps its keys sorted. sendUser("hi") therefore writes
// {"message":{"content":"hi","role":"user"},"type":"user"} followed by a newline.
void CliProcess::sendUser(const QString &text, const QString &uuid)
{
    QJsonObject line{
        {QStringLiteral("type"), QStringLiteral("user")},
        {QStringLiteral("message"),
         QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}}};
    // An empty uuid leaves the member out entirely, rather than sending an empty string.
    if (!uuid.isEmpty())
        line.insert(QStringLiteral("uuid"), uuid);
    send(line);
}

// The default id "interrupt-1" is fine because a test sends at most one interrupt per process.
void CliProcess::sendInterrupt(const QString &requestId)
{
    send(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("control_request")},
        {QStringLiteral("request_id"), requestId},
        {QStringLiteral("request"), QJsonObject{{QStringLiteral("subtype"), QStringLiteral("interrupt")}}}});
}

// Wraps the caller's response twice: the inner object carries the subtype success and the
// request_id that pairs it with the child's control_request, and the caller's object sits inside
// it as "response".
void CliProcess::answer(const QString &requestId, const QJsonObject &response)
{
    send(QJsonObject{{QStringLiteral("type"), QStringLiteral("control_response")},
                     {QStringLiteral("response"),
                      QJsonObject{{QStringLiteral("subtype"), QStringLiteral("success")},
                                  {QStringLiteral("request_id"), requestId},
                                  {QStringLiteral("response"), response}}}});
}

// Waits up to timeoutMs for output, then drains both pipes even if the wait timed out. Every
// complete line moves from _buffer into _lines, and a trailing partial line stays buffered for the
// next call. Returns whether the wait saw new data.
bool CliProcess::_readSome(int timeoutMs)
{
    const bool more = _process.waitForReadyRead(timeoutMs);
    _buffer += _process.readAllStandardOutput();
    _stderr += _process.readAllStandardError();
    // Each removal shifts the buffer, so the search starts again at index 0 each time. For
    // example, "a\nb\nc" yields the lines a and b and leaves "c".
    for (qsizetype newline = _buffer.indexOf('\n'); newline >= 0; newline = _buffer.indexOf('\n')) {
        const QByteArray line = _buffer.left(newline).trimmed();
        _buffer.remove(0, newline + 1);
        // Blank lines are skipped. A line that is not a JSON object parses to an empty
        // QJsonObject, which is still stored, so it matches no type predicate but keeps its index.
        if (!line.isEmpty())
            _lines << QJsonDocument::fromJson(line).object();
    }
    return more;
}

// Scans _lines from index from and returns the first match, reading more output in 100 ms slices
// between scans. The deadline check comes after a scan: when time is up or the process has ended,
// it drains once more and rescans before giving up, so lines written just before exit are not
// missed.
std::optional<QJsonObject> CliProcess::waitFor(const Predicate &matches, int from, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // checked persists across rounds, so each line is tested against the predicate only once
    // however many reads it takes.
    for (int checked = from;;) {
        for (; checked < _lines.size(); ++checked) {
            if (matches(_lines.at(checked)))
                return _lines.at(checked);
        }
        if (timer.elapsed() > timeoutMs || _process.state() == QProcess::NotRunning) {
            _readSome(0);
            for (; checked < _lines.size(); ++checked) {
                if (matches(_lines.at(checked)))
                    return _lines.at(checked);
            }
            return std::nullopt;
        }
        _readSome(100);
    }
}

// Closing standard input is the end-of-input signal. Reading while waiting keeps the child from
// blocking on a full output pipe, and the final zero-wait read collects what arrived last. Returns
// false if the child is still running after timeoutMs, and callers then report -1 instead of an
// exit code.
bool CliProcess::closeAndWait(int timeoutMs)
{
    _process.closeWriteChannel();
    QElapsedTimer timer;
    timer.start();
    while (_process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
        _readSome(100);
    _readSome(0);
    return _process.state() == QProcess::NotRunning;
}

CliProcess::Predicate CliProcess::isType(const QString &type, const QString &subtype)
{
    // Both strings are captured by value, so the predicate can outlive its arguments. An empty
    // subtype matches any subtype: isType("result") matches result/success and
    // result/error_during_execution alike.
    return [type, subtype](const QJsonObject &line) {
        return line.value(QStringLiteral("type")).toString() == type
            && (subtype.isEmpty() || line.value(QStringLiteral("subtype")).toString() == subtype);
    };
}

// Returns a token built from the line's type, or nullopt for a line no comparison should see.
// Assistant and user tokens look only at the first content block of the message.
std::optional<QString> shapeOf(const QJsonObject &line)
{
    const QString type = line.value(QStringLiteral("type")).toString();
    const QString subtype = line.value(QStringLiteral("subtype")).toString();
    if (type == u"system") {
        if (subtype == u"task_started" || subtype == u"task_notification" || subtype == u"task_updated"
            || subtype == u"api_retry")
            return std::nullopt;
        // A status token names the permission mode, for example system/status:plan, so a mode
        // change shows up in the comparison.
        if (subtype == u"status")
            return QStringLiteral("system/status:") + line.value(QStringLiteral("permissionMode")).toString();
        return QStringLiteral("system/") + subtype;
    }
    const QJsonArray content =
        line.value(QStringLiteral("message")).toObject().value(QStringLiteral("content")).toArray();
    const QJsonObject block = content.first().toObject();
    if (type == u"assistant") {
        const QString kind = block.value(QStringLiteral("type")).toString();
        if (kind == u"thinking")
            return std::nullopt;
        // The tool name is part of the token, giving for example assistant/tool_use:Bash.
        // ToolSearch calls are dropped.
        if (kind == u"tool_use") {
            const QString name = block.value(QStringLiteral("name")).toString();
            if (name == u"ToolSearch")
                return std::nullopt;
            return QStringLiteral("assistant/tool_use:") + name;
        }
        // Any other block kind gives its kind as it stands, for example assistant/text.
        return QStringLiteral("assistant/") + kind;
    }
    if (type == u"user") {
        if (block.value(QStringLiteral("type")).toString() == u"tool_result") {
            const QJsonValue result = block.value(QStringLiteral("content"));
            // The result of a deferred-tool lookup names the tool it loaded.
            if (result.isArray()
                && result.toArray().first().toObject().value(QStringLiteral("type")).toString() == u"tool_reference")
                return std::nullopt;
            // is_error true yields user/tool_result:error, which is how a denied permission shows.
            return QStringLiteral("user/tool_result")
                + (block.value(QStringLiteral("is_error")).toBool() ? QStringLiteral(":error") : QString());
        }
        // A user line's content may be a plain string or an array of blocks. Either way the text
        // becomes part of the token, for example user/text:fake:text.
        const QJsonValue text = line.value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
        return QStringLiteral("user/text:")
            + (text.isString() ? text.toString() : block.value(QStringLiteral("text")).toString());
    }
    // For example, an interrupted turn gives result/error_during_execution, with :error appended
    // when is_error is true.
    if (type == u"result")
        return QStringLiteral("result/") + subtype
            + (line.value(QStringLiteral("is_error")).toBool() ? QStringLiteral(":error") : QString());
    if (type == u"control_request") {
        const QJsonObject request = line.value(QStringLiteral("request")).toObject();
        // The token ends in the tool name, for example control_request/can_use_tool:Bash. A
        // request without tool_name ends with a bare colon.
        return QStringLiteral("control_request/") + request.value(QStringLiteral("subtype")).toString() + u':'
            + request.value(QStringLiteral("tool_name")).toString();
    }
    if (type == u"control_response")
        return QStringLiteral("control_response/")
            + line.value(QStringLiteral("response")).toObject().value(QStringLiteral("subtype")).toString();
    if (type == u"command_lifecycle")
        return QStringLiteral("command_lifecycle/") + line.value(QStringLiteral("state")).toString();
    if (type == u"stream_event")
        return std::nullopt;
    // Any other type becomes its own token, for example control_cancel_request.
    return type;
}

QStringList shapeOf(const QList<QJsonObject> &lines, int from, int to)
{
    QStringList shape;
    const int end = to < 0 ? int(lines.size()) : std::min(to, int(lines.size()));
    for (int i = from; i < end; ++i) {
        if (const std::optional<QString> token = shapeOf(lines.at(i)))
            shape << *token;
    }
    return shape;
}

}  // namespace orva::test
