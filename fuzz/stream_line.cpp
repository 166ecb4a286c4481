// One line of the CLI's stream-JSON output, as the runner hands it to the collector.
#include "claude/stream_events.h"
#include "fuzz_check.h"

#include <cstdint>

using namespace orva::claude;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView line(reinterpret_cast<const char *>(data), qsizetype(size));
    int progressLines = 0;
    StreamCollector collector([&](const QString &progress) {
        FUZZ_CHECK(!progress.isEmpty());
        ++progressLines;
    });
    (void)streamEventKind(line);
    collector.handleLine(line);
    // The same line twice: text blocks add up, a result replaces the last one.
    const QString once = collector.answerText();
    collector.handleLine(line);
    FUZZ_CHECK(collector.answerText() == once + once);
    FUZZ_CHECK(progressLines % 2 == 0);
    (void)collector.answer();
    return 0;
}
