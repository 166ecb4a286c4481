// The Telegram splitter. Properties: every chunk within the limit (so within Telegram's 4096),
// no chunk with half a character, and the chunks rejoin to the text but for the whitespace
// dropped at the cuts. The first byte picks a small limit, so short inputs are cut too.
#include "bot/text_helpers.h"
#include "fuzz_check.h"
#include "fuzz_text.h"

using namespace orva::bot;

namespace {

bool isDroppedSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x09 || u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x20 || u == 0x85 || u == 0xA0
        || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F
        || u == 0x3000 || u == 0xFEFF;
}

void check(const QString &text, qsizetype limit)
{
    const QStringList chunks = splitForTelegram(text, limit);
    FUZZ_CHECK(!chunks.isEmpty());
    if (text.size() <= limit) {
        FUZZ_CHECK(chunks.size() == 1 && chunks.first() == text);
        return;
    }
    qsizetype pos = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QString &chunk = chunks[i];
        FUZZ_CHECK(!chunk.isEmpty());
        FUZZ_CHECK(chunk.size() <= limit && chunk.size() <= 4096);
        FUZZ_CHECK(!hasLoneSurrogate(chunk));
        if (i > 0) {
            while (pos < text.size() && isDroppedSpace(text[pos]))
                ++pos;
        }
        FUZZ_CHECK(QStringView(text).mid(pos).startsWith(chunk));
        pos += chunk.size();
    }
    while (pos < text.size() && isDroppedSpace(text[pos]))
        ++pos;
    FUZZ_CHECK(pos == text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString text = wellFormed(utf16Text(data + 1, size - 1));
    check(text, 2 + data[0] % 64);
    check(text, kTelegramChunkLimit);
    // A long answer made of the input repeated, for the real limit.
    if (!text.isEmpty())
        check(text.repeated(qsizetype(4100 / text.size() + 1)), kTelegramChunkLimit);
    return 0;
}
