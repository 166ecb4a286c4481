// The Markdown-marker rules and the image-path finder over answer text. Properties: stripping
// only ever removes "*", ">" and one whitespace after a quote marker; every path found is an
// absolute, space-free image path that appears in the text.
#include "bot/text_helpers.h"
#include "fuzz_check.h"
#include "fuzz_text.h"

#include <QRegularExpression>

using namespace orva::bot;

namespace {

bool isMarkerOrSpace(QChar c)
{
    return c == QLatin1Char('*') || c == QLatin1Char('>') || c.isSpace() || c.unicode() == 0xFEFF
        || c.unicode() == 0x0B;
}

// The whitespace of the CLI's JavaScript world, which ends a path in an answer. It differs from
// QChar::isSpace at U+0085 (NEL), which JavaScript does not count as whitespace.
bool isJsSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A)
        || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = (size > 0 && data[0] % 2)
        ? utf16Text(data + 1, size - 1)
        : QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString stripped = stripWrappingAsterisks(text);
    FUZZ_CHECK(stripped.size() <= text.size());
    // What is left is the text with some markers taken out: everything else stays, in order.
    const auto kept = [](const QString &t) {
        QString out;
        for (const QChar c : t) {
            if (!isMarkerOrSpace(c))
                out += c;
        }
        return out;
    };
    FUZZ_CHECK(kept(stripped) == kept(text));

    static const QRegularExpression imageEnd(QStringLiteral("\\.(png|jpg|jpeg|gif|webp|bmp|tiff)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    for (const QString &path : imagePathCandidates(text)) {
        FUZZ_CHECK(path.startsWith(QLatin1Char('/')));
        FUZZ_CHECK(imageEnd.match(path).hasMatch());
        FUZZ_CHECK(text.contains(path));
        for (const QChar c : path)
            FUZZ_CHECK(!isJsSpace(c) && c != QLatin1Char('"') && c != QLatin1Char('<') && c != QLatin1Char('>'));
    }
    (void)isRateLimitError(text);
    (void)isContextFullError(text);
    (void)truncateText(text, 500);
    return 0;
}
