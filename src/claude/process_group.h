#pragma once

#include <QtGlobal>

#include <chrono>

class QProcess;

namespace orva::claude {

// The CLI starts tools of its own (a shell command, a test runner, a dev server). Ending a run
// must end them too, so on Unix the CLI is started as the leader of a process group of its own
// and the whole group is signalled. On Windows only the CLI process itself is ended.

// Before start: the process becomes the leader of a new process group, and on Linux it gets
// SIGTERM when this program ends (a crash or a logout must not leave a CLI running unattended).
void startInOwnGroup(QProcess &process);

// SIGTERM to the process's group (Unix) or an outright end of the process (Windows). Every
// member of the group still alive after `grace` gets SIGKILL; that happens on the event loop,
// even when the QProcess is gone by then.
void terminateGroup(QProcess &process, std::chrono::milliseconds grace);

// The same for the group a leader that has already ended left behind (the tools it started); the
// group's id stays taken while any member lives. Does nothing on Windows.
void terminateGroupOf(qint64 leaderPid, std::chrono::milliseconds grace);

// Whether any process of the group led by `leaderPid` is alive (Unix; false elsewhere).
bool groupAlive(qint64 leaderPid);

}  // namespace orva::claude
