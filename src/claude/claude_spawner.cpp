#include "claude/claude_spawner.h"

#include "claude/claude_error.h"
#include "claude/cmd_shim.h"
#include "claude/line_splitter.h"
#include "claude/process_group.h"
#include "claude/session_io.h"
#include "claude/session_state.h"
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

QStringList commonArguments(bool skipPermissions, const QString &permissionMode, const QString &model = {})
{
    QStringList arguments;
    if (!model.isEmpty())
        arguments << QStringLiteral("--model") << model;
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

// ---------------------------------------------------------------------------------------------
// Discovery

QString ClaudeSpawner::homeDir()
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
                                     bool skipPermissions, QString permissionMode, KeepReady keepReady, QString model)
{
    if (_isRunning) {
        runCallback(callbacks.onError, QString::fromLatin1(kAlreadyRunning));
        co_return;
    }
    const quint64 claim = _claim();
    // Which session comes next is decided now, by name, before a kept CLI is ended: one ending
    // writes to its own session, which -c would then take for the newest.
    if (session.kind == RunSession::Kind::recent) {
        if (const std::optional<QString> newest = newestConversation(sessionFolderFor(projectPath)))
            session = RunSession::resume(*newest);
    }
    QStringList arguments = commonArguments(skipPermissions, permissionMode, model);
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
    LiveSettings settings{std::move(projectPath), skipPermissions, std::move(permissionMode), std::move(model)};
    co_await _runStreaming(std::move(arguments), std::move(prompt), std::move(callbacks), std::move(settings),
                           std::move(session), std::move(keepReady), claim);
}

// ---------------------------------------------------------------------------------------------
// CLIs kept open between runs

struct ClaudeSpawner::Live
{
    ProcessPtr process;
    qint64 pid = 0;
    LiveSettings settings;
    LineSplitter splitter{kMaxOutputLine};
    qsizetype reportedOverlong = 0;
    std::unique_ptr<RunInput> input;
    QStringDecoder errorDecoder{QStringDecoder::Utf8};
    QString errorText;  // the end of standard error, of the whole process
    // The session the CLI named (or was started in); a kept CLI stays in it.
    QString sessionId;
    // The session file as it was when the CLI was kept: another writer changes it.
    std::optional<SessionFileMark> mark;
    // The CLI said its permission mode is no longer the one it was started in (a plan approved,
    // edits accepted): it is not kept.
    bool modeChanged = false;
    // The CLI reports its cost from the start of the process: what the turns before this one cost.
    double costBefore = 0;
    // The turn that runs: where its lines, requests and withdrawals go. Empty while it waits.
    std::function<void(QByteArrayView)> onLine;
    StreamCollector *collector = nullptr;
    PermissionRequestHandler onRequest;
    std::function<void(const QString &)> onCancelled;
    // The turn's result came and the CLI waits for the next turn, its input open.
    bool turnOver = false;
    // Something said this CLI must not take another turn (its chat's session changed meanwhile).
    bool endAfterTurn = false;
    std::unique_ptr<CliTurnSignal> signal = std::make_unique<CliTurnSignal>();
    std::unique_ptr<orva::core::Clock::Timer> idleTimer;
    std::unique_ptr<orva::core::Clock::Timer> killTimer;
    QString chat;  // while kept
    quint64 lastUse = 0;  // for the program-wide limit

    void readOutput()
    {
        splitter.feed(process->readAllStandardOutput(), [this](QByteArrayView line) { handleLine(line); });
        if (turnOver)
            Q_EMIT signal->changed();
    }
    void handleLine(QByteArrayView line)
    {
        noteModeChange(line);
        if (onLine)
            onLine(line);
        else if (!line.isEmpty())
            core::LogService::instance().debug(kClaudeTag, QStringLiteral("Output of an idle CLI ignored"));
        if (splitter.skippedLines() > reportedOverlong) {
            reportedOverlong = splitter.skippedLines();
            core::LogService::instance().warn(
                kClaudeTag, QStringLiteral("Skipped an output line longer than %1 MiB").arg(kMaxOutputLine >> 20));
        }
    }
    // A mode change comes as a system/status line naming the mode now in force.
    void noteModeChange(QByteArrayView line)
    {
        if (!line.contains("\"permissionMode\"") || !line.contains("\"status\""))
            return;
        const auto event = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
        if (!event.is_object() || event.value("type", nlohmann::json()) != "system"
            || event.value("subtype", nlohmann::json()) != "status")
            return;
        const auto mode = event.find("permissionMode");
        if (mode == event.end() || !mode->is_string())
            return;
        const QString started = !settings.permissionMode.isEmpty() ? settings.permissionMode
            : settings.skipPermissions                             ? QStringLiteral("bypassPermissions")
                                                                   : QStringLiteral("default");
        if (QString::fromStdString(mode->get<std::string>()) != started)
            modeChanged = true;
    }
    void readError()
    {
        errorText += errorDecoder.decode(process->readAllStandardError());
        keepTail(errorText);
    }
    bool isRunning() const { return process && process->state() == QProcess::Running; }
};

namespace {

// Every kept CLI of the program, least recently used first, with the runner that keeps it.
struct ReadyEntry
{
    QPointer<ClaudeSpawner> owner;
    QString chat;
    quint64 lastUse = 0;
};
std::list<ReadyEntry> &readyRoster()
{
    static std::list<ReadyEntry> roster;
    return roster;
}
quint64 g_lastUse = 0;

}  // namespace

ClaudeSpawner::~ClaudeSpawner()
{
    if (_process)
        terminateGroup(*_process, _killGrace);
    readyRoster().remove_if([this](const ReadyEntry &entry) { return !entry.owner || entry.owner == this; });
    for (const auto &[chat, live] : _ready) {
        if (live->isRunning())
            terminateGroup(*live->process, _killGrace);
    }
    for (const std::shared_ptr<Live> &live : _ending) {
        if (live->isRunning())
            terminateGroup(*live->process, _killGrace);
    }
    if (_measureProcess)
        terminateGroup(*_measureProcess, _killGrace);
}

int ClaudeSpawner::readyCountOfProgram()
{
    return int(readyRoster().size());
}

std::shared_ptr<ClaudeSpawner::Live> ClaudeSpawner::_unpark(const QString &chat)
{
    const auto found = _ready.find(chat);
    if (found == _ready.end())
        return nullptr;
    std::shared_ptr<Live> live = std::move(found->second);
    _ready.erase(found);
    readyRoster().remove_if(
        [this, &chat](const ReadyEntry &entry) { return !entry.owner || (entry.owner == this && entry.chat == chat); });
    live->idleTimer.reset();
    return live;
}

std::shared_ptr<ClaudeSpawner::Live> ClaudeSpawner::_takeReady(const QString &chat, const LiveSettings &settings,
                                                               const RunSession &session)
{
    std::shared_ptr<Live> live = chat.isEmpty() ? nullptr : _unpark(chat);
    if (!live)
        return nullptr;
    QString why;
    if (!live->isRunning())
        why = QStringLiteral("it has ended");
    else if (live->settings.projectPath != settings.projectPath
             || live->settings.skipPermissions != settings.skipPermissions
             || live->settings.permissionMode != settings.permissionMode)
        why = QStringLiteral("the run asks for other settings");
    else if (live->settings.model != settings.model && settings.model.isEmpty())
        // The CLI's own default is what a CLI started without --model has.
        why = QStringLiteral("the run asks for the default model");
    else if (session.kind == RunSession::Kind::fresh)
        why = QStringLiteral("the run starts a new session");
    else if (session.kind == RunSession::Kind::resume && session.id != live->sessionId)
        // The chat chose another session, or the user went on in another one meanwhile.
        why = QStringLiteral("the run resumes another session");
    else if (sessionFileMark(sessionFolderFor(settings.projectPath), live->sessionId) != live->mark)
        // Another process (a terminal, the bot of another chat) went on in the same session: this
        // CLI holds the conversation without those turns.
        why = QStringLiteral("its session was written by another process");
    if (why.isEmpty() && live->settings.model != settings.model) {
        // Switched between turns: the next request goes to the new model.
        if (live->input && live->input->sendSetModel(settings.model))
            live->settings.model = settings.model;
        else
            why = QStringLiteral("it could not switch models");
    }
    if (why.isEmpty())
        return live;
    _endLive(std::move(live), why);
    return nullptr;
}

void ClaudeSpawner::_park(std::shared_ptr<Live> live, const KeepReady &keepReady)
{
    endReadyFor(keepReady.chat, QStringLiteral("another CLI serves the chat"));
    live->chat = keepReady.chat;
    live->mark = sessionFileMark(sessionFolderFor(live->settings.projectPath), live->sessionId);
    live->lastUse = ++g_lastUse;
    QPointer<ClaudeSpawner> self(this);
    std::weak_ptr<Live> weak = live;
    live->idleTimer = _clock->start(keepReady.idleLimit, false, [self, weak] {
        const std::shared_ptr<Live> idle = weak.lock();
        if (!self || !idle)
            return;
        const auto kept = self->_ready.find(idle->chat);
        if (kept == self->_ready.end() || kept->second != idle)
            return;
        self->endReadyFor(idle->chat, QStringLiteral("it waited its idle time"));
        if (self->_onIdleEnd)
            runCallback(self->_onIdleEnd, idle->chat);
    });
    _ready[keepReady.chat] = live;
    readyRoster().push_back(ReadyEntry{this, keepReady.chat, live->lastUse});
    // The program keeps only so many: the least recently used goes first.
    while (int(readyRoster().size()) > kMaxReadyProcesses) {
        const ReadyEntry oldest = readyRoster().front();
        readyRoster().pop_front();
        if (oldest.owner)
            oldest.owner->endReadyFor(oldest.chat,
                                      QStringLiteral("the program keeps %1 at most").arg(kMaxReadyProcesses));
    }
}

QCoro::Task<> ClaudeSpawner::_endedExited()
{
    QPointer<ClaudeSpawner> self(this);
    while (self && !_ending.empty()) {
        const std::shared_ptr<Live> ending = _ending.front();
        if (ending->isRunning())
            co_await qCoro(ending->signal.get(), &CliTurnSignal::changed);
        // The finished handler takes it off the list; one that is gone already is taken here.
        if (self && !ending->isRunning())
            _ending.remove(ending);
    }
}

void ClaudeSpawner::endReady(const QString &chat)
{
    QStringList chats;
    for (const auto &[kept, live] : _ready) {
        if (chat.isEmpty() || kept == chat)
            chats << kept;
    }
    for (const QString &kept : std::as_const(chats))
        endReadyFor(kept, QStringLiteral("it was told to end"));
    if (_running && (chat.isEmpty() || _running->chat == chat))
        _running->endAfterTurn = true;
}

void ClaudeSpawner::endReadyFor(const QString &chat, const QString &why)
{
    if (std::shared_ptr<Live> live = _unpark(chat))
        _endLive(std::move(live), why);
}

void ClaudeSpawner::_endLive(std::shared_ptr<Live> live, const QString &why)
{
    live->idleTimer.reset();
    live->onLine = nullptr;
    core::LogService::instance().info(
        kClaudeTag, QStringLiteral("Ended the Claude process kept ready (pid %1): %2").arg(live->pid).arg(why));
    if (!live->isRunning())
        return;
    // With its input at its end, a CLI between turns exits by itself; one that lingers is killed.
    live->input->close();
    QPointer<ClaudeSpawner> self(this);
    Live *raw = live.get();
    live->killTimer = _clock->start(_killGrace, false, [self, raw] {
        if (self && raw->isRunning())
            terminateGroup(*raw->process, self->_killGrace);
    });
    _ending.push_back(std::move(live));
}

bool ClaudeSpawner::sendToRunning(const QString &prompt)
{
    if (!_running || !_input || !_input->sendFollowUp(prompt))
        return false;
    if (_running->collector)
        _running->collector->keepEarlierResults();
    return true;
}

QCoro::Task<core::Result<std::shared_ptr<ClaudeSpawner::Live>>>
ClaudeSpawner::_spawnLive(QStringList arguments, LiveSettings settings, bool forRun)
{
    using Spawned = core::Result<std::shared_ptr<Live>>;
    QPointer<ClaudeSpawner> self(this);
    const core::Result<QString> found = co_await findClaudePath();
    if (!self)
        co_return core::Error{core::ErrorKind::cancelled, QString()};
    if (!found.ok())
        co_return core::Error{found.error().kind, found.error().textForm()};
    const QString executable = *found;
    const core::Result<LaunchPlan> launch = launchPlanFor(executable);
    if (!launch.ok())
        co_return core::Error{launch.error().kind, launch.error().textForm()};
    const LaunchPlan &plan = *launch;

    // The prompt goes in on standard input, never as an argument: every local user can read a
    // process's command line, and a prompt holds the owner's words, quoted replies and paths.
    arguments << QStringLiteral("--output-format") << QStringLiteral("stream-json") << QStringLiteral("--verbose")
              << QStringLiteral("--input-format") << QStringLiteral("stream-json")
              << QStringLiteral("--permission-prompt-tool") << QStringLiteral("stdio");

    auto live = std::make_shared<Live>();
    live->settings = settings;
    live->process.reset(new QProcess);
    QProcess *const raw = live->process.get();
    raw->setProgram(plan.program);
    raw->setArguments(plan.leadingArguments + arguments);
    raw->setProcessEnvironment(_buildEnv(executable));
    raw->setWorkingDirectory(settings.projectPath);
    // Standard input stays open for the answers to the CLI's permission requests and for later
    // turns; closing it ends the CLI (see RunInput).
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
    Live *const state = live.get();
    live->input = std::make_unique<RunInput>(
        std::move(sink), [self, state](const PermissionRequest &request, PermissionResponder respond) {
            if (self && state->onRequest)
                runCallback(state->onRequest, request, std::move(respond));
            else
                respond(PermissionAnswer::deny(RunInput::kNobodyToAskMessage));
        });
    live->input->setOnRefused([](const QString &why) { core::LogService::instance().warn(kClaudeTag, why); });
    live->input->setOnCancelled([state](const QString &requestId) {
        if (state->onCancelled)
            runCallback(state->onCancelled, requestId);
    });
    // The handlers hold the process's state while they work: the turn they wake may end and let
    // go of it.
    std::weak_ptr<Live> weak = live;
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [weak] {
        if (const std::shared_ptr<Live> held = weak.lock())
            held->readOutput();
    });
    QObject::connect(raw, &QProcess::readyReadStandardError, raw, [weak] {
        if (const std::shared_ptr<Live> held = weak.lock())
            held->readError();
    });
    // A kept CLI that ends while it waits is simply gone; a turn's end is its run's business.
    QObject::connect(raw, &QProcess::finished, raw, [self, weak] {
        const std::shared_ptr<Live> ended = weak.lock();
        if (!ended)
            return;
        Q_EMIT ended->signal->changed();
        if (!self)
            return;
        self->_ending.remove(ended);
        if (const auto kept = self->_ready.find(ended->chat); kept != self->_ready.end() && kept->second == ended) {
            core::LogService::instance().info(
                kClaudeTag,
                QStringLiteral("The Claude process kept ready (pid %1) ended (exit code %2)")
                    .arg(ended->pid)
                    .arg(exitCodeOf(*ended->process)));
            self->_unpark(ended->chat);
        }
    });

    startInOwnGroup(*raw);
    if (forRun)
        _process = raw;  // kill() ends a run that is still starting
    const bool started = co_await startProcess(raw);
    if (!started)
        co_return Spawned(core::Error{core::ErrorKind::launch, raw->errorString()});
    live->pid = raw->processId();
    co_return Spawned(std::move(live));
}

QCoro::Task<> ClaudeSpawner::prepareReady(QString projectPath, bool skipPermissions, KeepReady keepReady)
{
    if (keepReady.chat.isEmpty() || keepReady.idleLimit.count() <= 0 || _ready.count(keepReady.chat))
        co_return;
    QPointer<ClaudeSpawner> self(this);
    QStringList arguments = commonArguments(skipPermissions, {});
    // The conversation it will carry on is named now; a newer one later makes this CLI wrong.
    const QString folder = sessionFolderFor(projectPath);
    const std::optional<QString> newest = newestConversation(folder);
    if (newest)
        arguments << QStringLiteral("--resume=") + *newest;
    else
        arguments << QStringLiteral("-c");
    arguments << QStringLiteral("-p");
    LiveSettings settings{projectPath, skipPermissions, {}, {}};
    core::Result<std::shared_ptr<Live>> spawned = co_await _spawnLive(std::move(arguments), std::move(settings), false);
    if (!self)
        co_return;
    if (!spawned.ok()) {
        core::LogService::instance().warn(kClaudeTag,
                                          QStringLiteral("Claude not started ahead: %1").arg(spawned.error().message));
        co_return;
    }
    std::shared_ptr<Live> live = std::move(*spawned);
    live->sessionId = newest.value_or(QString());
    live->costBefore = newest ? lastSessionCost(folder, *newest) : 0;
    if (_ready.count(keepReady.chat)) {  // a run of the chat kept its own meanwhile
        _endLive(std::move(live), QStringLiteral("the chat has one already"));
        co_return;
    }
    core::LogService::instance().info(
        kClaudeTag, QStringLiteral("Claude started ahead for the next message (pid %1)").arg(live->pid));
    _park(std::move(live), keepReady);
}

QCoro::Task<> ClaudeSpawner::_runStreaming(QStringList arguments, QString prompt, RunCallbacks callbacks,
                                           LiveSettings settings, RunSession session, KeepReady keepReady,
                                           quint64 claim)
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
    const bool keep = !keepReady.chat.isEmpty() && keepReady.idleLimit.count() > 0;
    std::shared_ptr<Live> live = _takeReady(keepReady.chat, settings, session);
    if (!live) {
        // A CLI just ended still writes to its session as it exits: the new one starts after.
        co_await _endedExited();
        if (!self)
            co_return;
        core::Result<std::shared_ptr<Live>> spawned = co_await _spawnLive(std::move(arguments), settings, true);
        if (!self)
            co_return;
        if (!spawned.ok()) {
            failBeforeRunning(spawned.error().message);
            co_return;
        }
        live = std::move(*spawned);
        // The CLI reports the session's running cost, restored from the session's last
        // cost-state line: the run's own cost is what it adds to that.
        if (session.kind == RunSession::Kind::resume) {
            live->sessionId = session.id;
            live->costBefore = lastSessionCost(sessionFolderFor(settings.projectPath), session.id);
        }
    }
    QProcess *const raw = live->process.get();
    _process = raw;
    _running = live;
    _input = live->input.get();

    // The turn: its lines, requests and withdrawals go to this run until its result.
    StreamCollector collector([self, onProgress = callbacks.onProgress](const QString &line) {
        if (self)
            runCallback(onProgress, line);
    });
    collector.setOnSkipped([](const QString &why) { core::LogService::instance().warn(kClaudeTag, why); });
    RunInput &input = *live->input;
    live->onLine = [&input, &collector](QByteArrayView line) {
        // A permission request is no stream event; a result line may also end the turn.
        if (!input.handleLine(line))
            collector.handleLine(line);
    };
    live->collector = &collector;
    live->onRequest = callbacks.onPermissionRequest;
    live->onCancelled = callbacks.onPermissionCancelled;
    live->turnOver = false;
    live->endAfterTurn = false;
    Live *const state = live.get();
    input.setOnTurnEnded(keep ? std::function<void()>([state] { state->turnOver = true; }) : std::function<void()>());
    const auto detachTurn = qScopeGuard([self, state] {
        state->onLine = nullptr;
        state->collector = nullptr;
        state->onRequest = nullptr;
        state->onCancelled = nullptr;
        if (self && self->_running.get() == state) {
            self->_running.reset();
            self->_input = nullptr;
        }
    });
    input.sendPrompt(prompt);

    while (!state->turnOver && raw->state() != QProcess::NotRunning)
        co_await qCoro(state->signal.get(), &CliTurnSignal::changed);
    if (!self)
        co_return;

    // The turn ended at its result and the CLI waits: it is kept for the chat unless the turn
    // failed, was stopped, or something said it must end.
    const bool stopped = self->_killedClaim == claim;
    if (state->turnOver && raw->state() == QProcess::Running) {
        if (keep && !collector.resultIsError() && !stopped && !state->endAfterTurn && !state->modeChanged) {
            std::optional<RunUsage> usage = collector.usage();
            if (usage) {
                const double total = usage->costUsd;
                usage->costUsd = std::max(0.0, total - state->costBefore);
                state->costBefore = total;
            }
            if (!collector.sessionId().isEmpty())
                state->sessionId = collector.sessionId();
            state->errorText.clear();
            self->_release(claim);
            self->_park(live, keepReady);
            const QString answer = collector.answer();
            if (usage)
                runCallback(callbacks.onUsage, *usage);
            if (!self)
                co_return;
            if (!answer.trimmed().isEmpty())
                runCallback(callbacks.onOutput, answer);
            if (self)
                runCallback(callbacks.onExit, 0);
            co_return;
        }
        // Not kept: the CLI ends as a run's CLI always did, its input closed.
        input.setOnTurnEnded({});
        input.close();
    }
    co_await waitForEnd(raw);
    state->readOutput();
    state->splitter.finish([state](QByteArrayView line) { state->handleLine(line); });
    state->handleLine(QByteArrayView());  // reports an over-long last line; an empty line is ignored
    state->readError();
    const int exitCode = exitCodeOf(*raw);
    const QString errorText = state->errorText;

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
    if (std::optional<RunUsage> usage = collector.usage()) {
        usage->costUsd = std::max(0.0, usage->costUsd - state->costBefore);
        runCallback(callbacks.onUsage, *usage);
    }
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
