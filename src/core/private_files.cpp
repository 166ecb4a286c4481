#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace orva::core {

Tightening restrictToOwner(const QString &path, QFileDevice::Permissions ownerRights)
{
#if defined(Q_OS_UNIX)
    const QFileInfo info(path);
    if (info.isSymLink() || !info.exists())
        return Tightening::unchanged;
    constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions current = info.permissions();
    if (!(current & others))
        return Tightening::unchanged;
    return QFile::setPermissions(path, ownerRights) ? Tightening::tightened : Tightening::failed;
#else
    Q_UNUSED(path);
    Q_UNUSED(ownerRights);
    return Tightening::unchanged;
#endif
}

bool makePrivateFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        if (!info.isDir())
            return false;
        restrictToOwner(path, kOwnerOnlyFolder);
        return true;
    }
    const QString parent = info.absolutePath();
    if (!QDir().mkpath(parent))
        return false;
#if defined(Q_OS_UNIX)
    // Created with no rights for others from the start, then set exactly: the umask may take
    // away, never add, and may have taken some of the owner's.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && !QFileInfo(path).isDir())
        return false;
    return QFile::setPermissions(path, kOwnerOnlyFolder);
#else
    return QDir().mkdir(path) || QFileInfo(path).isDir();
#endif
}

}  // namespace orva::core
