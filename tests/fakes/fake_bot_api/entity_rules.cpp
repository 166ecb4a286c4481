#include "entity_rules.h"

#include <QJsonObject>
#include <QList>
#include <QUrl>

namespace orva::test {

namespace {

struct Range
{
    QString type;
    qint64 begin = 0;
    qint64 end = 0;
};

bool isSplittable(const QString &type)
{
    return type == QLatin1String("bold") || type == QLatin1String("italic") || type == QLatin1String("underline")
        || type == QLatin1String("strikethrough") || type == QLatin1String("spoiler");
}

bool isQuote(const QString &type)
{
    return type == QLatin1String("blockquote") || type == QLatin1String("expandable_blockquote");
}

bool isCode(const QString &type)
{
    return type == QLatin1String("code") || type == QLatin1String("pre");
}

bool mayContain(const Range &outer, const Range &inner)
{
    // Code and pre hold nothing and are part of nothing, not even of bold or italic.
    if (isCode(inner.type) || isCode(outer.type))
        return false;
    if (isQuote(outer.type))
        return !isQuote(inner.type);
    if (isSplittable(outer.type))
        return true;
    return isSplittable(inner.type);
}

bool splitsPair(const QString &text, qint64 at)
{
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

bool isLinkUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid())
        return false;
    if (scheme == QLatin1String("tg"))
        return true;
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

}  // namespace

std::optional<QString> entityProblem(const QString &text, const QJsonArray &entities)
{
    static const QStringList known = {
        QStringLiteral("mention"),       QStringLiteral("hashtag"),
        QStringLiteral("cashtag"),       QStringLiteral("bot_command"),
        QStringLiteral("url"),           QStringLiteral("email"),
        QStringLiteral("phone_number"),  QStringLiteral("bold"),
        QStringLiteral("italic"),        QStringLiteral("underline"),
        QStringLiteral("strikethrough"), QStringLiteral("spoiler"),
        QStringLiteral("blockquote"),    QStringLiteral("expandable_blockquote"),
        QStringLiteral("code"),          QStringLiteral("pre"),
        QStringLiteral("text_link"),     QStringLiteral("text_mention"),
        QStringLiteral("custom_emoji"),
    };
    QList<Range> ranges;
    for (qsizetype i = 0; i < entities.size(); ++i) {
        const QString where = QStringLiteral("entity %1").arg(i);
        if (!entities[i].isObject())
            return where + QStringLiteral(" is not an object");
        const QJsonObject entity = entities[i].toObject();
        const QString type = entity.value(QLatin1String("type")).toString();
        if (!known.contains(type))
            return where + QStringLiteral(" has unsupported type \"%1\"").arg(type);
        if (!entity.value(QLatin1String("offset")).isDouble() || !entity.value(QLatin1String("length")).isDouble())
            return where + QStringLiteral(" has no offset or length");
        const qint64 offset = entity.value(QLatin1String("offset")).toInteger(-1);
        const qint64 length = entity.value(QLatin1String("length")).toInteger(-1);
        if (offset < 0 || length <= 0 || offset + length > text.size())
            return where
                + QStringLiteral(" is outside the text (offset %1, length %2, text %3 units)")
                      .arg(offset)
                      .arg(length)
                      .arg(text.size());
        if (splitsPair(text, offset) || splitsPair(text, offset + length))
            return where + QStringLiteral(" begins or ends inside a character");
        if (type == QLatin1String("text_link") && !isLinkUrl(entity.value(QLatin1String("url")).toString()))
            return where + QStringLiteral(" has a wrong URL");
        if (type == QLatin1String("text_mention") && !entity.value(QLatin1String("user")).isObject())
            return where + QStringLiteral(" names no user");
        if (type == QLatin1String("custom_emoji") && !entity.value(QLatin1String("custom_emoji_id")).isString())
            return where + QStringLiteral(" names no custom emoji");
        if (entity.contains(QLatin1String("language")) && !entity.value(QLatin1String("language")).isString())
            return where + QStringLiteral(" has a language that is not a string");
        ranges.append({type, offset, offset + length});
    }
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        for (qsizetype j = i + 1; j < ranges.size(); ++j) {
            const Range &a = ranges[i];
            const Range &b = ranges[j];
            if (a.end <= b.begin || b.end <= a.begin)
                continue;
            const bool aHoldsB = a.begin <= b.begin && b.end <= a.end;
            const bool bHoldsA = b.begin <= a.begin && a.end <= b.end;
            if (!aHoldsB && !bHoldsA)
                return QStringLiteral("entities %1 and %2 overlap").arg(i).arg(j);
            if (!(aHoldsB && mayContain(a, b)) && !(bHoldsA && mayContain(b, a)))
                return QStringLiteral("entity %1 (%2) can't be nested with entity %3 (%4)")
                    .arg(i)
                    .arg(a.type)
                    .arg(j)
                    .arg(b.type);
        }
    }
    return std::nullopt;
}

}  // namespace orva::test
