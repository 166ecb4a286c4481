#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The version answer of the maker's web service and the rules applied to it; no network here.
namespace orva::update {

enum class UpdateStatus { upToDate, updateAvailable, updateRequired, checkFailed };

// The answer of the version endpoint.
struct VersionInfo
{
    QString version;  // the newest version
    QString minVersion;  // the oldest version that may still run
    QString downloadUrl;  // where the newest version is downloaded
    std::optional<QString> releaseNotes;  // absent or null: none

    // None when a required member is missing or not a string, or releaseNotes is
    // neither a string nor null. Other members are ignored.
    static std::optional<VersionInfo> fromJson(const QJsonObject &object);
};

// Splits at "."; a piece of ASCII digits is its number, any other piece 0.
QList<qint64> parseVersion(const QString &text);
// Compares the first three numbers; missing ones count as 0, later ones are ignored.
bool isVersionLessThan(const QList<qint64> &a, const QList<qint64> &b);
// Where the installed version stands against an answer.
UpdateStatus compareVersions(const QString &installed, const VersionInfo &info);

// The page "download" opens: the answer's address when it is a valid http or https address,
// else `fallback`. The system's handler would also run a file: or custom-scheme address, so an
// answer from the network may only name a web page.
QUrl downloadPageUrl(const std::optional<VersionInfo> &answer, const QUrl &fallback);

}  // namespace orva::update
