#pragma once

#include <QString>
#include <QStringView>

namespace orva::claude {

// Where to cut text so that at most `limit` UTF-16 units stay and no surrogate pair is split:
// `limit`, or one less when the unit before the cut begins a pair whose second half would be lost.
qsizetype safeCutPoint(QStringView text, qsizetype limit);

// Text longer than `limit` units becomes its first `limit` units (one less rather than half a
// surrogate pair) followed by "…"; shorter text is returned unchanged.
QString cutWithEllipsis(const QString &text, qsizetype limit);

}  // namespace orva::claude
