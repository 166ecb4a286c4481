/*
 * Finds the Claude CLI on disk by asking a set of probes rather than the system directly, so the
 * same search can run over the real machine or a made-up one. systemSearchProbes builds the real
 * probes from environment variables, QFileInfo, QDir and a where.exe child process. The two
 * searches use the probes in a fixed order of places and return the first hit, or none. The
 * Windows search is a coroutine because where.exe runs asynchronously. The Unix search is plain
 * and calls only the environment, isExecutableFile and listFolder probes.
 */
#include "claude/cli_search.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QVersionNumber>

#include <algorithm>
#include <chrono>

namespace orva::claude {

using namespace std::chrono_literals;

SearchProbes systemSearchProbes()
{
    SearchProbes probes;
    // A set but empty variable yields an empty string, not none, so callers can tell "set to
    // nothing" from "unset".
    probes.environment = [](const QString &name) -> std::optional<QString> {
        const QByteArray key = name.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(key.constData()))
            return std::nullopt;
        return qEnvironmentVariable(key.constData());
    };
    // QFileInfo::isFile follows symbolic links, so a link to a regular file counts and a folder
    // does not.
    probes.fileExists = [](const QString &path) { return QFileInfo(path).isFile(); };
    probes.isExecutableFile = [](const QString &path) {
        const QFileInfo info(path);
        return info.isFile() && info.isExecutable();
    };
    probes.folderExists = [](const QString &path) { return QFileInfo(path).isDir(); };
    probes.listFolder = [](const QString &folder) -> std::optional<QStringList> {
        const QDir dir(folder);
        if (!dir.exists() || !dir.isReadable())
            return std::nullopt;
        // Hidden and system entries are included and the order is left unsorted; each caller sorts
        // the names itself.
        return dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    };
    probes.runWhere = []() -> QCoro::Task<std::optional<WhereResult>> {
        QProcess process;
        // Standard input is the null device, so where.exe can never sit waiting for input.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral("where.exe"), {QStringLiteral("claude")});
        // Wait for the start to succeed or fail before checking for FailedToStart; right after
        // start() the state may still be Starting.
        if (process.state() == QProcess::Starting)
            co_await qCoro(&process, &QProcess::stateChanged);
        if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
            co_return std::nullopt;
        // A run longer than ten seconds is killed and treated as "cannot be run", the same as a
        // crash or a failure to start.
        if (!co_await qCoro(process).waitForFinished(10s)) {
            process.kill();
            co_return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit)
            co_return std::nullopt;
        // A non-zero exit code is still returned; the caller decides what it means.
        co_return WhereResult{process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput())};
    };
    return probes;
}

QString homeFromProbes(const SearchProbes &probes)
{
    // A HOME that is set but empty returns "" and USERPROFILE is then not consulted.
    if (auto home = probes.environment(QStringLiteral("HOME")))
        return *home;
    if (auto profile = probes.environment(QStringLiteral("USERPROFILE")))
        return *profile;
    return {};
}

// The probes are taken by value so the coroutine owns them across its co_await; a reference could
// dangle once the caller's frame is gone.
QCoro::Task<std::optional<QString>> findClaudePathWindows(SearchProbes probes)
{
    const QString home = homeFromProbes(probes);
    const QString appData = probes.environment(QStringLiteral("APPDATA")).value_or(QString());

    // 1. Ask the system; only the first line of where.exe's answer is ever tried.
    if (probes.runWhere) {
        const std::optional<WhereResult> where = co_await probes.runWhere();
        if (where && where->exitCode == 0) {
            // The outer trim drops trailing blank lines, and the inner trim drops the '\r' of a
            // CRLF end. For example, "C:\a\claude.cmd\r\nC:\b\claude\r\n" gives "C:\a\claude.cmd".
            const QString first = where->standardOutput.trimmed().split(QLatin1Char('\n')).first().trimmed();
            // The answer is used only if the file is really present, so stale or empty output
            // falls through to the fixed places.
            if (!first.isEmpty() && probes.fileExists(first))
                co_return first;
        }
    }

    // 2. Where npm puts its shims.
    const QString candidates[] = {
        appData + QStringLiteral("\\npm\\claude.cmd"),           appData + QStringLiteral("\\npm\\claude"),
        home + QStringLiteral("\\.npm-global\\claude.cmd"),      home + QStringLiteral("\\.npm-global\\claude"),
        QStringLiteral("C:\\Program Files\\nodejs\\claude.cmd"),
    };
    // Candidates are tried in the order listed, with .cmd before the bare name in each folder.
    for (const QString &candidate : candidates) {
        if (probes.fileExists(candidate))
            co_return candidate;
    }

    // 3. nvm for Windows: one folder per Node version, tried by full path, descending.
    const QString nvm = probes.environment(QStringLiteral("NVM_HOME")).value_or(appData + QStringLiteral("\\nvm"));
    // NVM_HOME wins when set; otherwise the folder under APPDATA is used.
    if (probes.folderExists(nvm)) {
        if (const std::optional<QStringList> names = probes.listFolder(nvm)) {
            QStringList entries;
            for (const QString &name : *names)
                entries << nvm + QLatin1Char('\\') + name;
            // This is a descending text order on full paths, so "...\v9.1.0" comes before
            // "...\v20.0.0".
            std::sort(entries.begin(), entries.end(), std::greater<QString>());
            for (const QString &entry : entries) {
                const QString candidate = entry + QStringLiteral("\\claude.cmd");
                if (probes.fileExists(candidate))
                    co_return candidate;
            }
        }
    }

    // 4. Volta.
    const QString volta = home + QStringLiteral("\\.volta\\bin\\claude.cmd");
    // Volta is tried last, only after every npm and nvm place has missed.
    if (probes.fileExists(volta))
        co_return volta;

    co_return std::nullopt;
}

// A PATH hit is taken before any fixed place, and only files the user may execute are returned.
std::optional<QString> findClaudePathUnix(const SearchProbes &probes)
{
    const QString home = homeFromProbes(probes);

    // Empty or relative PATH entries would make the project folder part of the search.
    const QString path = probes.environment(QStringLiteral("PATH")).value_or(QString());
    // Splitting on ':' with SkipEmptyParts drops "::" gaps; the startsWith check below also
    // rejects relative entries such as "bin".
    for (const QString &folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        // A trailing slash is kept as it is rather than doubled. For example, "/usr/bin/" and
        // "/usr/bin" both give "/usr/bin/claude".
        const QString candidate =
            (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + QStringLiteral("claude");
        if (probes.isExecutableFile(candidate))
            return candidate;
    }

    QStringList candidates;
    // Paths under the home folder are tried only when a home is known, so an empty home never
    // turns them into root-relative paths such as "/.local/bin/claude".
    if (!home.isEmpty()) {
        candidates << home + QStringLiteral("/.local/bin/claude") << home + QStringLiteral("/.claude/local/claude")
                   << home + QStringLiteral("/.npm-global/bin/claude");
    }
    // /usr/local/bin is always tried, with or without a home.
    candidates << QStringLiteral("/usr/local/bin/claude");
    for (const QString &candidate : std::as_const(candidates)) {
        if (probes.isExecutableFile(candidate))
            return candidate;
    }

    if (!home.isEmpty()) {
        // nvm: the newest Node version (by number, not by text) that carries the CLI.
        const QString nodeVersions = home + QStringLiteral("/.nvm/versions/node");
        if (const std::optional<QStringList> names = probes.listFolder(nodeVersions)) {
            QList<std::pair<QVersionNumber, QString>> versions;
            for (const QString &name : *names) {
                // A leading 'v' is dropped before parsing, so "v18.2.0" parses as 18.2.0.
                const QString number = name.startsWith(QLatin1Char('v')) ? name.mid(1) : name;
                versions.append({QVersionNumber::fromString(number), name});
            }
            // Numeric order comes first, so 18.2.0 sorts ahead of 9.11.1. Names that do not parse
            // give a null version that sorts last, and equal versions are ordered by name,
            // descending.
            std::stable_sort(versions.begin(), versions.end(), [](const auto &a, const auto &b) {
                if (a.first != b.first)
                    return a.first > b.first;
                return a.second > b.second;
            });
            for (const auto &[version, name] : std::as_const(versions)) {
                const QString candidate = nodeVersions + QLatin1Char('/') + name + QStringLiteral("/bin/claude");
                if (probes.isExecutableFile(candidate))
                    return candidate;
            }
        }

        // Volta is tried only after no nvm version holds an executable claude.
        const QString volta = home + QStringLiteral("/.volta/bin/claude");
        if (probes.isExecutableFile(volta))
            return volta;
    }
    return std::nullopt;
}

}  // namespace orva::claude
