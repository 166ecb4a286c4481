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
// usage tally) to its folder, so that renaming the project keeps them.
QString projectFileDigest(const QString &projectPath);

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
    // folder as its prompt journal.
    static QString pathFor(const QString &projectPath);
    QString path() const { return _path; }

    // Reads the file; a missing or unreadable one is an empty tally.
    void load();
    // Sessions whose cost so far is remembered, the most recent ones.
    static constexpr int kKeptSessions = 50;

    // Adds a run that ended at localNow (the day it counts for) and writes the file; days older
    // than kKeptDays before it are forgotten. The run's cost is what its session's cost grew by
    // since the session's last counted run; for a session not seen before (a new one, or one
    // continued in a terminal) it is the cost the CLI reported for the run's process.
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
    struct SessionCost
    {
        double costUsd = 0;
        qint64 atMs = 0;
    };
    QHash<QString, SessionCost> _sessions;
    std::optional<QString> _writeError;
};

}  // namespace orva::bot
