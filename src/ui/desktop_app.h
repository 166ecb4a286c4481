#pragma once

namespace orva::ui {

// The desktop application: the window prepared hidden, the tray, the controller; runs until
// the user quits. Returns the process exit status.
int runDesktop(int argc, char *argv[]);

}  // namespace orva::ui
