#include "bot/usage_tally.h"

#include "core/atomic_file.h"
#include "core/settings_manager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orva::bot {

namespace {

const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// Counts read back from the file: anything negative or not a number is none.
qint64 countOf(const QJsonObject &object, const QString &key)
{
    const double value = object.value(key).toDouble();
    return value > 0 && value < 1e15 ? qint64(value) : 0;
}

double costOf(const QJsonObject &object)
{
    const double value = object.value(QStringLiteral("costUsd")).toDouble();
    return value > 0 && value < 1e9 ? value : 0;
}

}  // namespace

namespace {

QString folderDigest(const QString &projectPath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QDir::cleanPath(projectPath).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

}  // namespace

QString projectFileDigest(const QString &botToken, const QString &projectPath)
{
    // Only the bot's id, never its secret part, goes into the name.
    const QString botId = botToken.section(QLatin1Char(':'), 0, 0);
    return QString::fromLatin1(
        QCryptographicHash::hash((botId + QLatin1Char('\n') + QDir::cleanPath(projectPath)).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

void takeOverFolderFile(const QString &folderNamed, const QString &projectNamed)
{
    if (!QFile::exists(projectNamed) && QFile::exists(folderNamed))
        QFile::rename(folderNamed, projectNamed);
}

UsageTally::UsageTally(QString path) : _path(std::move(path))
{
}

QString UsageTally::pathFor(const QString &botToken, const QString &projectPath)
{
    return orva::core::SettingsManager::applicationDataDir() + QStringLiteral("/usage-")
        + projectFileDigest(botToken, projectPath) + QStringLiteral(".json");
}

QString UsageTally::folderPathFor(const QString &projectPath)
{
    return orva::core::SettingsManager::applicationDataDir() + QStringLiteral("/usage-") + folderDigest(projectPath)
        + QStringLiteral(".json");
}

void UsageTally::load()
{
    _days.clear();
    _lastRun.reset();
    if (_path.isEmpty())
        return;
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject days = root.value(QStringLiteral("days")).toObject();
    for (auto it = days.begin(); it != days.end(); ++it) {
        const QDate date = QDate::fromString(it.key(), kDateFormat);
        const QJsonObject day = it.value().toObject();
        if (!date.isValid())
            continue;
        UsageFigures figures;
        figures.runs = int(std::min<qint64>(countOf(day, QStringLiteral("runs")), 1'000'000));
        figures.inputTokens = countOf(day, QStringLiteral("inputTokens"));
        figures.outputTokens = countOf(day, QStringLiteral("outputTokens"));
        figures.costUsd = costOf(day);
        _days.insert(date, figures);
    }
    // An older version also kept its sessions' costs ("sessions"): the run's cost comes counted
    // now, and they are left out.
    const QJsonObject last = root.value(QStringLiteral("lastRun")).toObject();
    const qint64 atMs = qint64(last.value(QStringLiteral("at")).toDouble());
    if (atMs > 0) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(atMs);
        LastRunUsage run;
        run.at = at;
        run.usage.inputTokens = countOf(last, QStringLiteral("inputTokens"));
        run.usage.cacheCreationTokens = countOf(last, QStringLiteral("cacheCreationTokens"));
        run.usage.cacheReadTokens = countOf(last, QStringLiteral("cacheReadTokens"));
        run.usage.outputTokens = countOf(last, QStringLiteral("outputTokens"));
        run.usage.costUsd = costOf(last);
        for (const QJsonValue &model : last.value(QStringLiteral("models")).toArray())
            run.usage.models.append(model.toString());
        _lastRun = std::move(run);
    }
}

void UsageTally::record(const orva::claude::RunUsage &usage, const QDateTime &localNow)
{
    const QDate today = localNow.date();
    UsageFigures &day = _days[today];
    ++day.runs;
    day.inputTokens += usage.allInputTokens();
    day.outputTokens += usage.outputTokens;
    day.costUsd += usage.costUsd;
    const QDate oldestKept = today.addDays(-(kKeptDays - 1));
    _days.removeIf([&](const auto &entry) { return entry.key() < oldestKept; });
    _lastRun = LastRunUsage{localNow, usage};
    _write();
}

UsageFigures UsageTally::day(const QDate &date) const
{
    return _days.value(date);
}

UsageFigures UsageTally::days(const QDate &last, int days) const
{
    UsageFigures sum;
    const QDate first = last.addDays(-(days - 1));
    for (auto it = _days.lowerBound(first); it != _days.end() && it.key() <= last; ++it) {
        sum.runs += it->runs;
        sum.inputTokens += it->inputTokens;
        sum.outputTokens += it->outputTokens;
        sum.costUsd += it->costUsd;
    }
    return sum;
}

void UsageTally::_write()
{
    if (_path.isEmpty())
        return;
    QJsonObject days;
    for (auto it = _days.cbegin(); it != _days.cend(); ++it) {
        days.insert(it.key().toString(kDateFormat),
                    QJsonObject{{QStringLiteral("runs"), it->runs},
                                {QStringLiteral("inputTokens"), it->inputTokens},
                                {QStringLiteral("outputTokens"), it->outputTokens},
                                {QStringLiteral("costUsd"), it->costUsd}});
    }
    QJsonObject root{{QStringLiteral("version"), 1}, {QStringLiteral("days"), days}};
    if (_lastRun) {
        const orva::claude::RunUsage &u = _lastRun->usage;
        root.insert(QStringLiteral("lastRun"),
                    QJsonObject{{QStringLiteral("at"), _lastRun->at.toMSecsSinceEpoch()},
                                {QStringLiteral("inputTokens"), u.inputTokens},
                                {QStringLiteral("cacheCreationTokens"), u.cacheCreationTokens},
                                {QStringLiteral("cacheReadTokens"), u.cacheReadTokens},
                                {QStringLiteral("outputTokens"), u.outputTokens},
                                {QStringLiteral("costUsd"), u.costUsd},
                                {QStringLiteral("models"), QJsonArray::fromStringList(u.models)}});
    }
    QString error;
    if (orva::core::writeFileAtomically(_path, QJsonDocument(root).toJson(QJsonDocument::Compact),
                                        orva::core::kOwnerOnly, &error))
        _writeError.reset();
    else
        _writeError = error;
}

}  // namespace orva::bot
