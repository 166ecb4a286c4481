#pragma once

#include <QString>

namespace orva::ui {

// Texts the main screen derives from its inputs; pure so they can be checked case by case.

// The project path as rows and the detail show it: the last two "/"-separated parts behind
// ".../", the whole path when it has at most two parts, "Not set" when empty. Only "/" splits,
// so a Windows path written with backslashes is shown whole.
QString _shortenPath(const QString &path);

// The header pill: "No projects" without bot managers, "{running}/{total} running" while any
// bot runs, else "Stopped".
QString runningSummary(int running, int total);

}  // namespace orva::ui
