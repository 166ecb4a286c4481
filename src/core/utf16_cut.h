#pragma once

#include <QString>
#include <QStringView>

namespace orva::core {

// Where to cut text so that at most `limit` UTF-16 units stay in front and no surrogate pair is
// split: `limit` itself, or one unit earlier when the cut would fall between the two halves of a
// pair. Telegram rejects text that carries half a character, so no cut of ours may leave one.
qsizetype safeCutPoint(QStringView text, qsizetype limit);

// Text longer than `limit` units becomes its first `limit` units (one less rather than half a
// surrogate pair) followed by "…"; shorter text is returned unchanged.
QString cutWithEllipsis(const QString &text, qsizetype limit);

}  // namespace orva::core
