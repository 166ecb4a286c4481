#pragma once

namespace orva::app {

// Runs every configured project's bot without window or tray, printing each activity line
// as "{project} {line}" on standard output, until SIGINT or SIGTERM (Ctrl+C or the console's
// close on Windows). Needs a QCoreApplication. Returns the process exit status: 0 after a
// stop request; 1, with the reason on standard error, when another instance runs on the same
// settings folder, when the settings file cannot be used, when two projects share a bot token
// or when no project is configured.
int runHeadless();

}  // namespace orva::app
