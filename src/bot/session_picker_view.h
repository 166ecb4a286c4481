#pragma once

#include "claude/claude_spawner.h"
#include "telegram/types.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The message that offers a choice of CLI session when the context is full.
namespace orva::bot {

// Telegram refuses an inline button whose callback data is longer than this many bytes.
inline constexpr qsizetype kMaxCallbackDataBytes = 64;
inline constexpr int kMaxPickerSessions = 4;

inline const QString kSessionDataPrefix = QStringLiteral("session:");
inline const QString kNewSessionData = QStringLiteral("session:new");

// "{minutes}m ago" under an hour, "{hours}h ago" under a day, else "{days}d ago"; whole units,
// truncated.
QString formatAge(const QDateTime &time, const QDateTime &now);

// The digit k followed by U+FE0F and U+20E3.
QString keycap(int digit);

// The size in KiB, a half rounded up: 1535 bytes give 1, 1536 give 2.
qint64 sizeInKilobytes(qint64 bytes);

// The first prompt cut to 50 characters plus "..." when longer, with line breaks shown as spaces.
QString shownPrompt(const QString &firstPrompt);

// True when the text, as UTF-8, fits in a button's callback data.
bool fitsCallbackData(const QString &data);

struct SessionPicker
{
    QString text;
    telegram::InlineKeyboardMarkup keyboard;
    // Ids that were passed over because their button's data would not fit or they look like options.
    QStringList leftOut;
};

// The picker for sessions listed newest first: "Start Fresh", then up to four sessions, numbered
// in list order. A session whose id would make the callback data too long (Telegram would refuse
// the whole message), or that begins with "-" (the CLI would read it as an option), gets neither
// line nor button; the next one takes its place.
SessionPicker buildSessionPicker(const QList<orva::claude::SessionSummary> &sessions, const QDateTime &now);

}  // namespace orva::bot
