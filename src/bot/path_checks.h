#pragma once

#include <QString>

#include <optional>

// Where a path the CLI names really leads, and whether the bot may act on it. Pure functions
// over the file system: they read it, never change it.
namespace orva::bot {

// The path the way the system reaches it: a relative path taken from `base`, links resolved as
// far as the path exists, and "." and ".." taken after that (so "link/.." is the link's parent
// folder, not `base`).
QString resolvedPath(const QString &path, const QString &base);

// True when `path` lies below `folder` (not the folder itself), both resolved first.
bool isInsideFolder(const QString &path, const QString &folder);

// A path as a question shows it: cleaned (no "." or ".." segments), relative to the project when
// it lies inside it and absolute otherwise. `outside` is also set when the cleaned path looks
// inside but its links lead out.
struct ShownPath
{
    QString text;
    bool outside = false;
};
ShownPath shownPath(const QString &path, const QString &projectPath);

// Cuts the middle out of a long path so that its end, the file name, stays readable; "…" marks
// the cut. At most `limit` UTF-16 units.
QString shortenPathMiddle(const QString &path, qsizetype limit);

// Whether an image an answer names may be uploaded: its real path must lie inside the project or
// the temporary folder, and it must be a regular file of this user whose first bytes are those
// of a PNG, JPEG, GIF or WebP image. `upload` is the real path to send; `refusal` says why not.
struct ImageCheck
{
    QString upload;
    std::optional<QString> refusal;
};
ImageCheck checkImageForUpload(const QString &path, const QString &projectPath, const QString &tempFolder);

// True when the bytes begin like a PNG, JPEG, GIF or WebP file.
bool looksLikeImage(const QByteArray &head);

}  // namespace orva::bot
