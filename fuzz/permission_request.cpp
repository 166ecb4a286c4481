// One line of the CLI's standard output as the host's side of a run's input reads it: the
// permission-request reader, and what the input writes back for it.
#include "claude/permission_prompts.h"
#include "claude/skimming_json_reader.h"
#include "fuzz_check.h"

#include <QList>

#include <cstdint>

using namespace orva::claude;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView line(reinterpret_cast<const char *>(data), qsizetype(size));
    const PermissionLine read = readPermissionLine(line);
    if (read.kind == PermissionLine::Kind::request) {
        FUZZ_CHECK(!read.request.requestId.isEmpty());
        FUZZ_CHECK(!read.request.toolName.isEmpty());
        FUZZ_CHECK(read.request.input.is_object());
        FUZZ_CHECK(jsonNestingWithin(std::string_view(line.data(), size_t(line.size()))));
        // Every answer is one whole line, whatever the request held.
        const QByteArray allow = allowResponseLine(read.request.requestId, read.request.input);
        FUZZ_CHECK(allow.endsWith('\n') && allow.count('\n') == 1);
    }
    if (read.kind == PermissionLine::Kind::tooDeep)
        FUZZ_CHECK(!jsonNestingWithin(std::string_view(line.data(), size_t(line.size()))));

    QList<QByteArray> written;
    int asked = 0;
    int refused = 0;
    RunInput input({[&](const QByteArray &bytes) { written << bytes; }, {}},
                   [&](const PermissionRequest &request, PermissionResponder respond) {
                       ++asked;
                       respond(PermissionAnswer::deny(request.toolName));
                   });
    input.setOnRefused([&](const QString &) { ++refused; });
    const bool consumed = input.handleLine(line);
    FUZZ_CHECK(consumed == (read.kind != PermissionLine::Kind::none));
    FUZZ_CHECK(asked == (read.kind == PermissionLine::Kind::request ? 1 : 0));
    FUZZ_CHECK(refused == (read.kind == PermissionLine::Kind::tooDeep ? 1 : 0));
    FUZZ_CHECK(written.size() <= 1);
    for (const QByteArray &answer : written)
        FUZZ_CHECK(answer.endsWith('\n') && answer.count('\n') == 1);
    return 0;
}
