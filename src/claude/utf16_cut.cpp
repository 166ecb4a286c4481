#include "claude/utf16_cut.h"

namespace orva::claude {

qsizetype safeCutPoint(QStringView text, qsizetype limit)
{
    if (limit <= 0)
        return 0;
    if (limit >= text.size())
        return text.size();
    if (QChar::isHighSurrogate(text[limit - 1].unicode()) && QChar::isLowSurrogate(text[limit].unicode()))
        return limit - 1;
    return limit;
}

QString cutWithEllipsis(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(safeCutPoint(text, limit)) + QStringLiteral("…");
}

}  // namespace orva::claude
