#pragma once

#include "core/result.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The project's download folder (".telegram-images"): photos and files sent from the phone land
// there, and old ones are cleared out again. The folder sits inside the user's repository, whose
// content the bot does not control, so nothing here follows a link or deletes a file the bot did
// not name itself.
namespace orva::bot {

// What is at a path, seen without following a link.
struct PathFacts
{
    bool exists = false;  // something is there; a link counts, even one that points nowhere
    bool isLink = false;  // a symbolic link (or, on Windows, a junction or shortcut)
    bool isDir = false;
    std::optional<uint> ownerId;  // none where the platform has no numeric owners
};

PathFacts probePath(const QString &path);
// The effective user id of this process; none where the platform has no numeric owners.
std::optional<uint> currentUserId();

// Why the bot must neither clean nor fill the folder, or none when it may. A folder that does not
// exist yet has no problem: it is made on first use.
std::optional<QString> downloadFolderProblem(const QString &path, const PathFacts &facts, std::optional<uint> userId);

// Whether the bot itself names files so: "photo_{ms}_{index}.jpg" or "{ms}_{name}", or a partial
// download of one of them.
bool isDownloadName(const QString &fileName);

// Content of the ".gitignore" in the folder: nothing sent from the phone ends up in a commit.
inline constexpr char kDownloadFolderIgnore[] = "*\n";

// Makes the folder (with its parents) when nothing is at the path yet, and gives it its
// ".gitignore" when it has none. Returns why downloads must be refused, or none.
std::optional<QString> prepareDownloadFolder(const QString &path);

// Deletes the bot's own downloads modified before cutoff: regular files with a download name
// directly in the folder. Links, folders, other files and the ".gitignore" stay. Yields how many
// went; a folder that must not be touched (see prepareDownloadFolder) or a file that cannot be
// deleted is a file error, the latter ending the pass.
core::Result<int> cleanDownloadFolder(const QString &path, const QDateTime &cutoff);

}  // namespace orva::bot
