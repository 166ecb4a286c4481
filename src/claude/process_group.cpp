#include "claude/process_group.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace orva::claude {

void startInOwnGroup(QProcess &process)
{
#ifdef Q_OS_UNIX
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: only async-signal-safe calls.
        ::setpgid(0, 0);
#ifdef SIGXFSZ
        // The program ignores it; the CLI gets the usual behaviour back.
        ::signal(SIGXFSZ, SIG_DFL);
#endif
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the line above took effect.
        if (::getppid() != parent)
            ::_exit(1);
#else
        (void)parent;
#endif
    });
#else
    Q_UNUSED(process);
#endif
}

bool groupAlive(qint64 leaderPid)
{
#ifdef Q_OS_UNIX
    return leaderPid > 0 && ::kill(-pid_t(leaderPid), 0) == 0;
#else
    Q_UNUSED(leaderPid);
    return false;
#endif
}

void terminateGroup(QProcess &process, std::chrono::milliseconds grace)
{
#ifdef Q_OS_UNIX
    terminateGroupOf(process.processId(), grace);
#else
    // The ordinary request (WM_CLOSE) never reaches a console program.
    Q_UNUSED(grace);
    process.kill();
#endif
}

void terminateGroupOf(qint64 pid, std::chrono::milliseconds grace)
{
#ifdef Q_OS_UNIX
    if (pid <= 0)
        return;
    ::kill(-pid_t(pid), SIGTERM);
    if (auto *app = QCoreApplication::instance()) {
        // Only a group that still exists gets the SIGKILL: its id stays taken while any member
        // lives.
        QTimer::singleShot(grace, app, [pid] {
            if (groupAlive(pid))
                ::kill(-pid_t(pid), SIGKILL);
        });
    }
#else
    Q_UNUSED(pid);
    Q_UNUSED(grace);
#endif
}

}  // namespace orva::claude
