#include "app/install_layout.h"

#include "build_config.h"

#include <QDir>
#include <QFileInfo>

namespace orva::app {

QString assetsDirFor(const QString &executableDir)
{
    const QDir dir(executableDir);
    const QString beside = dir.filePath(QStringLiteral("assets"));
    if (QFileInfo(beside).isDir())
        return beside;
    const QString installed = QDir::cleanPath(dir.filePath(QString::fromUtf8(orva::build::kInstalledAssetsFromBin)));
    if (QFileInfo(installed).isDir())
        return installed;
    return beside;
}

}  // namespace orva::app
