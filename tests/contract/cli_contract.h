#pragma once

// What the contract suites share: where the real CLI is, whether it may run, a CLI process
// driven line by line, and the shape of its output lines.
//
// The real CLI is the pinned Claude Code CLI run offline by the wrapper `claude` in the shared
// folder (installed with npm into its cache on first use), answering through the stand-in model
// server `fake_model.py` beside it; a keyword in the prompt picks the model's answer. The suites
// run only when ORVA_REAL_CLI=1 (set by `scripts/test --full`); ORVA_REAL_CLI_DIR names the
// folder, else it is ../shared/real-cli beside the source tree (ORVA_SOURCE_DIR).

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace orva::test {

// The folder holding the wrapper and the model server.
QString realCliFolder();

// Why the real CLI cannot run here (the suite then skips with this line), or nothing when it
// can: switched off, the folder missing, or the install failing (no npm registry in reach).
std::optional<QString> realCliUnavailable();

// The stand-in model server, started for the life of the object on a free loopback port.
class FakeModelServer final
{
public:
    FakeModelServer();
    ~FakeModelServer();
    FakeModelServer(const FakeModelServer &) = delete;
    FakeModelServer &operator=(const FakeModelServer &) = delete;

    bool start();
    QString url() const { return _url; }

private:
    QProcess _process;
    QTemporaryDir _dir;
    QString _url;
};

// One CLI process whose standard input and output the test drives: JSON lines in, JSON lines
// out, each kept. Waits are bounded by generous limits only: a wait that runs out is a failure.
class CliProcess final
{
public:
    using Predicate = std::function<bool(const QJsonObject &)>;

    CliProcess(const QString &program, const QStringList &arguments, const QString &folder,
               const QProcessEnvironment &environment);
    ~CliProcess();

    bool start();
    void send(const QJsonObject &line);
    // A user line with the text, and with a uuid when one is given.
    void sendUser(const QString &text, const QString &uuid = {});
    void sendInterrupt(const QString &requestId = QStringLiteral("interrupt-1"));
    void answer(const QString &requestId, const QJsonObject &response);
    // The first line from `from` on (an index into lines()) that matches; waits up to the limit.
    std::optional<QJsonObject> waitFor(const Predicate &matches, int from = 0, int timeoutMs = 120000);
    std::optional<QJsonObject> waitForResult(int from = 0) { return waitFor(isType(QStringLiteral("result")), from); }
    // Closes standard input, reads the rest and waits for the end.
    bool closeAndWait(int timeoutMs = 120000);

    const QList<QJsonObject> &lines() const { return _lines; }
    int exitCode() const { return _process.exitCode(); }
    QByteArray standardError() const { return _stderr; }

    static Predicate isType(const QString &type, const QString &subtype = {});

private:
    bool _readSome(int timeoutMs);

    QProcess _process;
    QByteArray _buffer;
    QByteArray _stderr;
    QList<QJsonObject> _lines;
};

// The lines a host reads, each as a short token: "system/init", "assistant/text",
// "assistant/tool_use:Bash", "user/tool_result", "user/tool_result:error", "user/text:<text>",
// "result/success", "result/success:error", "control_request/can_use_tool:Bash",
// "control_response/success", "control_cancel_request", "command_lifecycle/queued",
// "system/status:<mode>". Lines no host acts on are left out: the CLI's own progress reports of a
// Bash call (task_started/task_notification of local_bash), API retries, the deferred-tool
// lookups of its plan flow (ToolSearch and its result) and thinking blocks.
QStringList shapeOf(const QList<QJsonObject> &lines, int from = 0, int to = -1);
std::optional<QString> shapeOf(const QJsonObject &line);

}  // namespace orva::test
