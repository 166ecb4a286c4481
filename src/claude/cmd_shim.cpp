/*
 * Works out how to start a CLI found on Windows without going through a command interpreter.
 * planWindowsLaunch prefers an .exe, then a claude.exe beside the found file. Otherwise it reads
 * the npm .cmd shim and uses parseCmdShimTarget to find the script it runs, then pairs that script
 * with a node.exe. All file access goes through LaunchProbes. Each failure becomes a launch error
 * that names the found path and the reason.
 */
#include "claude/cmd_shim.h"

namespace orva::claude {

namespace {

// Cuts at whichever separator, '\' or '/', comes last. For example, "C:\a/b\claude" gives
// "C:\a/b", and a path with no separator gives "".
QString folderOf(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut < 0 ? QString() : path.left(cut);
}

bool endsWithNoCase(const QString &text, const char *suffix)
{
    return text.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

}  // namespace

// Quoted tokens are read pair by pair on each line. Only tokens that start with %dp0% or %~dp0 (in
// any case) are considered; the rest of the token after the prefix is the path relative to the
// shim.
std::optional<QString> parseCmdShimTarget(const QString &shimText, const QString &shimFolder)
{
    std::optional<QString> target;
    // Quotes pair up within a line; a stray one must not shift the pairs of the lines after it.
    for (const QString &line : shimText.split(QLatin1Char('\n'))) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype open = line.indexOf(QLatin1Char('"'), from);
            if (open < 0)
                break;
            const qsizetype close = line.indexOf(QLatin1Char('"'), open + 1);
            if (close < 0)
                break;
            // Scanning resumes after the closing quote, so several quoted tokens on one line are
            // each examined.
            from = close + 1;
            const QString token = line.mid(open + 1, close - open - 1);
            QString rest;
            for (const char *prefix : {"%dp0%", "%~dp0"}) {
                if (token.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
                    rest = token.mid(qsizetype(qstrlen(prefix)));
                    break;
                }
            }
            // Leading separators are stripped, so "%dp0%\x.js" and "%~dp0/x.js" both give "x.js"
            // before the shim folder is joined on.
            while (rest.startsWith(QLatin1Char('\\')) || rest.startsWith(QLatin1Char('/')))
                rest.remove(0, 1);
            // A token that was only the prefix, or that still holds another %variable%, cannot be
            // turned into a fixed path and is skipped.
            if (rest.isEmpty() || rest.contains(QLatin1Char('%')))
                continue;
            const qsizetype cut = std::max(rest.lastIndexOf(QLatin1Char('\\')), rest.lastIndexOf(QLatin1Char('/')));
            const QString name = rest.mid(cut + 1);
            // The shim's own node launcher is skipped by file name. For example, "%dp0%\node.exe"
            // is not a target, while "%dp0%\pkg\cli.js" in folder C:\n becomes C:\n\pkg\cli.js.
            if (name.compare(QLatin1String("node.exe"), Qt::CaseInsensitive) == 0
                || name.compare(QLatin1String("node"), Qt::CaseInsensitive) == 0)
                continue;
            // The launch line comes last in every shim layout, so the last match wins.
            target = shimFolder + QLatin1Char('\\') + rest;
        }
    }
    return target;
}

core::Result<LaunchPlan> planWindowsLaunch(const QString &foundPath, const LaunchProbes &probes)
{
    // An .exe needs no interpreter and is started as found, with no leading arguments.
    if (endsWithNoCase(foundPath, ".exe"))
        return LaunchPlan{foundPath, {}};

    const QString folder = folderOf(foundPath);
    const QString nativeBeside = folder + QStringLiteral("\\claude.exe");
    if (probes.fileExists(nativeBeside))
        return LaunchPlan{nativeBeside, {}};

    QString shim;
    // A found .cmd or .bat is the shim itself; otherwise a claude.cmd in the same folder is looked
    // for.
    if (endsWithNoCase(foundPath, ".cmd") || endsWithNoCase(foundPath, ".bat"))
        shim = foundPath;
    else if (probes.fileExists(folder + QStringLiteral("\\claude.cmd")))
        shim = folder + QStringLiteral("\\claude.cmd");

    // Every failure below shares this message prefix, and only the reason differs.
    const auto cannotStart = [&foundPath](const QString &why) {
        return core::Error{
            core::ErrorKind::launch,
            QStringLiteral("Cannot start the Claude CLI at %1 without a command interpreter: ").arg(foundPath) + why};
    };
    if (shim.isEmpty())
        return cannotStart(QStringLiteral("no claude.exe and no claude.cmd beside it"));
    const std::optional<QString> text = probes.readText(shim);
    if (!text)
        return cannotStart(QStringLiteral("%1 cannot be read").arg(shim));
    const std::optional<QString> target = parseCmdShimTarget(*text, folder);
    if (!target)
        return cannotStart(QStringLiteral("%1 names no script").arg(shim));
    // A shim that points straight at an executable is started directly.
    if (endsWithNoCase(*target, ".exe"))
        return LaunchPlan{*target, {}};

    // A node.exe in the shim folder is preferred to node on the search path, matching where the
    // shim itself would look first.
    QString node = folder + QStringLiteral("\\node.exe");
    if (!probes.fileExists(node))
        node = probes.findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return cannotStart(QStringLiteral("node was not found to run %1").arg(*target));
    // The script path goes before the CLI's own arguments, giving, for example, node.exe
    // C:\n\pkg\cli.js followed by the user's arguments.
    return LaunchPlan{node, {*target}};
}

}  // namespace orva::claude
