#include "core/private_files.h"

#include <QFile>
#include <QFileInfo>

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

}  // namespace orva::core
