#include "update/version_info.h"

#include <QJsonValue>

namespace orva::update {

std::optional<VersionInfo> VersionInfo::fromJson(const QJsonObject &object)
{
    const QJsonValue version = object.value(QLatin1StringView("version"));
    const QJsonValue minVersion = object.value(QLatin1StringView("minVersion"));
    const QJsonValue downloadUrl = object.value(QLatin1StringView("downloadUrl"));
    const QJsonValue releaseNotes = object.value(QLatin1StringView("releaseNotes"));
    if (!version.isString() || !minVersion.isString() || !downloadUrl.isString())
        return std::nullopt;
    if (!releaseNotes.isUndefined() && !releaseNotes.isNull() && !releaseNotes.isString())
        return std::nullopt;

    VersionInfo info;
    info.version = version.toString();
    info.minVersion = minVersion.toString();
    info.downloadUrl = downloadUrl.toString();
    if (releaseNotes.isString())
        info.releaseNotes = releaseNotes.toString();
    return info;
}

QList<qint64> parseVersion(const QString &text)
{
    QList<qint64> numbers;
    for (const QString &piece : text.split(QLatin1Char('.'))) {
        bool allDigits = !piece.isEmpty();
        for (const QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                allDigits = false;
                break;
            }
        }
        bool ok = false;
        const qint64 number = allDigits ? piece.toLongLong(&ok) : 0;
        numbers.append(ok ? number : 0);
    }
    return numbers;
}

bool isVersionLessThan(const QList<qint64> &a, const QList<qint64> &b)
{
    for (qsizetype i = 0; i < 3; ++i) {
        const qint64 left = a.value(i, 0);
        const qint64 right = b.value(i, 0);
        if (left < right)
            return true;
        if (left > right)
            return false;
    }
    return false;
}

UpdateStatus compareVersions(const QString &installed, const VersionInfo &info)
{
    const QList<qint64> current = parseVersion(installed);
    if (isVersionLessThan(current, parseVersion(info.minVersion)))
        return UpdateStatus::updateRequired;
    if (isVersionLessThan(current, parseVersion(info.version)))
        return UpdateStatus::updateAvailable;
    return UpdateStatus::upToDate;
}

QUrl downloadPageUrl(const std::optional<VersionInfo> &answer, const QUrl &fallback)
{
    if (!answer)
        return fallback;
    const QUrl url(answer->downloadUrl);
    const bool web = url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    return web ? url : fallback;
}

}  // namespace orva::update
