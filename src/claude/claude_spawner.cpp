#include "claude/claude_spawner.h"

#include "claude/claude_error.h"
#include "claude/cmd_shim.h"
#include "claude/line_splitter.h"
#include "claude/process_group.h"
#include "claude/stream_events.h"
#include "core/home_dir.h"
#include "core/log_service.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace orva::claude {

namespace {

// A run's process belongs to the run's coroutine; it is deleted through the event loop because
// the coroutine usually ends inside one of the process's own signals.
struct DeleteLater
{
    void operator()(QProcess *process) const
    {
        process->disconnect();
        process->deleteLater();
    }
};
using ProcessPtr = std::unique_ptr<QProcess, DeleteLater>;

// The longest a context measurement may take; it asks the API one short question.
constexpr auto kMeasureTimeLimit = std::chrono::minutes(2);

// A standard output line longer than this is skipped instead of held in memory.
constexpr qsizetype kMaxOutputLine = qsizetype(256) << 20;
const QString kClaudeTag = QStringLiteral("Claude");

// The CLI's standard error is kept up to this many UTF-16 units, its end: a runaway stack
// trace must not grow without bound, and the last lines say what went wrong.
constexpr qsizetype kMaxErrorText = 64 * 1024;

void keepTail(QString &text)
{
    if (text.size() <= kMaxErrorText)
        return;
    qsizetype cut = text.size() - kMaxErrorText;
    if (text.at(cut).isLowSurrogate())
        ++cut;  // never half a surrogate pair
    text.remove(0, cut);
}

// A process that died of a signal reports it the way a shell does (SIGTERM gives 143).
int exitCodeOf(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit && !kWindows)
        return 128 + process.exitCode();
    return process.exitCode();
}

// Not named invoke: with std::function arguments, argument-dependent lookup would pick
// std::invoke instead, which neither skips an empty callback nor catches what it throws.
template <typename Callback, typename... Args> void runCallback(const Callback &callback, Args &&...args)
{
    if (!callback)
        return;
    // Callbacks are the caller's code, and some run inside Qt's signal delivery, which no
    // exception may cross; one that throws must not cut the run short of its end report either.
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception &e) {
        qWarning("Claude run callback failed: %s", e.what());
    }
}

QStringList commonArguments(bool skipPermissions, const QString &permissionMode)
{
    QStringList arguments;
    // A run in a mode of its own (plan) asks: its plan waits for approval, and what follows it
    // is answered on the phone.
    if (!permissionMode.isEmpty())
        arguments << QStringLiteral("--permission-mode") << permissionMode;
    else if (skipPermissions)
        arguments << QStringLiteral("--dangerously-skip-permissions");
    arguments << QStringLiteral("--fallback-model") << QStringLiteral("sonnet");
    return arguments;
}

// How to start the found CLI without a shell (on Windows a .cmd shim needs care).
core::Result<LaunchPlan> launchPlanFor(const QString &executablePath)
{
    if constexpr (!kWindows)
        return LaunchPlan{executablePath, {}};
    const QStringList searchPath = ClaudeSpawner::_buildEnv(executablePath)
                                       .value(QStringLiteral("PATH"))
                                       .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    LaunchProbes probes;
    probes.fileExists = [](const QString &path) { return QFileInfo(path).isFile(); };
    probes.readText = [](const QString &path) -> std::optional<QString> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromLocal8Bit(file.read(1 << 20));
    };
    probes.findExecutable = [searchPath](const QString &name) {
        return QDir::toNativeSeparators(QStandardPaths::findExecutable(name, searchPath));
    };
    return planWindowsLaunch(executablePath, probes);
}

// Starts the process and waits until it runs; false when it could not be started.
QCoro::Task<bool> startProcess(QProcess *process)
{
    process->start();
    if (process->state() == QProcess::Starting)
        co_await qCoro(process, &QProcess::stateChanged);
    co_return process->state() != QProcess::NotRunning;
}

QCoro::Task<> waitForEnd(QProcess *process)
{
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process, &QProcess::finished);
}

std::optional<qint64> tokenCount(const nlohmann::json &usage, const char *key)
{
    const auto it = usage.find(key);
    if (it == usage.end() || it->is_null())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (!std::isfinite(value) || std::fabs(value) >= double(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);  // truncated toward zero
    }
    return std::nullopt;
}

// The session's models and their windows are in modelUsage; the largest window is the main
// model's (a small helper model may be listed beside it).
std::optional<qint64> contextWindowOf(const nlohmann::json &answer)
{
    const auto models = answer.find("modelUsage");
    if (models == answer.end() || !models->is_object())
        return std::nullopt;
    std::optional<qint64> largest;
    for (const auto &[name, usage] : models->items()) {
        Q_UNUSED(name);
        if (!usage.is_object())
            continue;
        const auto window = usage.find("contextWindow");
        if (window == usage.end() || !window->is_number() || window->get<double>() < 1)
            continue;
        const qint64 tokens = window->is_number_integer() ? window->get<qint64>() : qint64(window->get<double>());
        if (!largest || tokens > *largest)
            largest = tokens;
    }
    return largest;
}

}  // namespace

ClaudeSpawner::ClaudeSpawner(SearchProbes probes, std::shared_ptr<orva::core::Clock> clock, QObject *parent)
    : QObject(parent)
    , _probes(std::move(probes))
    , _clock(orva::core::Clock::orSystem(std::move(clock)))
{
}

ClaudeSpawner::~ClaudeSpawner()
{
    if (_process)
        terminateGroup(*_process, _killGrace);
    if (_measureProcess)
        terminateGroup(*_measureProcess, _killGrace);
}

// ---------------------------------------------------------------------------------------------
// Discovery

QString ClaudeSpawner::_homeDir()
{
    return core::homeDir();
}

QCoro::Task<std::optional<QString>> ClaudeSpawner::_findClaudePathWindows()
{
    return findClaudePathWindows(_probes);
}

QCoro::Task<core::Result<QString>> ClaudeSpawner::findClaudePath()
{
    // A copy: QCoro moves from a returned lvalue, which would empty the cache.
    if (_claudePath)
        co_return QString(*_claudePath);
    QPointer<ClaudeSpawner> self(this);
    std::optional<QString> found;
    if constexpr (kWindows)
        found = co_await _findClaudePathWindows();
    else
        found = findClaudePathUnix(_probes);
    if (!found)
        co_return cliNotFoundError();
    if (self)
        self->_claudePath = *found;
    co_return *found;
}

// ---------------------------------------------------------------------------------------------
// Runs

QProcessEnvironment ClaudeSpawner::_buildEnv(const QString &executablePath)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QChar listSeparator = kWindows ? QLatin1Char(';') : QLatin1Char(':');
    qsizetype cut = executablePath.lastIndexOf(QLatin1Char('/'));
    if (kWindows)
        cut = std::max(cut, executablePath.lastIndexOf(QLatin1Char('\\')));
    const QString folder = cut < 0 ? QString() : executablePath.left(cut);
    const QString inherited = env.value(QStringLiteral("PATH"));
    // No separator after the folder when nothing was inherited: an empty entry would put the
    // working folder (the project) on the search path.
    env.insert(QStringLiteral("PATH"), inherited.isEmpty() ? folder : folder + listSeparator + inherited);
    env.insert(QStringLiteral("FORCE_COLOR"), QStringLiteral("0"));
    return env;
}

quint64 ClaudeSpawner::_claim()
{
    _isRunning = true;
    return ++_claimId;
}

void ClaudeSpawner::_release(quint64 claim)
{
    // A run that was killed and replaced must leave its successor's state alone.
    if (claim != _claimId)
        return;
    _isRunning = false;
    _process = nullptr;
}

QCoro::Task<> ClaudeSpawner::execute(RunCallbacks callbacks, QString projectPath, QString prompt, RunSession session,
                                     bool skipPermissions, QString permissionMode)
{
    if (_isRunning) {
        runCallback(callbacks.onError, QString::fromLatin1(kAlreadyRunning));
        co_return;
    }
    const quint64 claim = _claim();
    QStringList arguments = commonArguments(skipPermissions, permissionMode);
    switch (session.kind) {
    case RunSession::Kind::recent:
        arguments << QStringLiteral("-c");
        break;
    case RunSession::Kind::resume:
        // One argument with "=": the id can never be read as an option of its own.
        arguments << QStringLiteral("--resume=") + session.id;
        break;
    case RunSession::Kind::fresh:
        break;
    }
    arguments << QStringLiteral("-p");
    co_await _runStreaming(std::move(arguments), std::move(prompt), std::move(callbacks), std::move(projectPath),
                           claim);
}

QCoro::Task<> ClaudeSpawner::_runStreaming(QStringList arguments, QString prompt, RunCallbacks callbacks,
                                           QString projectPath, quint64 claim)
{
    QPointer<ClaudeSpawner> self(this);
    // A run that fails before its process runs releases the runner first (the error callback may
    // start the next run), then reports the error and exit code -1.
    const auto failBeforeRunning = [&](const QString &message) {
        self->_release(claim);
        runCallback(callbacks.onError, message);
        if (self)
            runCallback(callbacks.onExit, -1);
    };
    const core::Result<QString> found = co_await findClaudePath();
    if (!self)
        co_return;
    if (!found.ok()) {
        failBeforeRunning(found.error().textForm());
        co_return;
    }
    const QString executable = *found;
    const core::Result<LaunchPlan> launch = launchPlanFor(executable);
    if (!launch.ok()) {
        failBeforeRunning(launch.error().textForm());
        co_return;
    }
    const LaunchPlan &plan = *launch;

    // The prompt goes in on standard input, never as an argument: every local user can read a
    // process's command line, and a prompt holds the owner's words, quoted replies and paths.
    arguments << QStringLiteral("--output-format") << QStringLiteral("stream-json") << QStringLiteral("--verbose")
              << QStringLiteral("--input-format") << QStringLiteral("stream-json")
              << QStringLiteral("--permission-prompt-tool") << QStringLiteral("stdio");

    ProcessPtr process(new QProcess);
    QProcess *const raw = process.get();
    raw->setProgram(plan.program);
    raw->setArguments(plan.leadingArguments + arguments);
    raw->setProcessEnvironment(_buildEnv(executable));
    raw->setWorkingDirectory(projectPath);
    // Standard input stays open for the answers to the CLI's permission requests and is closed
    // after the first result, which ends the CLI (see RunInput).
    QPointer<QProcess> guard(raw);
    RunInput::Sink sink;
    sink.write = [guard](const QByteArray &line) {
        if (guard && guard->state() == QProcess::Running)
            guard->write(line);
    };
    sink.close = [guard] {
        if (guard && guard->state() == QProcess::Running)
            guard->closeWriteChannel();
    };
    PermissionRequestHandler onRequest;
    if (callbacks.onPermissionRequest) {
        onRequest = [self, handler = callbacks.onPermissionRequest](const PermissionRequest &request,
                                                                    PermissionResponder respond) {
            if (self)
                runCallback(handler, request, std::move(respond));
        };
    }
    RunInput input(std::move(sink), std::move(onRequest));
    input.setOnRefused([](const QString &why) { core::LogService::instance().warn(kClaudeTag, why); });
    input.setOnCancelled([self, onCancelled = callbacks.onPermissionCancelled](const QString &requestId) {
        if (self)
            runCallback(onCancelled, requestId);
    });
    _input = &input;
    const auto forgetInput = qScopeGuard([self, &input] {
        if (self && self->_input == &input)
            self->_input = nullptr;
    });

    LineSplitter splitter(kMaxOutputLine);
    StreamCollector collector([self, onProgress = callbacks.onProgress](const QString &line) {
        if (self)
            runCallback(onProgress, line);
    });
    collector.setOnSkipped([](const QString &why) { core::LogService::instance().warn(kClaudeTag, why); });
    qsizetype reportedOverlong = 0;
    const auto handleLine = [&](QByteArrayView line) {
        // A permission request is no stream event; a result line also ends the input.
        if (!input.handleLine(line))
            collector.handleLine(line);
        if (splitter.skippedLines() > reportedOverlong) {
            reportedOverlong = splitter.skippedLines();
            core::LogService::instance().warn(
                kClaudeTag, QStringLiteral("Skipped an output line longer than %1 MiB").arg(kMaxOutputLine >> 20));
        }
    };
    QStringDecoder errorDecoder(QStringDecoder::Utf8);
    QString errorText;
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                     [&, raw] { splitter.feed(raw->readAllStandardOutput(), handleLine); });
    QObject::connect(raw, &QProcess::readyReadStandardError, raw, [&, raw] {
        errorText += errorDecoder.decode(raw->readAllStandardError());
        keepTail(errorText);
    });

    startInOwnGroup(*raw);
    _process = raw;
    const bool started = co_await startProcess(raw);
    if (!started) {
        if (self)
            failBeforeRunning(raw->errorString());
        co_return;
    }
    input.sendPrompt(prompt);

    co_await waitForEnd(raw);
    splitter.feed(raw->readAllStandardOutput(), handleLine);
    splitter.finish(handleLine);
    handleLine(QByteArrayView());  // reports an over-long last line; an empty line is ignored
    errorText += errorDecoder.decode(raw->readAllStandardError());
    keepTail(errorText);
    const int exitCode = exitCodeOf(*raw);

    if (!self)
        co_return;
    const bool killed = self->_killedClaim == claim;
    self->_release(claim);
    const QString answer = collector.answer();
    // The CLI closes every run it finishes, failed ones too, with a result event; dying by a
    // signal, or failing without that event, is a crash. A run ended by kill() is not one.
    const bool crashed =
        !killed && exitCode != 0 && (raw->exitStatus() == QProcess::CrashExit || !collector.resultText().has_value());
    if (crashed)
        runCallback(callbacks.onCrash, exitCode);
    if (!self)
        co_return;
    if (collector.usage())
        runCallback(callbacks.onUsage, *collector.usage());
    if (!self)
        co_return;
    if (!answer.trimmed().isEmpty())
        runCallback(callbacks.onOutput, answer);
    else if (!errorText.isEmpty() && exitCode != 0)
        runCallback(callbacks.onError, errorText);
    if (self)
        runCallback(callbacks.onExit, exitCode);
}

QCoro::Task<bool> ClaudeSpawner::interrupt(std::chrono::milliseconds limit)
{
    QPointer<QProcess> process = _process;
    if (!process) {
        kill();  // a context measurement, if one runs
        co_return false;
    }
    if (!_input || !_input->sendInterrupt()) {
        kill();
        co_return false;
    }
    QPointer<ClaudeSpawner> self(this);
    const qint64 leader = process->processId();
    auto timedOut = std::make_shared<bool>(false);
    auto timer = _clock->start(limit, false, [self, process, timedOut] {
        // Only the run that was asked to stop, if it still runs.
        if (self && process && self->_process == process) {
            *timedOut = true;
            self->kill();
        }
    });
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process.data(), &QProcess::finished);
    timer.reset();
    // Tools the stopped turn started (a shell command, a server) must not outlive it.
    if (!*timedOut && groupAlive(leader))
        terminateGroupOf(leader, self ? self->_killGrace : kKillGrace);
    co_return !*timedOut;
}

void ClaudeSpawner::kill()
{
    // A context measurement holds the busy flag too; ending it lets its own guard release the
    // flag when the process is gone.
    if (_measureProcess)
        terminateGroup(*_measureProcess, _killGrace);
    if (!_process)
        return;
    terminateGroup(*_process, _killGrace);
    _killedClaim = _claimId;
    _isRunning = false;
    _process = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Context measurement (the session files' listing and rewrite are in claude_spawner_sessions.cpp)

QCoro::Task<std::optional<ContextMeasurement>> ClaudeSpawner::measureContextSize(QString projectPath)
{
    if (_isRunning)
        co_return std::nullopt;
    QPointer<ClaudeSpawner> self(this);
    const quint64 claim = _claim();
    const auto release = qScopeGuard([self, claim] {
        if (self)
            self->_release(claim);
    });

    const core::Result<QString> found = co_await findClaudePath();
    if (!self || !found.ok())
        co_return std::nullopt;
    const QString executable = *found;
    const core::Result<LaunchPlan> launch = launchPlanFor(executable);
    if (!launch.ok())
        co_return std::nullopt;
    const LaunchPlan &plan = *launch;

    ProcessPtr process(new QProcess);
    QProcess *const raw = process.get();
    raw->setProgram(plan.program);
    raw->setArguments(plan.leadingArguments
                      + QStringList{QStringLiteral("-c"), QStringLiteral("-p"), QStringLiteral("--output-format"),
                                    QStringLiteral("json"), QStringLiteral("--"),
                                    QStringLiteral("reply with just: ok")});
    raw->setProcessEnvironment(_buildEnv(executable));
    raw->setWorkingDirectory(projectPath);
    raw->setStandardInputFile(QProcess::nullDevice());
    startInOwnGroup(*raw);
    _measureProcess = raw;

    if (!co_await startProcess(raw))
        co_return std::nullopt;
    // A CLI that never answers must not keep the runner busy for good.
    auto limit = _clock->start(kMeasureTimeLimit, false, [self, raw] {
        if (self)
            terminateGroup(*raw, self->_killGrace);
    });
    co_await waitForEnd(raw);
    limit.reset();
    if (raw->exitStatus() != QProcess::NormalExit || raw->exitCode() != 0)
        co_return std::nullopt;

    const QByteArray output = raw->readAllStandardOutput();
    const auto answer = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        co_return std::nullopt;
    const auto usage = answer.find("usage");
    if (usage == answer.end() || !usage->is_object())
        co_return std::nullopt;
    const auto cacheRead = tokenCount(*usage, "cache_read_input_tokens");
    const auto cacheCreation = tokenCount(*usage, "cache_creation_input_tokens");
    const auto input = tokenCount(*usage, "input_tokens");
    if (!cacheRead || !cacheCreation || !input)
        co_return std::nullopt;
    co_return ContextMeasurement{*cacheCreation, *cacheRead, *input + *cacheRead + *cacheCreation, *input,
                                 contextWindowOf(answer)};
}

}  // namespace orva::claude
