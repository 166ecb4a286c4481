#include "claude/claude_spawner.h"

#include "claude/claude_error.h"
#include "claude/cmd_shim.h"
#include "claude/line_splitter.h"
#include "claude/process_group.h"
#include "claude/session_files.h"
#include "claude/session_io.h"
#include "claude/stream_events.h"
#include "core/home_dir.h"
#include "core/log_service.h"

#include <QCoroSignal>
#include <QCoroTimer>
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
#include <filesystem>
#include <limits>
#include <memory>
#include <variant>

namespace orva::claude {

using namespace std::chrono_literals;

namespace {

#ifdef Q_OS_WIN
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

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
    // A throwing callback must not turn into a second end report of the run.
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception &e) {
        qWarning("Claude run callback failed: %s", e.what());
    }
}

QStringList commonArguments(bool skipPermissions)
{
    QStringList arguments;
    if (skipPermissions)
        arguments << QStringLiteral("--dangerously-skip-permissions");
    arguments << QStringLiteral("--fallback-model") << QStringLiteral("sonnet");
    return arguments;
}

// The prompt goes last, after "--": the CLI reads any argument that starts with "-" as an
// option, so a message like "- fix the header" or "--help me" would otherwise be refused as an
// unknown option instead of run.
void appendPrompt(QStringList &arguments, const QString &prompt)
{
    arguments << QStringLiteral("--") << prompt;
}

// How to start the found CLI without a shell (on Windows a .cmd shim needs care).
LaunchPlan launchPlanFor(const QString &executablePath)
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
    auto plan = planWindowsLaunch(executablePath, probes);
    if (auto *error = std::get_if<QString>(&plan))
        throw ClaudeError(*error);
    return std::get<LaunchPlan>(plan);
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

// Lets the event loop run between slices of long file work.
QCoro::Task<> yieldToEventLoop()
{
    co_await QCoro::sleepFor(0ms);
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

QCoro::Task<QString> ClaudeSpawner::findClaudePath()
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
        throw ClaudeError(QString::fromLatin1(kNotFoundMessage));
    if (self)
        self->_claudePath = *found;
    co_return *found;
}

QCoro::Task<CliCheckResult> ClaudeSpawner::checkInstalled()
{
    CliCheckResult result;
    try {
        const QString path = co_await findClaudePath();
        result.installed = true;
        result.path = path;
    } catch (const ClaudeError &e) {
        result.error = e.textForm();
    } catch (const std::exception &e) {
        result.error = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    }
    co_return result;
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

QCoro::Task<> ClaudeSpawner::execute(RunCallbacks callbacks, QString projectPath, QString prompt, bool skipPermissions)
{
    if (_isRunning) {
        runCallback(callbacks.onError, QString::fromLatin1(kAlreadyRunning));
        co_return;
    }
    const quint64 claim = _claim();
    QStringList arguments = commonArguments(skipPermissions);
    arguments << QStringLiteral("-c") << QStringLiteral("-p");
    co_await _runGuarded(std::move(arguments), std::move(prompt), !skipPermissions, std::move(callbacks),
                         std::move(projectPath), claim);
}

QCoro::Task<> ClaudeSpawner::executeWithSession(RunCallbacks callbacks, QString projectPath, QString prompt,
                                                QString sessionId, bool skipPermissions)
{
    if (_isRunning) {
        runCallback(callbacks.onError, QString::fromLatin1(kAlreadyRunning));
        co_return;
    }
    const quint64 claim = _claim();
    QStringList arguments = commonArguments(skipPermissions);
    arguments << QStringLiteral("-r") << sessionId << QStringLiteral("-p");
    co_await _runGuarded(std::move(arguments), std::move(prompt), !skipPermissions, std::move(callbacks),
                         std::move(projectPath), claim);
}

QCoro::Task<> ClaudeSpawner::executeNewSession(RunCallbacks callbacks, QString projectPath, QString prompt,
                                               bool skipPermissions)
{
    if (_isRunning) {
        runCallback(callbacks.onError, QString::fromLatin1(kAlreadyRunning));
        co_return;
    }
    const quint64 claim = _claim();
    QStringList arguments = commonArguments(skipPermissions);
    arguments << QStringLiteral("-p");
    co_await _runGuarded(std::move(arguments), std::move(prompt), !skipPermissions, std::move(callbacks),
                         std::move(projectPath), claim);
}

QCoro::Task<> ClaudeSpawner::_runGuarded(QStringList arguments, QString prompt, bool promptMode, RunCallbacks callbacks,
                                         QString projectPath, quint64 claim)
{
    QPointer<ClaudeSpawner> self(this);
    QString failure;
    try {
        co_await _runStreaming(std::move(arguments), std::move(prompt), promptMode, callbacks, std::move(projectPath),
                               claim);
        co_return;
    } catch (const ClaudeError &e) {
        failure = e.textForm();
    } catch (const std::exception &e) {
        failure = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    self->_release(claim);
    runCallback(callbacks.onError, failure);
    if (self)
        runCallback(callbacks.onExit, -1);
}

QCoro::Task<> ClaudeSpawner::_runStreaming(QStringList arguments, QString prompt, bool promptMode,
                                           RunCallbacks callbacks, QString projectPath, quint64 claim)
{
    QPointer<ClaudeSpawner> self(this);
    const QString executable = co_await findClaudePath();
    if (!self)
        co_return;
    const LaunchPlan plan = launchPlanFor(executable);

    arguments << QStringLiteral("--output-format") << QStringLiteral("stream-json") << QStringLiteral("--verbose");
    if (promptMode) {
        arguments << QStringLiteral("--input-format") << QStringLiteral("stream-json")
                  << QStringLiteral("--permission-prompt-tool") << QStringLiteral("stdio");
    } else {
        appendPrompt(arguments, prompt);
    }

    ProcessPtr process(new QProcess);
    QProcess *const raw = process.get();
    raw->setProgram(plan.program);
    raw->setArguments(plan.leadingArguments + arguments);
    raw->setProcessEnvironment(_buildEnv(executable));
    raw->setWorkingDirectory(projectPath);
    // The CLI waits for input on an open standard input; outside prompt mode it gets end of input
    // at once. In prompt mode the input stays open for the answers to its permission requests.
    std::optional<PromptModeInput> input;
    if (promptMode) {
        QPointer<QProcess> guard(raw);
        PromptModeInput::Sink sink;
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
        input.emplace(std::move(sink), std::move(onRequest));
    } else {
        raw->setStandardInputFile(QProcess::nullDevice());
    }

    LineSplitter splitter(kMaxOutputLine);
    StreamCollector collector([self, onProgress = callbacks.onProgress](const QString &line) {
        if (self)
            runCallback(onProgress, line);
    });
    collector.setOnSkipped([](const QString &why) { core::LogService::instance().warn(kClaudeTag, why); });
    qsizetype reportedOverlong = 0;
    const auto handleLine = [&](QByteArrayView line) {
        // A permission request is no stream event; a result line also ends a prompt-mode input.
        if (!input || !input->handleLine(line))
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
        const QString message = raw->errorString();
        if (!self)
            co_return;
        self->_release(claim);
        runCallback(callbacks.onError, message);
        if (self)
            runCallback(callbacks.onExit, -1);
        co_return;
    }
    if (input)
        input->sendPrompt(prompt);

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
    if (!answer.trimmed().isEmpty())
        runCallback(callbacks.onOutput, answer);
    else if (!errorText.isEmpty() && exitCode != 0)
        runCallback(callbacks.onError, errorText);
    if (self)
        runCallback(callbacks.onExit, exitCode);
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
// Session files

QString ClaudeSpawner::sessionFolderFor(const QString &projectPath)
{
    const QString projects = _homeDir() + QStringLiteral("/.claude/projects/");
    // The CLI names the folder after its working folder with links resolved.
    QString resolved = QFileInfo(projectPath).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = projectPath;
    resolved = QDir::toNativeSeparators(resolved);
    const QString folder = projects + sessionFolderName(resolved);
    if constexpr (kWindows) {
        if (!QFileInfo(folder).isDir()) {
            const QString legacy = projects + legacySessionFolderName(QDir::toNativeSeparators(projectPath));
            if (QFileInfo(legacy).isDir())
                return legacy;
        }
    }
    return folder;
}

QCoro::Task<QList<SessionSummary>> ClaudeSpawner::listSessions(QString projectPath)
{
    QList<SessionSummary> sessions;
    try {
        const QString folder = sessionFolderFor(projectPath);
        if (!QFileInfo(folder).isDir())
            co_return sessions;
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            if (!name.endsWith(QStringLiteral(".jsonl")))
                continue;
            const qint64 size = entry.size();  // of the target, for a link
            if (size > kMaxListedSessionBytes)
                continue;
            std::optional<QString> prompt = readFirstPrompt(entry.filePath());
            if (!prompt)
                continue;
            sessions.append(SessionSummary{*prompt, sessionIdFromFileName(name), entry.lastModified(), size});
        }
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const SessionSummary &a, const SessionSummary &b) { return a.modified > b.modified; });
    } catch (const std::exception &e) {
        qWarning("Listing Claude sessions failed: %s", e.what());
    }
    co_return sessions;
}

QCoro::Task<std::optional<StubResult>> ClaudeSpawner::stubCurrentSession(QString projectPath)
{
    if (_isRunning)
        throw ClaudeError(QString::fromLatin1(kAlreadyRunning));
    QPointer<ClaudeSpawner> self(this);
    const quint64 claim = _claim();
    const auto release = qScopeGuard([self, claim] {
        if (self)
            self->_release(claim);
    });

    const QString folder = sessionFolderFor(projectPath);
    if (!QFileInfo(folder).isDir())
        co_return std::nullopt;

    // The newest regular session file; among equal times the first listed wins.
    std::optional<QFileInfo> chosen;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !entry.filePath().endsWith(QStringLiteral(".jsonl")))
            continue;
        if (!chosen || entry.lastModified() > chosen->lastModified())
            chosen = entry;
    }
    if (!chosen)
        co_return std::nullopt;

    const QString path = chosen->filePath();
    StubResult result;
    result.sessionId = sessionIdFromFileName(chosen->fileName());
    result.bytesBefore = chosen->size();

    // The new backup is written beside the old one and replaces it only when the rewrite is
    // done: a failure midway leaves the previous backup as it was.
    const QString backup = path + QStringLiteral(".bak");
    const QString newBackup = backup + QStringLiteral(".new");
    QFile::remove(newBackup);
    if (QFile source(path); !source.copy(newBackup))
        throw ClaudeError(QStringLiteral("Cannot back up %1: %2").arg(path, source.errorString()));
    const auto dropNewBackup = qScopeGuard([newBackup] { QFile::remove(newBackup); });

    SessionRewriter rewriter(path);
    rewriter.open();
    constexpr qint64 kSlice = 8 << 20;
    while (rewriter.step(kSlice))
        co_await yieldToEventLoop();

    // The CLI (run from a terminal, say) may have written to the session meanwhile: committing
    // would lose that. Nothing is changed then.
    const QFileInfo now(path);
    if (now.size() != result.bytesBefore || now.lastModified() != chosen->lastModified())
        throw ClaudeError(QStringLiteral("The session changed while it was being stubbed; nothing was changed. "
                                         "Try again when Claude is idle."));
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(newBackup).toStdString(), QFile::encodeName(backup).toStdString(), error);
    if (error)
        throw ClaudeError(QStringLiteral("Cannot replace the backup %1").arg(backup));
    rewriter.commit();

    result.stubbed = rewriter.stubbed();
    result.bytesAfter = QFileInfo(path).size();
    co_return result;
}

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

    QString executable;
    LaunchPlan plan;
    try {
        executable = co_await findClaudePath();
        plan = launchPlanFor(executable);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;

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
