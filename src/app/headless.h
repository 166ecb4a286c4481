#pragma once

namespace orva::app {

// Runs every configured project's bot without window or tray, printing each activity line
// as "{project} {line}" on standard output, until SIGINT or SIGTERM. Needs a
// QCoreApplication. Returns the process exit status: 0 after a signal, 1 when no project is
// configured.
int runHeadless();

}  // namespace orva::app
