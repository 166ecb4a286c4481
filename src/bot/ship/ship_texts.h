#pragma once

// The shipping room's pure parts: reading git's machine output, and the texts and pages the chat
// gets. No process, no event loop, no file system beyond what a function's name says.

#include "bot/telegram_format.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orva::bot::ship {

// One path of `git status --porcelain=v2 -z`.
struct StatusEntry
{
    enum class Kind { changed, renamed, unmerged, untracked, ignored };
    Kind kind = Kind::changed;
    QString path;  // relative to the repository's top folder, as git prints it
    QString originalPath;  // renamed: where it came from
    QString xy;  // the staged and unstaged state letters ("M.", ".D", "??")

    friend bool operator==(const StatusEntry &, const StatusEntry &) = default;
};

// The entries of `git status --porcelain=v2 -z` (header lines starting with "#" are skipped).
// A record it cannot read ends the reading: what came before it is kept.
QList<StatusEntry> parseStatus(const QByteArray &output);

// One file of `git diff --numstat -z`: lines added and removed; none for a binary file.
struct NumstatEntry
{
    QString path;
    std::optional<int> added;
    std::optional<int> removed;
    bool binary() const { return !added.has_value(); }

    friend bool operator==(const NumstatEntry &, const NumstatEntry &) = default;
};

// The entries of `git diff --numstat -z`; a rename counts under its new path.
QList<NumstatEntry> parseNumstat(const QByteArray &output);

// What a changes card says: the files changed (tracked and new), with their line counts.
struct ChangeSummary
{
    QList<NumstatEntry> files;
    int added() const;
    int removed() const;
};

// "📝 3 files changed · +42 −7", then the files one to a line, shortened, at most `shown` of
// them and "… and N more".
QString changesCardText(const ChangeSummary &summary, int shown = 10);

// A new file as `git diff` shows it (against /dev/null), for files git does not track yet; a
// binary one (a NUL byte in its first 8000 bytes) as git's "Binary files … differ" line.
QString untrackedFileDiff(const QString &path, const QByteArray &content);
// Lines a new file adds (a last line without its line break counts); none for a binary one.
std::optional<int> untrackedLineCount(const QByteArray &content);

// A whole `git diff` output cut into its files, each starting at its "diff --git" line.
QStringList splitDiffByFile(const QString &diff);
// The path a file's diff block names (its "+++ b/" line, else its header).
QString diffBlockPath(const QString &block);
// True for a block git printed as "Binary files … differ".
bool isBinaryDiffBlock(const QString &block);

// The diff as the chat reads it: each file as a code block with language "diff", a binary file
// only named.
FormattedText diffText(const QStringList &blocks);
// The same cut into messages by the formatted splitter, as the chat gets them.
QList<FormattedText> diffPages(const QStringList &blocks, qsizetype limit = kTelegramMessageLimit);
// More pages than this and the diff goes as a .diff document instead.
inline constexpr int kMaxDiffPages = 4;

// Text git printed, fit to be shown: user names and passwords taken out of every URL in it
// ("https://user:secret@host/…" becomes "https://host/…"), trailing blank space trimmed.
QString withoutCredentials(const QString &text);

// A commit message Claude wrote: code fences and surrounding blank lines taken off; empty when
// nothing is left.
QString cleanCommitMessage(const QString &answer);

// The page of a hosting service where a pull (or merge) request for `branch` is opened, for a
// GitHub or GitLab remote address (https, ssh or scp-like); none for another host.
std::optional<QString> compareLink(const QString &remoteUrl, const QString &branch);

// "Push 2 commits to origin/feature-x?"
QString pushQuestionText(int commits, const QString &target);

// One entry of `git stash list -z --format=%gd%x00%H%x00%gs`: "stash@{0}", its commit, its message.
struct StashEntry
{
    QString ref;
    QString commit;
    QString message;

    friend bool operator==(const StashEntry &, const StashEntry &) = default;
};
QList<StashEntry> parseStashList(const QByteArray &output);

}  // namespace orva::bot::ship
