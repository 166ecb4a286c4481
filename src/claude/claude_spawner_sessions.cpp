// ClaudeSpawner's work on the CLI's session files: the folder of a project, the listing of its
// sessions, and the rewrite of the newest one that replaces embedded images and long base64 data.

#include "claude/claude_spawner.h"

#include "claude/claude_error.h"
#include "claude/session_files.h"
#include "claude/session_io.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace orva::claude {

using namespace std::chrono_literals;

namespace {

// Lets the event loop run between slices of long file work.
QCoro::Task<> yieldToEventLoop()
{
    co_await QCoro::sleepFor(0ms);
}

}  // namespace

QString ClaudeSpawner::sessionFolderFor(const QString &projectPath)
{
    const QString projects = homeDir() + QStringLiteral("/.claude/projects/");
    // The CLI names the folder after its working folder with links resolved.
    QString resolved = QFileInfo(projectPath).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = projectPath;
    resolved = QDir::toNativeSeparators(resolved);
    const QString folder = projects + sessionFolderName(resolved);
    if constexpr (kWindows) {
        if (!QFileInfo(folder).isDir()) {
            const QString legacy = projects + legacySessionFolderName(QDir::toNativeSeparators(projectPath));
            if (QFileInfo(legacy).isDir())
                return legacy;
        }
    }
    return folder;
}

QCoro::Task<QList<SessionSummary>> ClaudeSpawner::listSessions(QString projectPath)
{
    QList<SessionSummary> sessions;
    const QString folder = sessionFolderFor(projectPath);
    if (!QFileInfo(folder).isDir())
        co_return sessions;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!name.endsWith(QStringLiteral(".jsonl")))
            continue;
        const qint64 size = entry.size();  // of the target, for a link
        if (size > kMaxListedSessionBytes)
            continue;
        std::optional<QString> prompt = readFirstPrompt(entry.filePath());
        if (!prompt)
            continue;
        sessions.append(SessionSummary{*prompt, sessionIdFromFileName(name), entry.lastModified(), size});
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const SessionSummary &a, const SessionSummary &b) { return a.modified > b.modified; });
    co_return sessions;
}

QCoro::Task<core::Result<std::optional<StubResult>>> ClaudeSpawner::stubCurrentSession(QString projectPath)
{
    using Found = std::optional<StubResult>;
    if (_isRunning)
        co_return runnerBusyError();
    // A kept CLI holds the session's old content in memory and would send it again; it writes to
    // its session as it exits, so the rewrite starts once it has.
    endReady();
    QPointer<ClaudeSpawner> self(this);
    const quint64 claim = _claim();
    const auto release = qScopeGuard([self, claim] {
        if (self)
            self->_release(claim);
    });
    co_await _endedExited();
    if (!self)
        co_return core::Error{core::ErrorKind::cancelled, QString()};

    const QString folder = sessionFolderFor(projectPath);
    if (!QFileInfo(folder).isDir())
        co_return Found();

    const std::optional<QFileInfo> chosen = newestSessionFile(folder);
    if (!chosen)
        co_return Found();

    const QString path = chosen->filePath();
    StubResult result;
    result.sessionId = sessionIdFromFileName(chosen->fileName());
    result.bytesBefore = chosen->size();

    // The new backup is written beside the old one and replaces it only when the rewrite is
    // done: a failure midway leaves the previous backup as it was.
    const QString backup = path + QStringLiteral(".bak");
    const QString newBackup = backup + QStringLiteral(".new");
    QFile::remove(newBackup);
    if (QFile source(path); !source.copy(newBackup))
        co_return sessionFileError(QStringLiteral("Cannot back up %1: %2").arg(path, source.errorString()));
    const auto dropNewBackup = qScopeGuard([newBackup] { QFile::remove(newBackup); });

    SessionRewriter rewriter(path);
    if (const core::Result<void> opened = rewriter.open(); !opened.ok())
        co_return opened.error();
    constexpr qint64 kSlice = 8 << 20;
    for (;;) {
        const core::Result<bool> more = rewriter.step(kSlice);
        if (!more.ok())
            co_return more.error();
        if (!*more)
            break;
        co_await yieldToEventLoop();
    }

    // The CLI (run from a terminal, say) may have written to the session meanwhile: committing
    // would lose that. Nothing is changed then.
    const QFileInfo now(path);
    if (now.size() != result.bytesBefore || now.lastModified() != chosen->lastModified())
        co_return sessionFileError(QStringLiteral("The session changed while it was being stubbed; nothing was "
                                                  "changed. Try again when Claude is idle."));
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(newBackup).toStdString(), QFile::encodeName(backup).toStdString(), error);
    if (error)
        co_return sessionFileError(QStringLiteral("Cannot replace the backup %1").arg(backup));
    if (const core::Result<void> committed = rewriter.commit(); !committed.ok())
        co_return committed.error();

    result.stubbed = rewriter.stubbed();
    result.bytesAfter = QFileInfo(path).size();
    co_return Found(result);
}

}  // namespace orva::claude
