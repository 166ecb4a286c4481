#include "bot/download_folder.h"

#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace orva::bot {

PathFacts probePath(const QString &path)
{
    const QFileInfo info(path);
    PathFacts facts;
    facts.isLink = info.isSymLink() || info.isJunction();
    facts.exists = info.exists() || facts.isLink;
    facts.isDir = !facts.isLink && info.isDir();
#if defined(Q_OS_UNIX)
    if (facts.exists && !facts.isLink)
        facts.ownerId = info.ownerId();
#endif
    return facts;
}

std::optional<uint> currentUserId()
{
#if defined(Q_OS_UNIX)
    return uint(::geteuid());
#else
    return std::nullopt;
#endif
}

std::optional<QString> downloadFolderProblem(const QString &path, const PathFacts &facts, std::optional<uint> userId)
{
    if (!facts.exists)
        return std::nullopt;
    const QString shown = QDir::toNativeSeparators(path);
    if (facts.isLink)
        return QStringLiteral("the download folder %1 is a link").arg(shown);
    if (!facts.isDir)
        return QStringLiteral("the download folder %1 is not a folder").arg(shown);
    if (facts.ownerId && userId && *facts.ownerId != *userId)
        return QStringLiteral("the download folder %1 belongs to another user").arg(shown);
    return std::nullopt;
}

bool isDownloadName(const QString &fileName)
{
    // A download cut off by a crash leaves its partial file, "{name}.part-XXXXXX", behind.
    static const QRegularExpression photo(QStringLiteral("^photo_[0-9]+_[0-9]+\\.jpg(\\.part-[A-Za-z0-9]{6})?$"));
    static const QRegularExpression document(QStringLiteral("^[0-9]+_.+$"));
    return photo.match(fileName).hasMatch() || document.match(fileName).hasMatch();
}

std::optional<QString> prepareDownloadFolder(const QString &path)
{
    PathFacts facts = probePath(path);
    if (!facts.exists) {
        // Downloads are the owner's photos and documents: nobody else may list or read them.
        orva::core::makePrivateFolder(path);
        facts = probePath(path);
        if (!facts.exists)
            return QStringLiteral("the download folder %1 could not be created").arg(QDir::toNativeSeparators(path));
    }
    if (auto problem = downloadFolderProblem(path, facts, currentUserId()))
        return problem;
    orva::core::restrictToOwner(path, orva::core::kOwnerOnlyFolder);

    // Created exclusively: an existing file, or a link placed there, is left as it is. Its rights
    // are given explicitly, never through the umask, which the CLI inherits.
    const QString ignorePath = QDir(path).filePath(QStringLiteral(".gitignore"));
    if (!probePath(ignorePath).exists) {
        QFile ignore(ignorePath);
        if (ignore.open(QIODevice::WriteOnly | QIODevice::NewOnly, orva::core::kOwnerOnlyFile)) {
            ignore.setPermissions(orva::core::kOwnerOnlyFile);
            ignore.write(kDownloadFolderIgnore);
        }
    }
    return std::nullopt;
}

core::Result<int> cleanDownloadFolder(const QString &path, const QDateTime &cutoff)
{
    const PathFacts facts = probePath(path);
    if (!facts.exists)
        return 0;
    if (const std::optional<QString> refused = downloadFolderProblem(path, facts, currentUserId()))
        return core::Error{core::ErrorKind::file, *refused};

    int removed = 0;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || entry.isJunction() || !entry.isFile() || !isDownloadName(entry.fileName()))
            continue;
        if (entry.lastModified() >= cutoff)
            continue;
        if (!QFile::remove(entry.absoluteFilePath()))
            return core::Error{core::ErrorKind::file, QStringLiteral("cannot delete %1").arg(entry.fileName())};
        ++removed;
    }
    return removed;
}

}  // namespace orva::bot
