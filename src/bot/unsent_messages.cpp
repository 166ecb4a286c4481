#include "bot/unsent_messages.h"

#include "bot/usage_tally.h"
#include "core/atomic_file.h"
#include "core/settings_manager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace orva::bot {

namespace {

QList<QJsonObject> readUnsent(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> read;
    const QJsonArray entries =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("unsent")).toArray();
    for (const QJsonValue &entry : entries) {
        if (entry.isObject())
            read.append(entry.toObject());
    }
    return read;
}

}  // namespace

QString UnsentMessages::pathFor(const QString &botToken, const QString &projectPath)
{
    return orva::core::SettingsManager::applicationDataDir() + QStringLiteral("/unsent-")
        + projectFileDigest(botToken, projectPath) + QStringLiteral(".json");
}

std::optional<QString> UnsentMessages::add(const QString &path, const QList<QJsonObject> &kept)
{
    if (kept.isEmpty())
        return std::nullopt;
    QJsonArray entries;
    for (const QJsonObject &entry : readUnsent(path) + kept)
        entries.append(entry);
    const QJsonObject root{{QStringLiteral("version"), 1}, {QStringLiteral("unsent"), entries}};
    QString error;
    if (!orva::core::writeFileAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Compact),
                                         orva::core::kOwnerOnly, &error))
        return error;
    return std::nullopt;
}

QList<QJsonObject> UnsentMessages::take(const QString &path)
{
    QList<QJsonObject> read = readUnsent(path);
    QFile::remove(path);
    return read;
}

}  // namespace orva::bot
