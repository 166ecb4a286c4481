// The download file-name cleaner. Properties: the name is never empty, ".", "..", never holds a
// separator, NUL or control character, never ends in a dot or space (Windows would drop it),
// and stays within the byte cap.
#include "bot/attachment_names.h"
#include "fuzz_check.h"
#include "fuzz_text.h"

using namespace orva::bot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = utf16Text(data, size);
    const QString fallback = QStringLiteral("document");
    const QString safe = safeFileName(name, fallback);

    FUZZ_CHECK(!safe.isEmpty());
    FUZZ_CHECK(safe != QLatin1String(".") && safe != QLatin1String(".."));
    FUZZ_CHECK(!safe.contains(QLatin1Char('/')) && !safe.contains(QLatin1Char('\\')));
    for (const QChar c : safe)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7f);
    FUZZ_CHECK(!safe.endsWith(QLatin1Char('.')) && !safe.endsWith(QLatin1Char(' ')));
    FUZZ_CHECK(safe.toUtf8().size() <= kMaxSafeFileNameBytes);
    FUZZ_CHECK(!hasLoneSurrogate(safe) || hasLoneSurrogate(name));

    const QString document = documentFileName(1700000000000, name, fallback);
    FUZZ_CHECK(!document.contains(QLatin1Char('/')) && !document.contains(QLatin1Char('\\')));
    (void)isSupportedDocument(name);
    (void)lastPathComponent(name);
    return 0;
}
