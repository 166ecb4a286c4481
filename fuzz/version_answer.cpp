// The version answer of the maker's service and the version comparison. Properties: comparison
// is a strict order on the first three numbers, and the download page is only ever http(s).
#include "fuzz_check.h"
#include "update/version_info.h"

#include <QJsonDocument>

#include <cstdint>

using namespace orva::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QUrl fallback(QStringLiteral("https://example.invalid/download"));

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    std::optional<VersionInfo> info;
    if (document.isObject())
        info = VersionInfo::fromJson(document.object());
    if (!info) {
        // Not an answer: still three version texts to compare, split at NUL bytes.
        const QList<QByteArray> parts = bytes.split('\0');
        VersionInfo made;
        made.version = QString::fromUtf8(parts.value(0));
        made.minVersion = QString::fromUtf8(parts.value(1));
        made.downloadUrl = QString::fromUtf8(parts.value(2));
        info = made;
    }

    const QUrl page = downloadPageUrl(info, fallback);
    FUZZ_CHECK(page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https"));
    FUZZ_CHECK(page.isValid());

    const QList<qint64> a = parseVersion(info->version);
    const QList<qint64> b = parseVersion(info->minVersion);
    FUZZ_CHECK(!isVersionLessThan(a, a));
    FUZZ_CHECK(!(isVersionLessThan(a, b) && isVersionLessThan(b, a)));
    for (const qint64 n : a)
        FUZZ_CHECK(n >= 0);

    const UpdateStatus status = compareVersions(info->version, *info);
    FUZZ_CHECK(status != UpdateStatus::updateAvailable);  // a version is never older than itself
    (void)compareVersions(QStringLiteral("1.0.0"), *info);
    return 0;
}
