#include "bot/ship/work_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orva::bot::ship {

using orva::core::Result;

namespace {

// git's object name of the empty tree: the base of a repository without a commit.
const QString kEmptyTree = QStringLiteral("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
// A new file larger than this is named, not read.
constexpr qint64 kLargestReadNewFile = 4 << 20;

}  // namespace

std::optional<QString> repositoryTop(const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    QDir dir(QFileInfo(folder).canonicalFilePath());
    if (dir.path().isEmpty())
        return std::nullopt;
    while (true) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral(".git"))))
            return dir.path();
        if (!dir.cdUp())
            return std::nullopt;
    }
}

WorkTree::WorkTree(QString projectPath, std::shared_ptr<core::Clock> clock, std::chrono::milliseconds timeLimit)
    : _projectPath(std::move(projectPath))
    , _top(repositoryTop(_projectPath))
    , _clock(std::move(clock))
    , _timeLimit(timeLimit)
{
    if (_top) {
        const QString relative = QDir(*_top).relativeFilePath(QFileInfo(_projectPath).canonicalFilePath());
        if (!relative.isEmpty() && relative != QLatin1String("."))
            _prefix = relative + QLatin1Char('/');
    }
}

QCoro::Task<Result<ToolOutput>> WorkTree::git(QStringList arguments, QByteArray input,
                                              std::optional<std::chrono::milliseconds> limit) const
{
    ToolCall call;
    call.program = QStringLiteral("git");
    call.arguments = std::move(arguments);
    call.folder = _projectPath;
    call.input = std::move(input);
    call.timeLimit = limit.value_or(_timeLimit);
    co_return co_await runTool(std::move(call), _clock);
}

QString WorkTree::_fromTop(const QString &path) const
{
    return path.startsWith(_prefix) ? path.mid(_prefix.size()) : path;
}

QCoro::Task<std::optional<QByteArray>> WorkTree::state() const
{
    const Result<ToolOutput> status =
        co_await git(toolArguments(QStringLiteral("status"), QStringLiteral("--porcelain=v2"), QStringLiteral("-z"),
                                   QStringLiteral("--untracked-files=all"), QStringLiteral("--"), QStringLiteral(".")));
    if (!status.ok() || !status->ok())
        co_return std::nullopt;
    QByteArray state = status->out;
    if (state.isEmpty())
        co_return state;
    const QDir top(*_top);
    for (const StatusEntry &entry : parseStatus(status->out)) {
        const QFileInfo info(top.filePath(entry.path));
        state += '\n' + entry.path.toUtf8() + ' ' + QByteArray::number(info.size()) + ' '
            + QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' '
            + QByteArray::number(info.metadataChangeTime().toMSecsSinceEpoch());
    }
    co_return state;
}

QCoro::Task<QString> WorkTree::base() const
{
    const Result<ToolOutput> head = co_await git(toolArguments(QStringLiteral("rev-parse"), QStringLiteral("--verify"),
                                                               QStringLiteral("-q"), QStringLiteral("HEAD")));
    const QString from = head.ok() && head->ok() ? QStringLiteral("HEAD") : kEmptyTree;
    co_return from;
}

QCoro::Task<Result<QStringList>> WorkTree::_untracked(QString path) const
{
    const QString pathspec = path.isEmpty() ? QStringLiteral(".") : path;
    const Result<ToolOutput> status =
        co_await git(toolArguments(QStringLiteral("status"), QStringLiteral("--porcelain=v2"), QStringLiteral("-z"),
                                   QStringLiteral("--untracked-files=all"), QStringLiteral("--"), pathspec));
    if (!status.ok())
        co_return status.error();
    if (!status->ok())
        co_return core::Error{core::ErrorKind::file, status->message()};
    QStringList untracked;
    for (const StatusEntry &entry : parseStatus(status->out)) {
        if (entry.kind == StatusEntry::Kind::untracked)
            untracked << _fromTop(entry.path);
    }
    co_return untracked;
}

QCoro::Task<Result<ChangeSummary>> WorkTree::summary() const
{
    const QString from = co_await base();
    const Result<ToolOutput> numstat = co_await git(toolArguments(
        QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("-z"), QStringLiteral("--relative"),
        QStringLiteral("-M"), QStringLiteral("--no-ext-diff"), from, QStringLiteral("--"), QStringLiteral(".")));
    if (!numstat.ok())
        co_return numstat.error();
    if (!numstat->ok())
        co_return core::Error{core::ErrorKind::file, numstat->message()};
    ChangeSummary summary;
    summary.files = parseNumstat(numstat->out);
    const Result<QStringList> untracked = co_await _untracked({});
    if (!untracked.ok())
        co_return untracked.error();
    const QDir project(_projectPath);
    for (const QString &path : *untracked) {
        NumstatEntry entry;
        entry.path = path;
        QFile file(project.filePath(path));
        if (file.size() <= kLargestReadNewFile && file.open(QIODevice::ReadOnly)) {
            if (const std::optional<int> lines = untrackedLineCount(file.readAll())) {
                entry.added = *lines;
                entry.removed = 0;
            }
        }
        summary.files.append(entry);
    }
    co_return summary;
}

QCoro::Task<Result<QStringList>> WorkTree::diffBlocks(QString path) const
{
    const QString from = co_await base();
    const QString pathspec = path.isEmpty() ? QStringLiteral(".") : path;
    const Result<ToolOutput> diff = co_await git(
        toolArguments(QStringLiteral("diff"), QStringLiteral("--no-color"), QStringLiteral("--no-ext-diff"),
                      QStringLiteral("--relative"), QStringLiteral("-M"), from, QStringLiteral("--"), pathspec));
    if (!diff.ok())
        co_return diff.error();
    if (!diff->ok())
        co_return core::Error{core::ErrorKind::file, diff->message()};
    QStringList blocks = splitDiffByFile(QString::fromUtf8(diff->out));
    const Result<QStringList> untracked = co_await _untracked(pathspec);
    if (!untracked.ok())
        co_return untracked.error();
    const QDir project(_projectPath);
    for (const QString &file : *untracked) {
        QFile content(project.filePath(file));
        if (content.size() > kLargestReadNewFile || !content.open(QIODevice::ReadOnly)) {
            blocks << untrackedFileDiff(file, QByteArray(1, '\0'));
            continue;
        }
        blocks << untrackedFileDiff(file, content.readAll());
    }
    co_return blocks;
}

}  // namespace orva::bot::ship
