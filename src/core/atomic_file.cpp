#include "core/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace orva::core {

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions,
                         QString *error)
{
    const auto failed = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("cannot create folder %1").arg(folder));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // The temporary file would otherwise take the old file's permissions, or
    // the umask's; set them before any byte is in it.
    if (!file.setPermissions(permissions)) {
        file.cancelWriting();
        return failed(file.errorString());
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return failed(file.errorString());
    }
    // commit() flushes, syncs and renames; until then the old file is in place.
    if (!file.commit())
        return failed(file.errorString());
    return true;
}

}  // namespace orva::core
