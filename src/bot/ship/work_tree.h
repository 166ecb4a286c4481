#pragma once

#include "bot/ship/ship_process.h"
#include "bot/ship/ship_texts.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace orva::bot::ship {

// The folder holding the ".git" of the repository `folder` lies in (the folder itself or one
// above it); none outside a repository. Reads the file system only, so a run outside git costs
// nothing more than these look-ups.
std::optional<QString> repositoryTop(const QString &folder);

// The git working tree of a project folder (which may be a folder inside the repository: every
// call is limited to it with the pathspec "."). Each method runs git as a child process in the
// project folder, within the time limit on the bot's clock.
class WorkTree final
{
public:
    WorkTree(QString projectPath, std::shared_ptr<core::Clock> clock, std::chrono::milliseconds timeLimit);

    bool isRepository() const { return _top.has_value(); }
    const QString &projectPath() const { return _projectPath; }

    // git with these arguments, in the project folder, within the limit.
    QCoro::Task<core::Result<ToolOutput>> git(QStringList arguments, QByteArray input = {},
                                              std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

    // The tree as it is, for telling whether a run changed it: git's status of the project folder
    // with the size and change time of each path it names (so an edit of a file that was
    // already changed counts too). Empty when clean; none when git failed.
    QCoro::Task<std::optional<QByteArray>> state() const;

    // The files changed against the last commit (or, before the first one, against nothing), new
    // files included, with their line counts.
    QCoro::Task<core::Result<ChangeSummary>> summary() const;

    // The diff of the tree against the last commit cut into files, new files included; only the
    // files at or below `path` (relative to the project) when it is given.
    QCoro::Task<core::Result<QStringList>> diffBlocks(QString path = {}) const;

    // The commit diffs are taken against: "HEAD", or git's empty tree before the first commit.
    QCoro::Task<QString> base() const;

private:
    // Untracked files of the project folder, relative to it.
    QCoro::Task<core::Result<QStringList>> _untracked(QString path) const;
    // A status path (relative to the repository's top) relative to the project folder.
    QString _fromTop(const QString &path) const;

    QString _projectPath;
    std::optional<QString> _top;
    QString _prefix;  // the project folder relative to the top, with "/" at its end; empty at the top
    std::shared_ptr<core::Clock> _clock;
    std::chrono::milliseconds _timeLimit;
};

}  // namespace orva::bot::ship
