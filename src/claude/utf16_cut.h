#pragma once

#include "core/utf16_cut.h"

#include <QString>
#include <QStringView>

namespace orva::claude {

using orva::core::safeCutPoint;

// Text longer than `limit` units becomes its first `limit` units (one less rather than half a
// surrogate pair) followed by "…"; shorter text is returned unchanged.
QString cutWithEllipsis(const QString &text, qsizetype limit);

}  // namespace orva::claude
