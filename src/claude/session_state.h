#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What a project's session files say about the conversations in them, read without the CLI: which
// one is going on, whether a file changed since a moment, and what a session cost so far.
namespace orva::claude {

// A session is looked at this far from its end for its last entry or its last cost.
inline constexpr qint64 kSessionTailLimit = 8 << 20;

// The session whose last user or assistant entry is the newest in the folder: the conversation
// the user had last, wherever. Not the newest file: a CLI kept open writes to its own session when
// it closes, after a terminal may have gone on in another one. A file whose entries have no time
// counts by its modification time; a file with no such entry is no conversation. None when the
// folder holds none.
std::optional<QString> newestConversation(const QString &folder);

// A session file's size and modification time: a change of either means someone wrote to it.
struct SessionFileMark
{
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const SessionFileMark &) const = default;
};
// None when the session has no file.
std::optional<SessionFileMark> sessionFileMark(const QString &folder, const QString &sessionId);

// The session's running cost as its last "cost-state" line has it ({"type":"cost-state",
// "totalCostUSD":…}): the CLI starts a continued session's total_cost_usd from there. 0 when the
// session has no file or no such line.
double lastSessionCost(const QString &folder, const QString &sessionId);

}  // namespace orva::claude
