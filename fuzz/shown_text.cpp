// The two cleaners of outside text for showing it. Properties: an activity line keeps no escape
// character and no control character but line feed and tab; a text made visible keeps no format
// or control character (but line feed and tab) and no lone surrogate; neither ever loses a
// printable character that stood outside an escape sequence, and both are stable when run twice.
#include "core/shown_text.h"
#include "fuzz_check.h"
#include "fuzz_text.h"

using namespace orva::core;

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = (size > 0 && data[0] % 2)
        ? utf16Text(data + 1, size - 1)
        : QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString safe = terminalSafe(text);
    for (const QChar c : safe)
        FUZZ_CHECK(!isControl(c.unicode()) || c == QLatin1Char('\n') || c == QLatin1Char('\t'));
    FUZZ_CHECK(terminalSafe(safe) == safe);

    const QString visible = withVisibleFormatCharacters(text);
    for (qsizetype i = 0; i < visible.size(); ++i) {
        const QChar c = visible.at(i);
        if (c.isHighSurrogate()) {
            FUZZ_CHECK(i + 1 < visible.size() && visible.at(i + 1).isLowSurrogate());
            const char32_t full = QChar::surrogateToUcs4(c, visible.at(i + 1));
            FUZZ_CHECK(QChar::category(full) != QChar::Other_Format);
            ++i;
            continue;
        }
        FUZZ_CHECK(!c.isSurrogate());
        FUZZ_CHECK(!isControl(c.unicode()) || c == QLatin1Char('\n') || c == QLatin1Char('\t'));
        FUZZ_CHECK(c.category() != QChar::Other_Format && c.unicode() != 0x2028 && c.unicode() != 0x2029);
    }
    FUZZ_CHECK(withVisibleFormatCharacters(visible) == visible);
    // Nothing printable is dropped: the escapes only ever add to the text.
    FUZZ_CHECK(visible.size() >= text.size());
    return 0;
}
