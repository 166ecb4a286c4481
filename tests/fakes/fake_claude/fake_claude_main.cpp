// A stand-in for the Claude Code CLI. See fake_claude.h for the scenario format; the tests
// install this program as `claude` and choose what it does through two environment variables:
//   ORVA_FAKE_CLAUDE_SCENARIO  path of the scenario file (JSON)
//   ORVA_FAKE_CLAUDE_RECORD    path of a file to which one JSON line per invocation is appended
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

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
};

Context g_context;

QString expand(QString text)
{
    text.replace(QStringLiteral("{cwd}"), g_context.cwd);
    text.replace(QStringLiteral("{home}"), g_context.home);
    text.replace(QStringLiteral("{prompt}"), g_context.prompt);
    text.replace(QStringLiteral("{sessionId}"), g_context.sessionId);
    text.replace(QStringLiteral("{denyMessage}"), g_context.denyMessage);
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

// One line of standard input, without its line end; none at end of input. Waits in short slices
// so that a caught SIGTERM is still answered while the fake waits for the host.
std::optional<QByteArray> readInputLine()
{
    static QByteArray buffered;
    for (;;) {
        const qsizetype newline = buffered.indexOf('\n');
        if (newline >= 0) {
            QByteArray line = buffered.left(newline);
            buffered.remove(0, newline + 1);
            return line;
        }
#ifndef _WIN32
        if (g_terminated)
            runTermScript();
        pollfd fd{0, POLLIN, 0};
        if (::poll(&fd, 1, 10) <= 0)
            continue;
        char chunk[4096];
        const ssize_t count = ::read(0, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (buffered.isEmpty())
                return std::nullopt;
            QByteArray rest = buffered;
            buffered.clear();
            return rest;
        }
        buffered.append(chunk, count);
#else
        return std::nullopt;
#endif
    }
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
    bool allowed = false;
    if (g_context.hostAnswersPrompts) {
        const QJsonObject controlRequest{{QStringLiteral("type"), QStringLiteral("control_request")},
                                         {QStringLiteral("request_id"), requestId},
                                         {QStringLiteral("request"), request}};
        writeOut(stdout, QJsonDocument(controlRequest).toJson(QJsonDocument::Compact) + '\n');
        QJsonObject answer;
        bool closed = true;
        while (const std::optional<QByteArray> line = readInputLine()) {
            const QJsonObject message = QJsonDocument::fromJson(*line).object();
            const QJsonObject response = message.value(QStringLiteral("response")).toObject();
            if (message.value(QStringLiteral("type")).toString() != u"control_response"
                || response.value(QStringLiteral("request_id")).toString() != requestId)
                continue;
            answer = response.value(QStringLiteral("response")).toObject();
            closed = false;
            break;
        }
        if (closed) {
            recorded.insert(QStringLiteral("inputClosed"), true);
            g_context.denyMessage = QStringLiteral(
                "Tool permission request failed: AbortError: Tool permission stream closed before response received");
        } else {
            recorded.insert(QStringLiteral("answer"), answer);
            allowed = answer.value(QStringLiteral("behavior")).toString() == u"allow";
            g_context.denyMessage = answer.value(QStringLiteral("message")).toString();
        }
    } else {
        const QJsonObject input = request.value(QStringLiteral("input")).toObject();
        g_context.denyMessage = tool == u"Write" || tool == u"Edit" || tool == u"MultiEdit" || tool == u"NotebookEdit"
            ? QStringLiteral("Claude requested permissions to write to %1, but you haven't granted it yet.")
                  .arg(input.value(QStringLiteral("file_path")).toString())
            : QStringLiteral("Claude requested permissions to use %1, but you haven't granted it yet.").arg(tool);
        const QJsonObject denied{{QStringLiteral("type"), QStringLiteral("system")},
                                 {QStringLiteral("subtype"), QStringLiteral("permission_denied")},
                                 {QStringLiteral("tool_name"), tool},
                                 {QStringLiteral("tool_use_id"), request.value(QStringLiteral("tool_use_id"))},
                                 {QStringLiteral("message"), g_context.denyMessage}};
        writeOut(stdout, QJsonDocument(denied).toJson(QJsonDocument::Compact) + '\n');
        recorded.insert(QStringLiteral("deniedWithoutHost"), true);
    }
    appendRecord(QJsonObject{{QStringLiteral("permission"), recorded}});
    runSteps(step.value(allowed ? QStringLiteral("ifAllowed") : QStringLiteral("ifDenied")).toArray());
}

// After a turn's result the CLI waits for the next user line; at the end of its input it exits
// (with the script's code), leaving the rest of the script unplayed.
void awaitNextTurn()
{
    if (!g_context.awaitingTurn)
        return;
    // Other lines (a control response nobody waits for) are ignored, as the CLI ignores them.
    for (;;) {
        const std::optional<QByteArray> line = readInputLine();
        if (!line)
            std::exit(g_context.exitCode);
        if (userTurnText(*line))
            break;
    }
    g_context.awaitingTurn = false;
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
        const QJsonObject step = stepValue.toObject();
        if (g_terminated)
            runTermScript();
        awaitNextTurn();
        if (step.contains(QStringLiteral("stdout"))) {
            writeOut(stdout, expand(step.value(QStringLiteral("stdout")).toString()).toUtf8() + '\n');
        } else if (step.contains(QStringLiteral("event"))) {
            const QJsonValue event = expandValue(step.value(QStringLiteral("event")));
            writeOut(stdout, QJsonDocument(event.toObject()).toJson(QJsonDocument::Compact) + '\n');
            noteEvent(event.toObject());
        } else if (step.contains(QStringLiteral("canUseTool"))) {
            askPermission(step);
        } else if (step.contains(QStringLiteral("stdoutRaw"))) {
            writeOut(stdout, QByteArray::fromBase64(step.value(QStringLiteral("stdoutRaw")).toString().toLatin1()));
        } else if (step.contains(QStringLiteral("stderr"))) {
            writeOut(stderr, expand(step.value(QStringLiteral("stderr")).toString()).toUtf8());
        } else if (step.contains(QStringLiteral("sleepMs"))) {
            pause(step.value(QStringLiteral("sleepMs")).toInt());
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
            while (!QFileInfo::exists(path))
                pause(10);
        } else if (step.contains(QStringLiteral("spawn"))) {
            spawnChild(step.value(QStringLiteral("spawn")).toObject());
        } else if (step.contains(QStringLiteral("hang"))) {
            for (;;)
                pause(50);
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
    if (g_context.sessionId.isEmpty())
        g_context.sessionId = QStringLiteral("00000000-0000-4000-8000-000000000001");

    g_context.recordPath = qEnvironmentVariable("ORVA_FAKE_CLAUDE_RECORD");
    g_context.streamInput = line.values.value(QStringLiteral("--input-format")) == u"stream-json";
    g_context.hostAnswersPrompts = line.values.value(QStringLiteral("--permission-prompt-tool")) == u"stdio";
    // With stream-JSON input the CLI prints nothing before the first line of its input: no line
    // at all ends it quietly, a line that is no user turn ends it with an error.
    std::optional<QByteArray> firstTurn;
    if (g_context.streamInput && line.unknown.isEmpty()) {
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
    while (g_context.awaitingTurn)
        awaitNextTurn();
    return g_context.exitCode;
}
