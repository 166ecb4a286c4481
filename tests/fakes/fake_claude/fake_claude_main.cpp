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
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <vector>

#ifndef _WIN32
#include <poll.h>
#include <spawn.h>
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
};

Context g_context;

QString expand(QString text)
{
    text.replace(QStringLiteral("{cwd}"), g_context.cwd);
    text.replace(QStringLiteral("{home}"), g_context.home);
    text.replace(QStringLiteral("{prompt}"), g_context.prompt);
    text.replace(QStringLiteral("{sessionId}"), g_context.sessionId);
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

void runSteps(const QJsonArray &steps)
{
    for (const QJsonValue &stepValue : steps) {
        const QJsonObject step = stepValue.toObject();
        if (g_terminated)
            runTermScript();
        if (step.contains(QStringLiteral("stdout"))) {
            writeOut(stdout, expand(step.value(QStringLiteral("stdout")).toString()).toUtf8() + '\n');
        } else if (step.contains(QStringLiteral("event"))) {
            const QJsonValue event = expandValue(step.value(QStringLiteral("event")));
            writeOut(stdout, QJsonDocument(event.toObject()).toJson(QJsonDocument::Compact) + '\n');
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
                    file.write(QByteArray::fromBase64(described.value(QStringLiteral("contentBase64")).toString().toLatin1()));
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
        }
    }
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
    QString unknown;                // the first unknown option, if any
};

CommandLine parseCommandLine(const QStringList &arguments)
{
    static const QStringList flags{"-p", "--print", "-c", "--continue", "--verbose", "--dangerously-skip-permissions",
                                   "--include-partial-messages"};
    static const QStringList withValue{"-r", "--resume", "--output-format", "--input-format", "--fallback-model",
                                       "--model", "--permission-mode", "--permission-prompt-tool",
                                       "--permission-prompts", "-n", "--name"};
    static const QMap<QString, QString> longNames{{"--print", "-p"}, {"--continue", "-c"}, {"--resume", "-r"},
                                                  {"--name", "-n"}};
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

void record(const QString &path)
{
    if (path.isEmpty())
        return;
    QJsonObject entry;
    entry.insert(QStringLiteral("args"), QJsonArray::fromStringList(g_context.arguments));
    entry.insert(QStringLiteral("cwd"), g_context.cwd);
    entry.insert(QStringLiteral("path"), qEnvironmentVariable("PATH"));
    if (qEnvironmentVariableIsSet("FORCE_COLOR"))
        entry.insert(QStringLiteral("forceColor"), qEnvironmentVariable("FORCE_COLOR"));
    entry.insert(QStringLiteral("stdinAtEof"), stdinAtEof());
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

    record(qEnvironmentVariable("ORVA_FAKE_CLAUDE_RECORD"));

    if (!line.unknown.isEmpty()) {
        writeOut(stderr, QStringLiteral("error: unknown option '%1'\n").arg(line.unknown).toUtf8());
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
    runSteps(script.value(QStringLiteral("steps")).toArray());
    return script.value(QStringLiteral("exitCode")).toInt(0);
}
