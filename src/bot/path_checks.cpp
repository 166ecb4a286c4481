#include "bot/path_checks.h"

#include "core/utf16_cut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace orva::bot {

namespace {

QString absoluteFrom(const QString &path, const QString &base)
{
    const QString native = QDir::fromNativeSeparators(path);
    if (QDir::isAbsolutePath(native) || base.isEmpty())
        return native;
    return QDir::fromNativeSeparators(base) + QLatin1Char('/') + native;
}

bool isBelowClean(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.size() > prefix.size() && path.startsWith(prefix);
}

}  // namespace

QString resolvedPath(const QString &path, const QString &base)
{
    const QString absolute = absoluteFrom(path, base);
    if (absolute.isEmpty())
        return {};
    std::error_code error;
    // weakly_canonical resolves the part that exists element by element, as the system does,
    // and only then cleans the rest lexically.
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::path(QFile::encodeName(absolute).toStdString()), error);
    if (error)
        return QDir::cleanPath(absolute);
    return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(resolved.string())));
}

bool isInsideFolder(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    return isBelowClean(resolvedPath(path, folder), resolvedPath(folder, {}));
}

ShownPath shownPath(const QString &path, const QString &projectPath)
{
    ShownPath shown;
    if (path.isEmpty())
        return shown;
    const QString cleaned = QDir::cleanPath(absoluteFrom(path, projectPath));
    const QString project =
        projectPath.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(projectPath));
    if (isBelowClean(cleaned, project)) {
        shown.text = cleaned.mid(project.size() + (project.endsWith(QLatin1Char('/')) ? 0 : 1));
        shown.outside = !isInsideFolder(path, projectPath);
    } else {
        shown.text = cleaned;
        shown.outside = true;
    }
    return shown;
}

QString shortenPathMiddle(const QString &path, qsizetype limit)
{
    if (path.size() <= limit || limit < 2)
        return path.size() <= limit ? path : orva::core::cutWithEllipsis(path, limit);
    const qsizetype room = limit - 1;  // one unit for "…"
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype nameLength = path.size() - slash;  // with its slash, when there is one
    // The file name whole when it leaves a little of the start; else the end of it.
    const qsizetype tail = nameLength <= room - 4 ? std::max(nameLength, room / 2) : room;
    qsizetype tailStart = path.size() - tail;
    if (tailStart > 0 && tailStart < path.size() && QChar::isLowSurrogate(path.at(tailStart).unicode()))
        ++tailStart;
    const qsizetype head = orva::core::safeCutPoint(path, room - (path.size() - tailStart));
    return path.left(head) + QStringLiteral("…") + path.mid(tailStart);
}

bool looksLikeImage(const QByteArray &head)
{
    return head.startsWith("\x89PNG\r\n\x1a\n") || head.startsWith("\xff\xd8\xff") || head.startsWith("GIF87a")
        || head.startsWith("GIF89a") || (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP");
}

ImageCheck checkImageForUpload(const QString &path, const QString &projectPath, const QString &tempFolder)
{
    ImageCheck check;
    const QString real = resolvedPath(path, projectPath);
    if (!isInsideFolder(real, projectPath) && !isInsideFolder(real, tempFolder)) {
        check.refusal = QStringLiteral("outside the project");
        return check;
    }
    const QFileInfo info(real);
    if (info.isSymLink() || !info.isFile()) {
        check.refusal = QStringLiteral("not a regular file");
        return check;
    }
#if defined(Q_OS_UNIX)
    // The temporary folder is shared by every user of the machine: a file someone else left
    // there is not this user's to send.
    if (info.ownerId() != uint(::getuid())) {
        check.refusal = QStringLiteral("not owned by you");
        return check;
    }
#endif
    QFile file(real);
    if (!file.open(QIODevice::ReadOnly)) {
        check.refusal = QStringLiteral("cannot be read");
        return check;
    }
    if (!looksLikeImage(file.read(12))) {
        check.refusal = QStringLiteral("not a PNG, JPEG, GIF or WebP image");
        return check;
    }
    check.upload = real;
    return check;
}

}  // namespace orva::bot
