#pragma once

#include "claude/claude_error.h"
#include "claude/cli_search.h"
#include "claude/permission_prompts.h"
#include "claude/stream_events.h"
#include "core/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>

class QProcess;

namespace orva::claude {

// The session a run carries on: the most recent one of the project (`-c`), a given one
// (`--resume=<id>`), or a fresh one.
struct RunSession
{
    enum class Kind { recent, resume, fresh };
    Kind kind = Kind::recent;
    QString id;  // of the session to resume

    static RunSession recent() { return {}; }
    static RunSession resume(QString id) { return {Kind::resume, std::move(id)}; }
    static RunSession fresh() { return {Kind::fresh, {}}; }
};

// Where a run's CLI may stay open after the run's answer, waiting for the next prompt of the same
// chat: the chat (and topic) it serves and how long it may wait idle. An empty chat or a zero
// time ends the CLI with its run.
struct KeepReady
{
    QString chat;
    std::chrono::milliseconds idleLimit{0};
};

// Tells a run's coroutine that its CLI ended its turn or its process ended.
class CliTurnSignal final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void changed();
};

// Windows differs in how the CLI is found, started, stopped and where it keeps its sessions.
#ifdef Q_OS_WIN
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// One listed session of a project, newest first in listSessions().
struct SessionSummary
{
    QString firstPrompt;
    QString id;
    QDateTime modified;  // local time
    qint64 sizeBytes = 0;
};

// Outcome of stubCurrentSession().
struct StubResult
{
    qint64 bytesAfter = 0;
    qint64 bytesBefore = 0;
    QString sessionId;
    int stubbed = 0;  // lines in which something was replaced
};

// Outcome of measureContextSize(). The CLI puts part of the prompt in input_tokens, so the
// context in use is inputTokens + cacheCreation + cacheRead.
struct ContextMeasurement
{
    qint64 cacheCreation = 0;
    qint64 cacheRead = 0;
    qint64 contextTokens = 0;
    qint64 inputTokens = 0;
    // The model's context window as the CLI reports it (modelUsage.<model>.contextWindow), the
    // largest when it names several models; none when it names none.
    std::optional<qint64> contextWindow;
};

// Callbacks of one run. Contract:
//  - a refused request (runner busy) gets only onError("Claude is already running"), no onExit;
//  - otherwise onProgress zero or more times while the CLI runs, in event order;
//  - then at most one of onOutput / onError, then exactly one onExit (the exit code, or -1 when the
//    run failed before or while starting the process).
// onCrash(exitCode), when set, comes right before the output/error callback of a run whose CLI
// died by a signal or failed without its closing result event (not for a run ended by kill()).
// onUsage, when set, comes right before the output/error callback of a run whose result lines
// reported usage or cost, with their figures.
// onPermissionRequest gets each tool the CLI asks permission for (in prompt mode every tool that
// needs permission; with skipped permissions only the questions it puts to the user), with a
// responder that answers it; the CLI waits until it is called. Without it every such request is
// denied at once. onPermissionCancelled gets the id of a request the CLI withdrew.
// Every callback is optional (an empty std::function is skipped). Callbacks run on the event thread
// and are not awaited. If the runner is destroyed during a run, its process is terminated and no
// further callback of that run is made.
struct RunCallbacks
{
    std::function<void(const QString &)> onError;
    std::function<void(int)> onExit;
    std::function<void(const QString &)> onOutput;
    std::function<void(const QString &)> onProgress;
    std::function<void(int)> onCrash;
    std::function<void(const RunUsage &)> onUsage;
    PermissionRequestHandler onPermissionRequest;
    std::function<void(const QString &)> onPermissionCancelled;
};

// The Claude Code CLI runner of one project: finds the executable, runs it with streamed JSON
// output, and works on the CLI's session files. At most one CLI run at a time (isRunning()).
class ClaudeSpawner final : public QObject
{
    Q_OBJECT

public:
    explicit ClaudeSpawner(QObject *parent = nullptr) : ClaudeSpawner(systemSearchProbes(), nullptr, parent) { }
    // Searches with the given probes instead of the real file system and environment. The clock
    // times a context measurement.
    explicit ClaudeSpawner(SearchProbes probes, std::shared_ptr<orva::core::Clock> clock = orva::core::Clock::system(),
                           QObject *parent = nullptr);
    ~ClaudeSpawner() override;

    // --- discovery ---
    // Yields the executable path, cached after the first success, or the not-found error.
    QCoro::Task<core::Result<QString>> findClaudePath();
    // $HOME, else $USERPROFILE, else "".
    static QString homeDir();

    // --- runs ---
    // Every run hands the prompt to the CLI on standard input as a stream-JSON user turn, never
    // on the command line, answers the CLI's requests on it (`--permission-prompt-tool stdio`),
    // and closes it after a result once no background subagent is left, so that the CLI ends
    // (after a subagent's follow-up turn, whose result then becomes the answer). With
    // skipPermissions the CLI acts without asking and asks only its questions to the user;
    // without it the CLI asks this runner for every tool that needs permission
    // (onPermissionRequest). A permission mode ("plan") starts the CLI in that mode, asking.
    //
    // A run of the recent session is given its session by name: the project's newest conversation
    // (newestConversation), decided before any kept CLI is ended, started with --resume=<id>; -c
    // only where the project has no conversation yet. A model, when named, is passed as --model.
    //
    // With keepReady, the run ends at its turn's result: the CLI stays open for the chat, and the
    // chat's next run with the same project, permission settings and session is written to it as
    // its next turn instead of starting a new CLI; a run naming another model switches it first
    // (set_model), one asking for the default model starts a new CLI. A CLI whose permission mode changed during
    // its turn (a plan approved, edits accepted) is not kept. A kept CLI is ended (input closed,
    // the process group killed after killGrace if it lingers) when it waits longer than its idle
    // limit, when a run of its chat asks for other settings or another session, when its session
    // file was written since it was kept (another process went on in it), by endReady(), by the
    // program-wide limit of kMaxReadyProcesses (the least recently used goes), and with the runner.
    // A run that ends one waits for its exit (its last write to its session) before it starts.
    QCoro::Task<> execute(RunCallbacks callbacks, QString projectPath, QString prompt, RunSession session,
                          bool skipPermissions, QString permissionMode = {}, KeepReady keepReady = {},
                          QString model = {});
    static constexpr int kMaxReadyProcesses = 3;
    // Ends the CLIs kept open for the chat (every chat's when empty); one that runs a turn for it
    // ends after that turn.
    void endReady(const QString &chat = {});
    // CLIs kept open by this runner, waiting for a turn.
    int readyCount() const { return int(_ready.size()); }
    // CLIs kept open by every runner of the program.
    static int readyCountOfProgram();
    // Starts a CLI (resuming the project's newest conversation, or -c without one) that waits for the
    // chat's next run, so that run skips the CLI's start-up; kept as a run's CLI is kept. Does
    // nothing when the chat has one already or keepReady keeps nothing.
    QCoro::Task<> prepareReady(QString projectPath, bool skipPermissions, KeepReady keepReady);
    // Told the chat of every kept CLI that ended because it waited its idle time.
    void setOnIdleEnd(std::function<void(const QString &)> onIdleEnd) { _onIdleEnd = std::move(onIdleEnd); }
    // Writes a prompt into the turn that runs now, as the user's next line (the CLI folds it into
    // the turn, or runs it right after as part of the same run). False when no run takes input.
    bool sendToRunning(const QString &prompt);
    // Ends the current run, if its process has started, and releases the runner at once: SIGTERM
    // to the CLI's whole process group (the tools it started too), SIGKILL after killGrace to
    // whatever is left. The killed run still delivers what had arrived (onOutput) and its onExit.
    // Also ends a context measurement.
    void kill();
    static constexpr std::chrono::milliseconds kKillGrace{5'000};
    // Stops the current run's turn the CLI's way: the interrupt request, after which the CLI
    // ends the turn with a result and, its input closed, exits. When it has not ended within the
    // limit (or the run has no open input), kill() ends it. True when the CLI ended by itself.
    QCoro::Task<bool> interrupt(std::chrono::milliseconds limit = kInterruptLimit);
    static constexpr std::chrono::milliseconds kInterruptLimit{5'000};
    void setKillGrace(std::chrono::milliseconds grace) { _killGrace = grace; }
    // The clock of the measurement's time limit, for the runner of a bot that has its own.
    void setClock(std::shared_ptr<orva::core::Clock> clock) { _clock = orva::core::Clock::orSystem(std::move(clock)); }
    bool isRunning() const { return _isRunning; }

    // --- session files ---
    // Newest first; never fails (unreadable entries are left out).
    QCoro::Task<QList<SessionSummary>> listSessions(QString projectPath);
    // Replaces embedded images and long base64 data in the newest session; none when there is no
    // session file. An error (kind file) when reading, copying or writing fails, or when the
    // session changed meanwhile; an error (kind busy) when the runner is busy.
    QCoro::Task<core::Result<std::optional<StubResult>>> stubCurrentSession(QString projectPath);
    // Asks the CLI for its usage in the current session; none on any failure (also when busy).
    QCoro::Task<std::optional<ContextMeasurement>> measureContextSize(QString projectPath);

    // The folder where the CLI keeps projectPath's sessions.
    static QString sessionFolderFor(const QString &projectPath);

    // The environment of every CLI process: the inherited one with the executable's folder put in
    // front of PATH and FORCE_COLOR=0.
    static QProcessEnvironment _buildEnv(const QString &executablePath);

private:
    // One CLI process with stream-JSON input, across its turns (claude_spawner.cpp).
    struct Live;
    // What a CLI was started with; a kept CLI takes only runs that ask for the same.
    struct LiveSettings
    {
        QString projectPath;
        bool skipPermissions = false;
        QString permissionMode;
        QString model;
        bool operator==(const LiveSettings &) const = default;
    };
    // Returns once every CLI ended so far has exited: its last write to its session is done.
    QCoro::Task<> _endedExited();

    QCoro::Task<std::optional<QString>> _findClaudePathWindows();
    // arguments: the options before "--output-format".
    QCoro::Task<> _runStreaming(QStringList arguments, QString prompt, RunCallbacks callbacks, LiveSettings settings,
                                RunSession session, KeepReady keepReady, quint64 claim);
    quint64 _claim();
    void _release(quint64 claim);
    // Starts a CLI with stream-JSON input; forRun: the runner's current run is starting it.
    // arguments: the options before "--output-format".
    QCoro::Task<core::Result<std::shared_ptr<Live>>> _spawnLive(QStringList arguments, LiveSettings settings,
                                                                bool forRun);
    // The chat's kept CLI when it may take a run with these settings and session; any other kept
    // CLI of the chat is ended.
    std::shared_ptr<Live> _takeReady(const QString &chat, const LiveSettings &settings, const RunSession &session);
    // Keeps the CLI for its chat after its turn.
    void _park(std::shared_ptr<Live> live, const KeepReady &keepReady);
    // Ends a CLI that waits for no turn: input closed, the group killed after the grace.
    void _endLive(std::shared_ptr<Live> live, const QString &why);
    // Takes the chat's kept CLI out of the runner and the program's roster, its idle time
    // stopped; none when the chat has none.
    std::shared_ptr<Live> _unpark(const QString &chat);
    // Ends the CLI kept for the chat, if any (the program-wide limit asks for this).
    void endReadyFor(const QString &chat, const QString &why);

    SearchProbes _probes;
    QPointer<QProcess> _process;
    RunInput *_input = nullptr;  // the standard input of _process's run
    std::shared_ptr<Live> _running;  // the CLI of the turn that runs
    std::map<QString, std::shared_ptr<Live>> _ready;  // kept CLIs by chat
    std::list<std::shared_ptr<Live>> _ending;  // ended, their process not yet gone
    std::function<void(const QString &)> _onIdleEnd;
    QPointer<QProcess> _measureProcess;
    bool _isRunning = false;
    quint64 _claimId = 0;
    quint64 _killedClaim = 0;  // the run that kill() ended
    std::chrono::milliseconds _killGrace = kKillGrace;
    std::shared_ptr<orva::core::Clock> _clock;
    std::optional<QString> _claudePath;
};

}  // namespace orva::claude
