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
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#ifndef _WIN32
#include <poll.h>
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

QString valueAfter(const QStringList &arguments, const QString &option)
{
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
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
    g_context.prompt = valueAfter(g_context.arguments, QStringLiteral("-p"));
    g_context.sessionId = valueAfter(g_context.arguments, QStringLiteral("-r"));
    if (g_context.sessionId.isEmpty())
        g_context.sessionId = QStringLiteral("00000000-0000-4000-8000-000000000001");

    record(qEnvironmentVariable("ORVA_FAKE_CLAUDE_RECORD"));

    QJsonObject scenario;
    QFile scenarioFile(qEnvironmentVariable("ORVA_FAKE_CLAUDE_SCENARIO"));
    if (scenarioFile.open(QIODevice::ReadOnly))
        scenario = QJsonDocument::fromJson(scenarioFile.readAll()).object();

    const bool jsonMode = valueAfter(g_context.arguments, QStringLiteral("--output-format")) == u"json";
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
