#include "claude/utf16_cut.h"

namespace orva::claude {

QString cutWithEllipsis(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(safeCutPoint(text, limit)) + QStringLiteral("…");
}

}  // namespace orva::claude
