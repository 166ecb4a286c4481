// orva-soak: runs the real `orva-tesk --headless` for a while against the fake Bot API and the
// fake claude, with two projects, a message from the allowed user every few seconds and one
// fault after another, then checks that nothing was lost:
//  - every update from the allowed user got exactly one outcome: one run in its project with
//    the whole answer in order, or a refusal (failed download, full queue), or an error text; a
//    message sent while another runs is queued and runs later, in the order sent, and never gets
//    "Claude is already running" (not after an outage either, when Telegram hands over many at once);
//  - no update ran twice (the fake claude's record);
//  - no file changed outside the download folders, the settings folder and the log folder (and
//    the CLI's session files);
//  - memory and open file handles grew by less than 10 % from the first to the last quarter.
// It prints the figures and exits 1 naming every violation.
//
//   orva-soak --minutes 3 [--long-outage-seconds S] [--no-mount] [--keep]
// ORVA_TESK_BINARY names the program, ORVA_FAKE_CLAUDE the fake claude.
#include "fake_bot_api.h"
#include "fake_claude.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

using orva::test::FakeBotApi;
using orva::test::FakeClaude;
using orva::test::FakeClaudeScript;

namespace {

constexpr qint64 kUser = 42;
// A tool result of this size is larger than any line the runner keeps.
constexpr qint64 kHugeLineBytes = qint64(300) << 20;
// The download folder of the second project is a tmpfs of this size (or, without mounting, the
// program may not write files larger than kFileSizeLimit).
constexpr int kTmpfsKiB = 256;
constexpr qint64 kFileSizeLimit = qint64(8) << 20;

// Ctrl+C or a kill: the soak still stops the program and removes its tmpfs.
volatile std::sig_atomic_t g_stopRequested = 0;

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

QString marker(int id)
{
    return QStringLiteral("msg-%1").arg(id);
}

// The id of the message a prompt or a chat text belongs to, or 0.
int markerOf(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("msg-(\\d+)(?!\\d)"));
    const auto match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

struct Bot
{
    QString name;
    QString token;
    QString project;
};

// Messages sent at once when the network is back after the long outage.
constexpr int kBurstAfterOutage = 10;

enum class Kind { normal, stderrFlood, hugeLine, crash, hang, slow, document, documentTooBig, command };

struct Update
{
    int id = 0;
    int bot = 0;
    Kind kind = Kind::normal;
    QString text;
    QString answer;  // what a complete run answers
};

struct Sample
{
    double at = 0;
    qint64 rssKiB = 0;
    int handles = 0;
    int sockets = 0;  // of the handles
    QStringList others;  // what the handles other than sockets point at
};

struct FileState
{
    qint64 size = 0;
    QByteArray hash;
};

using Snapshot = QMap<QString, FileState>;

Snapshot snapshot(const QString &root)
{
    Snapshot files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        FileState state;
        state.size = it.fileInfo().size();
        if (state.size < (qint64(4) << 20) && file.open(QIODevice::ReadOnly))
            state.hash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
        files.insert(QDir(root).relativeFilePath(path), state);
    }
    return files;
}

qint64 median(QList<qint64> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

class Soak final : public QObject
{
public:
    struct Options
    {
        double minutes = 3;
        int longOutageSeconds = 0;  // 0: 120 s from 10 minutes on, 20 s below
        bool mount = true;
        bool keep = false;
    };

    explicit Soak(Options options) : _options(options)
    {
        if (_options.longOutageSeconds <= 0)
            _options.longOutageSeconds = _options.minutes >= 10 ? 120 : 20;
    }

    int run();

private:
    // --- set-up and the program ---
    bool _prepare();
    void _startHeadless();
    void _onHeadlessFinished(int exitCode, QProcess::ExitStatus status);
    void _sample();

    // --- the run ---
    void _tick();
    void _sendMessage(int bot, Kind kind);
    void _sendCommand(int bot, const QString &command);
    void _startFault(int index);
    void _whenRunStarts(int id, int fault, std::function<void()> then);
    bool _hasRun(int id) const;
    void _terminateHeadless();
    // Ends the soak: the program is asked to exit, then the event loop quits.
    void _stop();
    bool _isQuiet() const;
    void _interrupt(const QString &why);

    // --- the checks ---
    void _check();
    void _checkBot(int bot);
    void _violation(const QString &text)
    {
        _violations << text;
        say(QStringLiteral("VIOLATION: ") + text);
    }

    double _now() const { return double(_clock.elapsed()) / 1000.0; }

    Options _options;
    orva::test::TempHome _home;
    FakeBotApi _api;
    FakeClaude _claude;
    QList<Bot> _bots;
    QString _settingsPath;
    QString _mountPoint;
    bool _mounted = false;
    Snapshot _before;

    QProcess *_headless = nullptr;
    int _starts = 0;
    int _unexpectedEnds = 0;
    bool _expectingExit = false;
    std::function<void()> _afterExit;
    QList<int> _exitCodes;
    QList<Sample> _samples;

    QElapsedTimer _clock;
    QTimer _ticker;
    double _sendUntil = 0;
    double _nextMessageAt = 0;
    double _nextFaultAt = 0;
    double _faultGap = 0;
    int _nextFault = 0;
    int _nextBot = 0;
    int _lastId = 0;
    bool _networkDown = false;
    QList<Update> _updates;
    QStringList _faultsDone;
    QStringList _violations;
    struct WaitingRun
    {
        int id = 0;
        int fault = 0;
        double deadline = 0;
        std::function<void()> then;
    };
    QList<WaitingRun> _waitingForRuns;
    QMap<int, int> _faultAttempts;
    QList<std::pair<double, std::function<void()>>> _later;
    enum class Phase { sending, draining, stopping, done } _phase = Phase::sending;
    double _drainStarted = 0;
    int _quietSince = 0;
    int _callsSeen = 0;
    double _lastCallAt = 0;
};

const QStringList kFaults = {
    QStringLiteral("network gone 5 s"),          QStringLiteral("getUpdates 502 x3"),
    QStringLiteral("CLI dies by SIGSEGV (139)"), QStringLiteral("429 retry_after 5"),
    QStringLiteral("10 KB on stderr"),           QStringLiteral("409 conflict"),
    QStringLiteral("hung CLI, /cancel"),         QStringLiteral("300 MB output line"),
    QStringLiteral("download folder full"),      QStringLiteral("SIGTERM during a run"),
    QStringLiteral("network gone long"),
};

bool Soak::_prepare()
{
    if (!_home.isValid() || !_claude.isValid()) {
        say(QStringLiteral("Cannot prepare the temporary home or the fake claude"));
        return false;
    }
    _claude.putOnPath();
    const QString binary = qEnvironmentVariable("ORVA_TESK_BINARY");
    if (binary.isEmpty() || !QFileInfo(binary).isExecutable()) {
        say(QStringLiteral("ORVA_TESK_BINARY must name the orva-tesk program"));
        return false;
    }
    _bots = {{QStringLiteral("alpha"), QStringLiteral("7101:soak-alpha-token"), _home.filePath("projects/alpha")},
             {QStringLiteral("beta"), QStringLiteral("7202:soak-beta-token"), _home.filePath("projects/beta")}};
    QStringList projects;
    for (const Bot &bot : _bots) {
        _api.addBot(bot.token, bot.name + QStringLiteral("_bot"));
        orva::test::writeFile(bot.project + QStringLiteral("/README.md"), "# " + bot.name.toUtf8() + "\n");
        orva::test::writeFile(bot.project + QStringLiteral("/src/main.c"), "int main(void) { return 0; }\n");
        projects << QStringLiteral(R"({"name":"%1","path":"%2","telegramBotToken":"%3","telegramUserId":"%4"})")
                        .arg(bot.name, bot.project, bot.token)
                        .arg(kUser);
    }
    _settingsPath = _home.filePath(".local/share/orva-tesk/settings.prod.json");
    orva::test::writeFile(_settingsPath, QStringLiteral(R"({"projects":[%1]})").arg(projects.join(u',')).toUtf8());

    // The second project's download folder fills up: a small tmpfs when mounting works, else a
    // file-size limit on the program.
    _mountPoint = _bots[1].project + QStringLiteral("/.telegram-images");
    QDir().mkpath(_mountPoint);
    if (_options.mount) {
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=%1k,mode=0700").arg(kTmpfsKiB), QStringLiteral("tmpfs"), _mountPoint});
        _mounted = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    }
    say(_mounted ? QStringLiteral("download folder of beta: a %1 KiB tmpfs").arg(kTmpfsKiB)
                 : QStringLiteral("download folder of beta: no tmpfs, the program may write files up to %1 MiB")
                       .arg(kFileSizeLimit >> 20));

    // Telegram's flood control on the real clock: the program paces itself below it.
    _api.limitRates(orva::test::TelegramLimits{}, [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    });

    FakeClaudeScript fallback;
    fallback.init().text(QStringLiteral("{prompt} reading")).result(QStringLiteral("{prompt} answered"));
    _claude.setStream(fallback);
    _before = snapshot(_home.path());
    return true;
}

void Soak::_startHeadless()
{
    ++_starts;
    _headless = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVA_TESK_TELEGRAM_API"), _api.baseUrl());
    env.insert(QStringLiteral("ORVA_TESK_KEYCHAIN"), QStringLiteral("off"));
    const QString runtime = _claude.scratchPath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    _headless->setProcessEnvironment(env);
    _headless->setStandardOutputFile(_claude.scratchPath(QStringLiteral("headless-%1.out").arg(_starts)));
    _headless->setStandardErrorFile(_claude.scratchPath(QStringLiteral("headless-%1.err").arg(_starts)));
    if (!_mounted) {
        _headless->setChildProcessModifier([] {
            const rlimit limit{rlim_t(kFileSizeLimit), rlim_t(kFileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    QProcess *process = _headless;
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (process == _headless)
            _onHeadlessFinished(exitCode, status);
    });
    _headless->start(qEnvironmentVariable("ORVA_TESK_BINARY"), {QStringLiteral("--headless")});
    say(QStringLiteral("[%1 s] headless started (start %2, pid %3)")
            .arg(_now(), 0, 'f', 1)
            .arg(_starts)
            .arg(_headless->processId()));
}

void Soak::_onHeadlessFinished(int exitCode, QProcess::ExitStatus status)
{
    const QString how = status == QProcess::CrashExit ? QStringLiteral("killed by signal %1").arg(exitCode)
                                                      : QStringLiteral("exit %1").arg(exitCode);
    say(QStringLiteral("[%1 s] headless ended: %2").arg(_now(), 0, 'f', 1).arg(how));
    if (!_expectingExit || status != QProcess::NormalExit || exitCode != 0) {
        QFile err(_claude.scratchPath(QStringLiteral("headless-%1.err").arg(_starts)));
        err.open(QIODevice::ReadOnly);
        _violation(QStringLiteral("headless run %1 ended %2%3: %4")
                       .arg(_starts)
                       .arg(how, _expectingExit ? QString() : QStringLiteral(" on its own"),
                            QString::fromUtf8(err.readAll().right(600)).trimmed()));
    }
    _headless->deleteLater();
    _headless = nullptr;
    const bool expected = _expectingExit;
    _expectingExit = false;
    if (auto then = std::exchange(_afterExit, nullptr))
        then();
    else if (!expected && _phase == Phase::sending && ++_unexpectedEnds < 3)
        _startHeadless();  // go on with a new one, as a service manager would
    else if (!expected)
        _interrupt(QStringLiteral("the program keeps ending on its own"));
}

void Soak::_sample()
{
    if (!_headless || _headless->state() != QProcess::Running)
        return;
    const QString proc = QStringLiteral("/proc/%1").arg(_headless->processId());
    QFile status(proc + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    Sample sample;
    sample.at = _now();
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            sample.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // symLinkTarget() makes "socket:[…]" and "pipe:[…]" look like files of the folder.
    const auto targetName = [](const QString &link) {
        const QString target = QFile::symLinkTarget(link);
        const QString name = QFileInfo(target).fileName();
        return name.contains(QLatin1Char(':')) ? name : target;
    };
    // The program's pipes to the CLIs it runs or keeps open, and one process handle (pidfd) per
    // CLI, come and go with those CLIs: they are counted apart from what a leak would hold.
    QSet<QString> childPipes;
    int children = 0;
    for (const QString &task : QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile list(proc + QStringLiteral("/task/%1/children").arg(task));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &child : list.readAll().split(' ')) {
            if (child.trimmed().isEmpty())
                continue;
            ++children;
            for (const char *fd : {"0", "1", "2"})
                childPipes.insert(targetName(QStringLiteral("/proc/%1/fd/%2")
                                                 .arg(QString::fromLatin1(child.trimmed()), QString::fromLatin1(fd))));
        }
    }
    const QDir fds(proc + QStringLiteral("/fd"));
    int childHandlesLeft = children;
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        ++sample.handles;
        const QString name = targetName(fds.filePath(fd));
        if (name.startsWith(QStringLiteral("socket:")))
            ++sample.sockets;
        else if (name.startsWith(QStringLiteral("pipe:")) && childPipes.contains(name))
            continue;
        else if (name == u"anon_inode:[pidfd]" && childHandlesLeft > 0)
            --childHandlesLeft;
        else
            sample.others << name;
    }
    if (sample.rssKiB > 0)
        _samples << sample;
}

// ---- the run ------------------------------------------------------------------------------

void Soak::_sendMessage(int botIndex, Kind kind)
{
    const Bot &bot = _bots[botIndex];
    Update update;
    update.id = ++_lastId;
    update.bot = botIndex;
    update.kind = kind;
    const QString m = marker(update.id);
    if (kind == Kind::document || kind == Kind::documentTooBig) {
        update.text = m + QStringLiteral(" read the attached file");
        const qint64 size =
            kind == Kind::documentTooBig ? (_mounted ? kTmpfsKiB * 2048 : kFileSizeLimit + (1 << 20)) : 2048;
        _api.pushDocument(bot.token, kUser, kUser, m + QStringLiteral(".txt"), QByteArray(size, 'd'), update.text);
        _updates << update;
        return;
    }
    update.text = m + QStringLiteral(" please look at the build");
    QStringList lines;
    const int count = update.id % 4 == 0 ? 90 : 3;  // every fourth answer needs two messages
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("%1 line %2: the build passes and the tests are green.").arg(m).arg(i);
    update.answer = lines.join(u'\n');

    FakeClaudeScript script;
    script.init().text(m + QStringLiteral(" working"));
    switch (kind) {
    case Kind::stderrFlood: {
        QString noise;
        for (int i = 0; noise.size() < 10 * 1024; ++i)
            noise += QStringLiteral("(node:4242) Warning: %1 something noisy happened, number %2\n").arg(m).arg(i);
        script.stderrText(noise).result(update.answer);
        break;
    }
    case Kind::hugeLine:
        script
            .longLine(
                QStringLiteral(
                    R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01","type":"tool_result","content":")"),
                kHugeLineBytes, QStringLiteral(R"("}]}})"))
            .result(update.answer);
        break;
    case Kind::crash:
        script.toolUse(QStringLiteral("Bash"), {{"command", "make test"}}).sleep(300).dieBySignal(SIGSEGV);
        break;
    case Kind::hang:
        script.hang();
        break;
    case Kind::slow:
        script.sleep(8000).result(update.answer);
        break;
    default:
        script.sleep(200 + (update.id % 5) * 200).result(update.answer);
        break;
    }
    _claude.setForPrompt(update.text, script);
    _api.pushText(bot.token, kUser, kUser, update.text);
    _updates << update;
}

void Soak::_sendCommand(int botIndex, const QString &command)
{
    Update update;
    update.id = ++_lastId;
    update.bot = botIndex;
    update.kind = Kind::command;
    update.text = command;
    _api.pushText(_bots[botIndex].token, kUser, kUser, command);
    _updates << update;
}

bool Soak::_hasRun(int id) const
{
    // A run is a turn of a CLI: the first of one it started, or a later one of a CLI kept open.
    const QList<orva::test::FakeClaudeTurn> turns = _claude.turns();
    return std::any_of(turns.cbegin(), turns.cend(),
                       [id](const orva::test::FakeClaudeTurn &turn) { return markerOf(turn.prompt) == id; });
}

void Soak::_whenRunStarts(int id, int fault, std::function<void()> then)
{
    _waitingForRuns.append({id, fault, _now() + 25, std::move(then)});
}

void Soak::_stop()
{
    _phase = Phase::stopping;
    _afterExit = [this] {
        _phase = Phase::done;
        QCoreApplication::quit();
    };
    if (_headless)
        _terminateHeadless();
    else
        QTimer::singleShot(0, this, [this] { std::exchange(_afterExit, nullptr)(); });
}

void Soak::_terminateHeadless()
{
    if (!_headless)
        return;
    _expectingExit = true;
    ::kill(pid_t(_headless->processId()), SIGTERM);
}

void Soak::_startFault(int index)
{
    const QString name = kFaults.at(index);
    say(QStringLiteral("[%1 s] fault: %2").arg(_now(), 0, 'f', 1).arg(name));
    _faultsDone << name;
    const Bot &alpha = _bots[0];
    const Bot &beta = _bots[1];
    switch (index) {
    case 0:
    case 10: {
        const int seconds = index == 0 ? 5 : _options.longOutageSeconds;
        _networkDown = true;
        _api.shutDown();
        _later.append(
            {_now() + seconds, [this, index] {
                 _networkDown = false;
                 if (!_api.restore())
                     _violation(QStringLiteral("the fake Bot API could not listen again on its port"));
                 say(QStringLiteral("[%1 s] network back").arg(_now(), 0, 'f', 1));
                 // After the long outage a burst, as a forwarded batch brings: the first
                 // bot's chat then has to keep to Telegram's pace with a full queue. Only in
                 // runs of 10 minutes and more: in a short one the paced burst still runs in
                 // the last quarter, whose open handles would then count its pipes.
                 if (index == 10 && _options.minutes >= 10) {
                     for (int i = 0; i < kBurstAfterOutage; ++i)
                         _sendMessage(0, Kind::normal);
                     say(QStringLiteral("[%1 s] a burst of %2 messages").arg(_now(), 0, 'f', 1).arg(kBurstAfterOutage));
                 }
             }});
        break;
    }
    case 1:
        // What a proxy in front of Telegram answers: an HTML page, not JSON.
        _api.injectFault(QStringLiteral("getUpdates"),
                         orva::test::Fault::raw("<html><head><title>502 Bad Gateway</title></head><body>"
                                                "<center><h1>502 Bad Gateway</h1></center></body></html>",
                                                502, 3),
                         alpha.token);
        break;
    case 2:
        _sendMessage(1, Kind::crash);
        break;
    case 3:
        _api.injectFault(QStringLiteral("sendMessage"), orva::test::Fault::floodWait(5), beta.token);
        break;
    case 4:
        _sendMessage(0, Kind::stderrFlood);
        break;
    case 5:
        _api.injectFault(QStringLiteral("getUpdates"),
                         orva::test::Fault::status(409,
                                                   QStringLiteral("Conflict: terminated by other getUpdates "
                                                                  "request; make sure that only one bot "
                                                                  "instance is running")),
                         beta.token);
        break;
    case 6: {
        _sendMessage(0, Kind::hang);
        _whenRunStarts(_lastId, index, [this] { _sendCommand(0, QStringLiteral("/cancel")); });
        break;
    }
    case 7:
        _sendMessage(1, Kind::hugeLine);
        break;
    case 8:
        _sendMessage(1, Kind::documentTooBig);
        break;
    case 9: {
        _sendMessage(0, Kind::slow);
        _whenRunStarts(_lastId, index, [this] {
            _later.append({_now() + 1, [this] {
                               say(QStringLiteral("[%1 s] SIGTERM").arg(_now(), 0, 'f', 1));
                               _afterExit = [this] { _later.append({_now() + 2, [this] { _startHeadless(); }}); };
                               _terminateHeadless();
                           }});
        });
        break;
    }
    }
}

// Ends the soak early: the program is stopped and the checks run on what happened so far.
void Soak::_interrupt(const QString &why)
{
    if (_phase == Phase::stopping || _phase == Phase::done)
        return;
    _violation(QStringLiteral("soak ended early: ") + why);
    if (_networkDown)
        _api.restore();
    _stop();
}

bool Soak::_isQuiet() const
{
    for (const Bot &bot : _bots) {
        if (_api.pendingUpdateCount(bot.token) > 0)
            return false;
    }
    return _waitingForRuns.isEmpty() && _later.isEmpty() && _now() - _lastCallAt > 12;
}

void Soak::_tick()
{
    const double now = _now();
    if (g_stopRequested)
        _interrupt(QStringLiteral("stop requested"));
    if (const int calls = int(_api.calls().size()); calls != _callsSeen) {
        for (int i = _callsSeen; i < calls; ++i) {
            if (_api.calls().at(i).method != u"getUpdates")
                _lastCallAt = now;
        }
        _callsSeen = calls;
    }
    for (int i = 0; i < _later.size();) {
        if (_later[i].first <= now) {
            auto action = _later.takeAt(i).second;
            action();
            i = 0;
        } else {
            ++i;
        }
    }
    for (int i = 0; i < _waitingForRuns.size();) {
        if (_hasRun(_waitingForRuns[i].id)) {
            auto action = _waitingForRuns.takeAt(i).then;
            action();
        } else if (now > _waitingForRuns[i].deadline) {
            // Its message found the project busy: the fault is tried with a new message.
            const WaitingRun missed = _waitingForRuns.takeAt(i);
            if (++_faultAttempts[missed.fault] < 4 && _phase == Phase::sending)
                _startFault(missed.fault);
        } else {
            ++i;
        }
    }

    switch (_phase) {
    case Phase::sending:
        if (now >= _sendUntil) {
            say(QStringLiteral("[%1 s] sending ends; waiting for every update to be handled").arg(now, 0, 'f', 1));
            _phase = Phase::draining;
            _drainStarted = now;
            break;
        }
        if (now >= _nextMessageAt) {
            // Every tenth message is a small document for the first project.
            _sendMessage(_nextBot, (_lastId % 10 == 9 && _nextBot == 0) ? Kind::document : Kind::normal);
            _nextBot = 1 - _nextBot;
            _nextMessageAt = now + 3;
        }
        if (now >= _nextFaultAt && !_networkDown && (!_afterExit && _headless)) {
            _startFault(_nextFault);
            // The long outage and the SIGTERM need their own time before the next fault.
            _nextFaultAt = now + _faultGap + (_nextFault == 10 ? _options.longOutageSeconds : 0);
            _nextFault = (_nextFault + 1) % int(kFaults.size());
        }
        break;
    case Phase::draining:
        if ((_isQuiet() && _headless && !_afterExit) || now - _drainStarted > 360) {
            if (!_isQuiet())
                _violation(QStringLiteral("updates still unhandled %1 s after the last message")
                               .arg(int(now - _drainStarted)));
            _stop();
        }
        break;
    case Phase::stopping:
    case Phase::done:
        break;
    }
}

int Soak::run()
{
    if (!_prepare())
        return 2;
    _clock.start();
    const double seconds = _options.minutes * 60;
    _sendUntil = seconds;
    // All eleven faults fit into the run once at least; longer runs repeat them.
    _faultGap = std::clamp((seconds - 20 - _options.longOutageSeconds) / double(kFaults.size()), 8.0, 90.0);
    _nextMessageAt = 8;
    _nextFaultAt = 10;
    say(QStringLiteral("soak: %1 min, a message every 3 s, a fault every %2 s, long outage %3 s")
            .arg(_options.minutes)
            .arg(_faultGap, 0, 'f', 1)
            .arg(_options.longOutageSeconds));
    _startHeadless();
    connect(&_ticker, &QTimer::timeout, this, [this] { _tick(); });
    _ticker.start(250);
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [this] { _sample(); });
    sampler.start(2000);
    QCoreApplication::exec();
    _ticker.stop();
    sampler.stop();

    if (_mounted) {
        // The tmpfs goes, with what the program downloaded into it.
        QProcess::execute(QStringLiteral("umount"), {_mountPoint});
    }
    _check();

    say(QStringLiteral("---- soak figures ----"));
    say(QStringLiteral("duration: %1 s (%2 min of messages)").arg(_now(), 0, 'f', 0).arg(_options.minutes));
    int commands = 0;
    for (const Update &update : std::as_const(_updates))
        commands += update.kind == Kind::command ? 1 : 0;
    say(QStringLiteral("messages: %1 (%2 commands), headless starts: %3")
            .arg(_updates.size())
            .arg(commands)
            .arg(_starts));
    say(QStringLiteral("faults: %1 injected: %2").arg(_faultsDone.size()).arg(_faultsDone.join(QStringLiteral(", "))));
    // A restarted program does not know the pace its predecessor kept, so a refusal right after
    // a start is Telegram's ordinary answer; a call during a wait it was told of is not.
    say(QStringLiteral("flood control: %1 calls refused, %2 made during a wait")
            .arg(_api.rateRefusals())
            .arg(_api.callsDuringWait()));
    if (QFile samples(_claude.scratchPath(QStringLiteral("samples.txt"))); samples.open(QIODevice::WriteOnly)) {
        for (const Sample &sample : std::as_const(_samples))
            samples.write(QStringLiteral("%1 %2 %3 %4\n")
                              .arg(sample.at, 0, 'f', 1)
                              .arg(sample.rssKiB)
                              .arg(sample.handles)
                              .arg(sample.sockets)
                              .toUtf8());
    }
    if (!_samples.isEmpty()) {
        const double start = _samples.first().at, span = _samples.last().at - start;
        // Sockets come and go with the connections the HTTP client keeps per bot (at most six
        // per host, and none while the network is gone): they are checked against that bound.
        // Files, pipes and the rest are what a leak would raise; the pipes and process handles of
        // the CLIs the program runs or keeps open are left out, and of the rest the fewest of each
        // quarter are compared, since a leak raises the floor.
        QList<qint64> rssFirst, rssLast, fdFirst, fdLast;
        const Sample *floorFirst = nullptr, *floorLast = nullptr;
        qint64 rssMax = 0;
        int socketsMax = 0;
        const auto fewer = [](const Sample *floor, const Sample &sample) {
            return !floor || sample.others.size() < floor->others.size();
        };
        for (const Sample &sample : std::as_const(_samples)) {
            rssMax = std::max(rssMax, sample.rssKiB);
            socketsMax = std::max(socketsMax, sample.sockets);
            if (sample.at <= start + span / 4) {
                rssFirst << sample.rssKiB;
                fdFirst << sample.handles;
                if (fewer(floorFirst, sample))
                    floorFirst = &sample;
            } else if (sample.at >= start + span * 3 / 4) {
                rssLast << sample.rssKiB;
                fdLast << sample.handles;
                if (fewer(floorLast, sample))
                    floorLast = &sample;
            }
        }
        const qint64 rss0 = median(rssFirst), rss1 = median(rssLast), fd0 = median(fdFirst), fd1 = median(fdLast);
        const qint64 other0 = floorFirst ? floorFirst->others.size() : 0;
        const qint64 other1 = floorLast ? floorLast->others.size() : 0;
        say(QStringLiteral("RSS: start %1 KiB, end %2 KiB (medians of the first and last quarter; peak %3 KiB)")
                .arg(rss0)
                .arg(rss1)
                .arg(rssMax));
        say(QStringLiteral(
                "handles: start %1, end %2 (medians; without sockets at least %3 and %4; at most %5 sockets)")
                .arg(fd0)
                .arg(fd1)
                .arg(other0)
                .arg(other1)
                .arg(socketsMax));
        if (rss1 * 10 >= rss0 * 11)
            _violation(QStringLiteral("memory grew by %1 % (from %2 to %3 KiB)")
                           .arg((rss1 - rss0) * 100 / std::max<qint64>(rss0, 1))
                           .arg(rss0)
                           .arg(rss1));
        if (other1 * 10 >= other0 * 11) {
            _violation(QStringLiteral("open handles other than sockets grew from %1 to %2").arg(other0).arg(other1));
            QStringList added = floorLast->others;
            for (const QString &target : std::as_const(floorFirst->others))
                added.removeOne(target);
            say(QStringLiteral("handles held at the end and not at the start: %1")
                    .arg(added.join(QStringLiteral(", "))));
        }
        const int socketBound = 6 * int(_bots.size()) + 2;  // the pools, the instance server, one spare
        if (socketsMax > socketBound)
            _violation(QStringLiteral("%1 sockets open at once, more than the %2 the bots' connections explain")
                           .arg(socketsMax)
                           .arg(socketBound));
    } else {
        _violation(QStringLiteral("no memory sample of the program"));
    }
    say(QStringLiteral("violations: %1").arg(_violations.size()));
    for (const QString &violation : std::as_const(_violations))
        say(QStringLiteral("  - ") + violation);
    const bool keep = _options.keep || !_violations.isEmpty();
    if (keep) {
        say(QStringLiteral("program output and the fake's record: %1")
                .arg(QFileInfo(_claude.scratchPath(QStringLiteral("record.jsonl"))).absolutePath()));
        say(QStringLiteral("home folder: %1").arg(_home.path()));
    }
    // Kept for a look at what went wrong; QTemporaryDir would remove them.
    if (keep) {
        const QString kept = QDir::temp().filePath(QStringLiteral("orva-soak-%1").arg(::getpid()));
        QDir().mkpath(kept);
        QProcess::execute(QStringLiteral("cp"),
                          {QStringLiteral("-a"), _claude.scratchPath(QStringLiteral(".")), _home.path(), kept});
        say(QStringLiteral("copied to %1").arg(kept));
    }
    return _violations.isEmpty() ? 0 : 1;
}

// ---- the checks ---------------------------------------------------------------------------

void Soak::_check()
{
    // Files: only the download folders, the settings folder and the log folder may change.
    const Snapshot after = snapshot(_home.path());
    // The CLI's session files are the CLI's own writing, as the real CLI keeps them.
    QStringList allowed{QStringLiteral(".local/share/orva-tesk/"), QStringLiteral(".orva-tesk/"),
                        QStringLiteral(".claude/projects/")};
    for (const Bot &bot : std::as_const(_bots))
        allowed << QDir(_home.path()).relativeFilePath(bot.project + QStringLiteral("/.telegram-images")) + u'/';
    auto isAllowed = [&](const QString &path) {
        return std::any_of(allowed.begin(), allowed.end(),
                           [&](const QString &prefix) { return path.startsWith(prefix); });
    };
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = _before.constFind(it.key());
        if ((old == _before.cend() || old->size != it->size || old->hash != it->hash) && !isAllowed(it.key()))
            changed << it.key();
    }
    for (auto it = _before.cbegin(); it != _before.cend(); ++it) {
        if (!after.contains(it.key()) && !isAllowed(it.key()))
            changed << it.key() + QStringLiteral(" (removed)");
    }
    if (!changed.isEmpty())
        _violation(QStringLiteral("files changed outside the download, settings and log folders: %1")
                       .arg(changed.join(QStringLiteral(", "))));

    for (int bot = 0; bot < _bots.size(); ++bot)
        _checkBot(bot);
}

void Soak::_checkBot(int botIndex)
{
    const Bot &bot = _bots[botIndex];
    // Runs by message, from the fake's record.
    QMap<int, int> runs;
    int lastTextRun = 0;
    // The folder of each CLI started, by its process id: a kept CLI's later turns run there too.
    QHash<qint64, QString> folders;
    for (const auto &invocation : _claude.invocations())
        folders.insert(invocation.pid, invocation.workingFolder);
    for (const orva::test::FakeClaudeTurn &turn : _claude.turns()) {
        const QString &prompt = turn.prompt;
        const QString workingFolder = folders.value(turn.pid);
        const int id = markerOf(prompt);
        const auto update =
            std::find_if(_updates.cbegin(), _updates.cend(), [&](const Update &u) { return u.id == id; });
        if (update == _updates.cend()) {
            if (botIndex == 0)
                _violation(QStringLiteral("a run of no message: \"%1\"").arg(prompt.left(80)));
            continue;
        }
        if (update->bot != botIndex)
            continue;
        if (QDir(workingFolder).canonicalPath() != QDir(bot.project).canonicalPath())
            _violation(QStringLiteral("%1 ran in %2 instead of %3").arg(marker(id), workingFolder, bot.project));
        ++runs[id];
        // Texts wait their turn: they run in the order they were sent.
        if (update->kind == Kind::normal) {
            if (id < lastTextRun)
                _violation(QStringLiteral("%1 (%2) ran after %3, which was sent later")
                               .arg(marker(id), bot.name, marker(lastTextRun)));
            lastTextRun = std::max(lastTextRun, id);
        }
    }

    // What the chat shows now: edits applied, removed messages gone. Status messages (edited, or
    // "Thinking..." as sent) are progress, not outcomes.
    QSet<qint64> edited;
    for (const auto &call : _api.calls(QStringLiteral("editMessageText"))) {
        if (call.token == bot.token)
            edited.insert(call.integer(QStringLiteral("message_id")));
    }
    QMap<int, QStringList> chunks;
    int queued = 0, refusals = 0, runEnds = 0, endedOnComputer = 0, crashNotices = 0, commandReplies = 0;
    QStringList unknown;
    // The chat as the user sees it, for a look after a violation.
    QFile transcript(_claude.scratchPath(QStringLiteral("chat-%1.txt").arg(bot.name)));
    transcript.open(QIODevice::WriteOnly);
    for (const Update &update : std::as_const(_updates)) {
        if (update.bot == botIndex)
            transcript.write(QStringLiteral("> %1\n").arg(update.text).toUtf8());
    }
    for (const QJsonObject &message : _api.sentMessages(bot.token, kUser)) {
        const QString text = message.value(QStringLiteral("text")).toString();
        transcript.write(QStringLiteral("< [%1] %2\n")
                             .arg(message.value(QStringLiteral("message_id")).toInteger())
                             .arg(text.left(200))
                             .toUtf8());
        if (edited.contains(message.value(QStringLiteral("message_id")).toInteger()) || text == u"Thinking...")
            continue;
        // The notices that quote a prompt come first: the marker they quote is not an answer.
        if (text.startsWith(QStringLiteral("⏳ Queued — runs after the current one"))
            || text.startsWith(QStringLiteral("⏸️ The bot is stopping on the computer"))
            || text.startsWith(QStringLiteral("▶️ Running your message from before the restart"))) {
            // Not an outcome: the message runs later, and its answer is counted then.
            ++queued;
        } else if (text.startsWith(QStringLiteral("⚠️ Not run, older than an hour"))) {
            ++refusals;
        } else if (text.startsWith(QStringLiteral("⚠️ The run of “"))) {
            // A run the program died in: reported, not run again.
            ++runEnds;
            ++endedOnComputer;
        } else if (const int id = markerOf(text)) {
            chunks[id] << text;
        } else if (text == u"Error: Claude is already running") {
            _violation(
                QStringLiteral("%1: a message was refused as \"already running\" instead of queued").arg(bot.name));
        } else if (text.startsWith(QStringLiteral("Failed to download"))
                   || text.startsWith(QStringLiteral("Failed to process"))
                   || text.startsWith(QStringLiteral("⛔ Not queued"))) {
            ++refusals;
        } else if (text.startsWith(QStringLiteral("Cancelled current operation")) || text == u"Nothing to cancel.") {
            ++commandReplies;
        } else if (text.startsWith(QStringLiteral("⚠️ Claude stopped unexpectedly"))) {
            ++runEnds;
            ++crashNotices;
        } else if (text == u"⏹️ The run was ended on the computer.") {
            ++runEnds;
            ++endedOnComputer;
        } else if (text.startsWith(QStringLiteral("Error: "))
                   || text.startsWith(QStringLiteral("Claude finished but produced no output"))
                   || text == u"Something went wrong. Please try again.") {
            ++runEnds;
        } else {
            unknown << text.left(120);
        }
    }

    int needRefusals = 0, needRunEnds = 0, needCommandReplies = 0, crashes = 0;
    QStringList notRun, unanswered;
    for (const Update &update : std::as_const(_updates)) {
        if (update.bot != botIndex)
            continue;
        if (update.kind == Kind::command) {
            ++needCommandReplies;
            continue;
        }
        const int ran = runs.value(update.id);
        const QStringList got = chunks.value(update.id);
        if (ran > 1)
            _violation(QStringLiteral("%1 (%2) ran %3 times").arg(marker(update.id), bot.name).arg(ran));
        if (ran == 0) {
            if (!got.isEmpty())
                _violation(QStringLiteral("%1 (%2) was answered without a run").arg(marker(update.id), bot.name));
            ++needRefusals;
            notRun << marker(update.id);
            continue;
        }
        if (update.kind == Kind::crash) {
            ++crashes;
            ++needRunEnds;
            continue;
        }
        // A document's answer names the saved file; a cancelled run delivers what it wrote so far.
        const bool complete = update.kind == Kind::document || update.kind == Kind::hang
            ? !got.isEmpty()
            : got.join(u'\n') == update.answer;
        if (complete)
            continue;
        if (!got.isEmpty()) {
            _violation(QStringLiteral("%1 (%2): the answer arrived incomplete or out of order (%3 of its messages)")
                           .arg(marker(update.id), bot.name)
                           .arg(got.size()));
            continue;
        }
        ++needRunEnds;
        unanswered << marker(update.id);
    }
    say(QStringLiteral("%1: %2 updates, %3 runs, %4 not run (%5 queued notices, %6 refused), %7 runs without "
                       "answer, %8 ended-run notices")
            .arg(bot.name)
            .arg(std::count_if(_updates.cbegin(), _updates.cend(), [&](const Update &u) { return u.bot == botIndex; }))
            .arg(runs.size())
            .arg(needRefusals)
            .arg(queued)
            .arg(refusals)
            .arg(needRunEnds)
            .arg(runEnds));
    // A stop can end a run whose CLI was started but killed before it wrote its record: the chat
    // then has the run's ended notice for a message the record shows as not run.
    const int endedBeforeRecord = std::max(0, needRefusals - refusals);
    if (refusals > needRefusals || endedBeforeRecord > endedOnComputer)
        _violation(QStringLiteral("%1: %2 messages were not run (%3) but the chat shows %4 refused replies")
                       .arg(bot.name)
                       .arg(needRefusals)
                       .arg(notRun.join(QStringLiteral(" ")))
                       .arg(refusals));
    if (runEnds != needRunEnds + endedBeforeRecord)
        _violation(QStringLiteral("%1: %2 runs ended without their answer (%3) but the chat shows %4 error texts")
                       .arg(bot.name)
                       .arg(needRunEnds)
                       .arg(unanswered.join(QStringLiteral(" "))
                            + (crashes ? QStringLiteral(" and %1 crashes").arg(crashes) : QString()))
                       .arg(runEnds));
    if (crashNotices < crashes)
        _violation(QStringLiteral("%1: %2 runs crashed but the chat told %3 of them")
                       .arg(bot.name)
                       .arg(crashes)
                       .arg(crashNotices));
    if (commandReplies != needCommandReplies)
        _violation(
            QStringLiteral("%1: %2 commands got %3 replies").arg(bot.name).arg(needCommandReplies).arg(commandReplies));
    if (!unknown.isEmpty())
        _violation(
            QStringLiteral("%1: unexpected texts in the chat: %2").arg(bot.name, unknown.join(QStringLiteral(" | "))));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program's own stop is what the soak checks; a stray SIGPIPE must not end the soak.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, [](int) { g_stopRequested = 1; });
    std::signal(SIGTERM, [](int) { g_stopRequested = 1; });
    Soak::Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--minutes" && i + 1 < args.size())
            options.minutes = args[++i].toDouble();
        else if (args[i] == u"--long-outage-seconds" && i + 1 < args.size())
            options.longOutageSeconds = args[++i].toInt();
        else if (args[i] == u"--no-mount")
            options.mount = false;
        else if (args[i] == u"--keep")
            options.keep = true;
        else {
            say(QStringLiteral("usage: orva-soak [--minutes N] [--long-outage-seconds S] [--no-mount] [--keep]"));
            return 2;
        }
    }
    if (options.minutes <= 0) {
        say(QStringLiteral("--minutes must be positive"));
        return 2;
    }
    Soak soak(options);
    return soak.run();
}
