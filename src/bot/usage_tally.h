#pragma once

#include "claude/stream_events.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace orva::bot {

// The name part that ties a project's own files beside the settings (its prompt journal, its
// usage tally) to the project: its bot (the id part of the token) and its folder. Renaming the
// project keeps them; two projects on one folder, each with its own bot, have files of their own.
QString projectFileDigest(const QString &botToken, const QString &projectPath);
// Files of an older version were named by the folder alone: the first bot of that folder to start
// takes such a file over (renamed, so a second bot of the folder finds nothing to take).
void takeOverFolderFile(const QString &folderNamed, const QString &projectNamed);

// What the runs of one day, or of several, added up to.
struct UsageFigures
{
    int runs = 0;
    qint64 inputTokens = 0;  // everything the model read, the cache included
    qint64 outputTokens = 0;
    double costUsd = 0;

    bool operator==(const UsageFigures &) const = default;
};

// The figures of the latest run.
struct LastRunUsage
{
    QDateTime at;  // local time of its end
    orva::claude::RunUsage usage;
};

// The runs of one project counted per local day, kept for the last kKeptDays days, with the
// latest run's own figures. The file sits beside the prompt journal and is written the same way:
// the owner's alone, replaced whole on every change.
class UsageTally final
{
public:
    static constexpr int kKeptDays = 31;

    // path empty: nothing is read or written.
    explicit UsageTally(QString path);

    // The tally of a project: beside the settings file, named by the same digest of the project's
    // bot and folder as its prompt journal.
    static QString pathFor(const QString &botToken, const QString &projectPath);
    // The name an older version gave it, by the folder alone.
    static QString folderPathFor(const QString &projectPath);
    QString path() const { return _path; }

    // Reads the file; a missing or unreadable one is an empty tally.
    void load();
    // Adds a run that ended at localNow (the day it counts for) and writes the file; days older
    // than kKeptDays before it are forgotten. The run's cost comes from the runner as the run's own:
    // what the session's running cost grew by during the run (not what it was before, in a
    // terminal or an earlier run).
    void record(const orva::claude::RunUsage &usage, const QDateTime &localNow);

    UsageFigures day(const QDate &date) const;
    // The `days` days that end with `last`, `last` included.
    UsageFigures days(const QDate &last, int days) const;
    const std::optional<LastRunUsage> &lastRun() const { return _lastRun; }

    // Why the last write failed; none after a good one.
    std::optional<QString> writeError() const { return _writeError; }

private:
    void _write();

    QString _path;
    QMap<QDate, UsageFigures> _days;
    std::optional<LastRunUsage> _lastRun;
    std::optional<QString> _writeError;
};

}  // namespace orva::bot
