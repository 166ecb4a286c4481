#include "claude/plan_files.h"

#include "core/home_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orva::claude {

namespace {

// Plans written within this many whole seconds before the check are the run's own.
constexpr qint64 kPlanMaxAgeSeconds = 60;

}  // namespace

QString plansFolder()
{
    return QDir::toNativeSeparators(orva::core::homeDir() + QStringLiteral("/.claude/plans"));
}

core::Result<std::optional<PlanFile>> findNewPlan(const QString &folder, const QDateTime &now)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return std::optional<PlanFile>();
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);

    std::optional<QFileInfo> newest;
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !entry.fileName().endsWith(QLatin1String(".md")))
            continue;
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid())
            return core::Error{core::ErrorKind::file,
                               QStringLiteral("cannot read the modification time of %1").arg(entry.fileName())};
        // Whole seconds, truncated towards zero: 60.9 seconds still counts as 60.
        const qint64 ageSeconds = modified.msecsTo(now) / 1000;
        if (ageSeconds > kPlanMaxAgeSeconds)
            continue;
        if (!newest || modified > newest->lastModified())
            newest = entry;
    }
    if (!newest)
        return std::optional<PlanFile>();

    QFile file(newest->absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return core::Error{core::ErrorKind::file, QStringLiteral("%1: %2").arg(newest->fileName(), file.errorString())};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return core::Error{core::ErrorKind::file, QStringLiteral("%1: %2").arg(newest->fileName(), file.errorString())};
    if (bytes.isEmpty())
        return std::optional<PlanFile>();
    return std::optional<PlanFile>(PlanFile{newest->fileName(), QString::fromUtf8(bytes)});
}

}  // namespace orva::claude
