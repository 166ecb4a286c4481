// The line splitter against a plain whole-text split, over chunk cuts chosen by the input:
// the first byte says how many cut positions follow (each one byte, scaled over the text).
#include "claude/line_splitter.h"
#include "fuzz_check.h"

#include <QList>

#include <algorithm>
#include <cstdint>

using orva::claude::LineSplitter;

namespace {

// Lines end at "\n", "\r\n" or "\r"; a last line without an end counts when it is not empty.
QList<QByteArray> naiveLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    QByteArray current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            lines << current;
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0] % 16, size - 1);
    const uint8_t *cutBytes = data + 1;
    const QByteArray text(reinterpret_cast<const char *>(data + 1 + cutCount), qsizetype(size - 1 - cutCount));

    QList<qsizetype> cuts;
    for (size_t i = 0; i < cutCount; ++i)
        cuts << (text.isEmpty() ? 0 : qsizetype(cutBytes[i]) * text.size() / 255);
    cuts << 0 << text.size();
    std::sort(cuts.begin(), cuts.end());

    QList<QByteArray> got;
    LineSplitter splitter;
    const auto onLine = [&](QByteArrayView line) { got << line.toByteArray(); };
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i)
        splitter.feed(QByteArrayView(text).sliced(cuts[i], cuts[i + 1] - cuts[i]), onLine);
    splitter.finish(onLine);

    FUZZ_CHECK(got == naiveLines(text));
    return 0;
}
