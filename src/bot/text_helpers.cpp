#include "bot/text_helpers.h"

#include <QRegularExpression>

#include <algorithm>

namespace orva::bot {

namespace {

// The whitespace the answers' line starts and chunk starts are measured against: the set that
// the CLI's own JavaScript world calls whitespace (PCRE's \s and QChar::isSpace differ from it
// at U+0085 and U+FEFF).
bool isChunkLeadingSpace(QChar c)
{
    switch (c.unicode()) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

// The same whitespace as a regular-expression class body, for the quote and path patterns.
#define ORVA_JS_SPACE_CLASS                                                                                            \
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"

const QRegularExpression &boldPattern()
{
    static const QRegularExpression re(QStringLiteral("\\*\\*([^*\\n]+?)\\*\\*"));
    return re;
}

const QRegularExpression &italicPattern()
{
    static const QRegularExpression re(QStringLiteral("(?<!\\*)\\*([^*\\n]+?)\\*(?!\\*)"));
    return re;
}

// A ">" at the start of a line and at most one whitespace character after it. Line starts are
// written out (string start, or after \n, \r, U+2028, U+2029) because PCRE's multi-line "^"
// only knows "\n".
const QRegularExpression &quotePattern()
{
    static const QRegularExpression re(
        QStringLiteral("(?:^|(?<=[\\n\\r\\x{2028}\\x{2029}]))>[" ORVA_JS_SPACE_CLASS "]?"));
    return re;
}

const QRegularExpression &imagePathPattern()
{
    static const QRegularExpression re(
        QStringLiteral("(/[^" ORVA_JS_SPACE_CLASS "\"<>|*?]+\\.(?:png|jpg|jpeg|gif|webp|bmp|tiff))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

#undef ORVA_JS_SPACE_CLASS

}  // namespace

QString truncateText(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    return text.left(safeCutPoint(text, max)) + QStringLiteral("...");
}

QStringList splitForTelegram(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return {text};
    QStringList chunks;
    QStringView remaining(text);
    while (remaining.size() > limit) {
        qsizetype cut = remaining.lastIndexOf(QLatin1Char('\n'), limit);
        if (cut <= 0)
            cut = remaining.lastIndexOf(QLatin1Char(' '), limit);
        if (cut <= 0)
            cut = safeCutPoint(remaining, limit);
        if (cut <= 0)
            cut = limit;  // cannot happen for limit >= 2; never loop forever on a degenerate limit
        chunks.append(remaining.left(cut).toString());
        remaining = remaining.mid(cut);
        qsizetype start = 0;
        while (start < remaining.size() && isChunkLeadingSpace(remaining[start]))
            ++start;
        remaining = remaining.mid(start);
    }
    if (!remaining.isEmpty())
        chunks.append(remaining.toString());
    return chunks;
}

QString stripWrappingAsterisks(const QString &text)
{
    QString result = text;
    result.replace(boldPattern(), QStringLiteral("\\1"));
    result.replace(italicPattern(), QStringLiteral("\\1"));
    result.replace(quotePattern(), QString());
    return result;
}

QStringList imagePathCandidates(const QString &text)
{
    QStringList paths;
    auto it = imagePathPattern().globalMatch(text);
    while (it.hasNext())
        paths.append(it.next().captured(1));
    return paths;
}

bool isRateLimitError(const QString &text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("rate limit")) || lower.contains(QLatin1String("rate_limit"));
}

bool isContextFullError(const QString &text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("prompt too long")) || lower.contains(QLatin1String("prompt is too long"))
        || lower.contains(QLatin1String("context limit")) || lower.contains(QLatin1String("context window"));
}

QString lowerCaseExtension(const QString &fileName)
{
    const qsizetype slash = std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    const QStringView base = QStringView(fileName).mid(slash + 1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return base.mid(dot).toString().toLower();
}

QString unsupportedDocumentReply(const std::optional<QString> &fileName)
{
    QString extension = fileName ? lowerCaseExtension(*fileName) : QStringLiteral("unknown");
    if (extension.isEmpty())
        extension = QStringLiteral("no extension");
    return QStringLiteral("Unsupported file type (%1).\n\nSupported formats: PDF, DOC, DOCX, RTF, MD, TXT, JSON, IPS, "
                          "ZIP, MOV, MP4, M4A")
        .arg(extension);
}

}  // namespace orva::bot
