#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orva::claude {

// What where.exe printed when it ended.
struct WhereResult
{
    int exitCode = -1;
    QString standardOutput;
};

// Everything the CLI searches ask of the outside world, so they can be run over a made-up
// machine (backslash paths on Linux included).
struct SearchProbes
{
    // Value of an environment variable, none when it is not set.
    std::function<std::optional<QString>(const QString &name)> environment;
    // A regular file (or a link to one) is present; nothing is opened.
    std::function<bool(const QString &path)> fileExists;
    // A regular file that the current user may execute.
    std::function<bool(const QString &path)> isExecutableFile;
    std::function<bool(const QString &path)> folderExists;
    // Names of a folder's direct entries (files and folders); none when it cannot be listed.
    std::function<std::optional<QStringList>(const QString &folder)> listFolder;
    // Runs `where.exe claude`; none when it cannot be run.
    std::function<QCoro::Task<std::optional<WhereResult>>()> runWhere;
};

// Probes over the real environment, file system and where.exe.
SearchProbes systemSearchProbes();

// $HOME, else $USERPROFILE, else "" — as seen through the probes.
QString homeFromProbes(const SearchProbes &probes);

// The Windows search: where.exe (first line only), the npm and .npm-global candidates, the nvm
// folder (entries by full path, descending), Volta. Paths are built by plain concatenation with
// backslashes, exactly as the CLI's installers lay them out.
QCoro::Task<std::optional<QString>> findClaudePathWindows(SearchProbes probes);

// The Linux/macOS search: PATH first, then the usual per-user places, since a program started at
// login or from a desktop menu often lacks the shell's PATH. Only executable files count.
std::optional<QString> findClaudePathUnix(const SearchProbes &probes);

}  // namespace orva::claude
