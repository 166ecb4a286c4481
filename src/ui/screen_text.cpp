#include "ui/screen_text.h"

#include <QStringList>

namespace orva::ui {

QString _shortenPath(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("Not set");
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() <= 2)
        return path;
    return QStringLiteral(".../") + parts.sliced(parts.size() - 2).join(QLatin1Char('/'));
}

QString runningSummary(int running, int total)
{
    if (total == 0)
        return QStringLiteral("No projects");
    if (running > 0)
        return QStringLiteral("%1/%2 running").arg(running).arg(total);
    return QStringLiteral("Stopped");
}

}  // namespace orva::ui
