// The /stub rewrite of one session line. Properties: a rewritten line is valid JSON and never
// longer than the line it replaces. The input is placed as a value inside a line long enough
// to be looked at (short lines are left alone by design), and also tried on its own.
#include "claude/session_files.h"
#include "fuzz_check.h"

#include <nlohmann/json.hpp>

#include <cstdint>

using namespace orva::claude;

namespace {

void check(QByteArrayView line)
{
    bool changed = false;
    const std::optional<QByteArray> out = stubLine(line, changed);
    if (!out) {
        FUZZ_CHECK(!changed);
        return;
    }
    FUZZ_CHECK(out->size() <= line.size());
    FUZZ_CHECK(nlohmann::json::accept(out->begin(), out->end()));
    FUZZ_CHECK(!out->contains('\n') && !out->contains('\r'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    check(input);
    // Only a JSON value makes the long line JSON; the rest would be turned away unparsed.
    if (!nlohmann::json::accept(input.begin(), input.end()))
        return 0;

    static const QByteArray head = "{\"type\":\"user\",\"pad\":\"" + QByteArray(kStubMinLineLength, 'x') + "\",\"v\":";
    QByteArray line = head;
    line += input;
    line += '}';
    check(line);
    return 0;
}
