#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orva::claude {

// The file an npm command shim (claude.cmd) starts, as a full path: the quoted "%dp0%\..." (or
// "%~dp0\...") token of the shim other than its own node.exe, with the shim's folder put in
// place of %dp0%. None when the text names no such file.
std::optional<QString> parseCmdShimTarget(const QString &shimText, const QString &shimFolder);

// How a found CLI is started without a command interpreter.
struct LaunchPlan
{
    QString program;
    QStringList leadingArguments;  // put before the CLI's own arguments
};

struct LaunchProbes
{
    std::function<bool(const QString &path)> fileExists;
    std::function<std::optional<QString>(const QString &path)> readText;
    // Full path of an executable on the search path, "" when there is none.
    std::function<QString(const QString &name)> findExecutable;
};

// On Windows a claude.cmd cannot be started without cmd.exe, and cmd.exe would re-read the
// prompt (`x" & del /q * & "` runs commands). So: an .exe is started as it is; otherwise a
// claude.exe beside the found file wins; otherwise the script named by the shim is started with
// node (the shim folder's node.exe, else node from the search path). When none of that works the
// result is an error of kind launch that says why.
core::Result<LaunchPlan> planWindowsLaunch(const QString &foundPath, const LaunchProbes &probes);

}  // namespace orva::claude
