#include "core/utf16_cut.h"

namespace orva::core {

qsizetype safeCutPoint(QStringView text, qsizetype limit)
{
    if (limit <= 0)
        return 0;
    if (limit >= text.size())
        return text.size();
    if (text[limit - 1].isHighSurrogate() && text[limit].isLowSurrogate())
        return limit - 1;
    return limit;
}

QString cutWithEllipsis(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(safeCutPoint(text, limit)) + QStringLiteral("…");
}

}  // namespace orva::core
