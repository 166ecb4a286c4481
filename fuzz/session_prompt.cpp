// The first-prompt reader of CLI session files: the skimming reader must agree with a full parse
// on every line that parses, has no repeated keys, and is at most 50 lines in.
#include "claude/session_files.h"
#include "fuzz_check.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace orva::claude;
using json = nlohmann::json;

namespace {

// What a full parse says the prompt of one line is; none also for a line with a repeated key,
// where readers may differ in which copy counts.
std::optional<std::optional<QString>> referencePrompt(std::string_view line)
{
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json &value) {
        if (event == json::parse_event_t::object_start)
            keys.emplace_back();
        else if (event == json::parse_event_t::object_end)
            keys.pop_back();
        else if (event == json::parse_event_t::key && !keys.back().insert(value.get<std::string>()).second)
            repeated = true;
        return true;
    };
    // nlohmann ends its input at a NUL byte, so it would accept `{...}` followed by NULs, which
    // is not JSON; the skimming reader rightly refuses such a line.
    if (line.find('\0') != std::string_view::npos)
        return std::nullopt;
    const json value = json::parse(line.begin(), line.end(), watch, false);
    if (value.is_discarded() || repeated)
        return std::nullopt;
    const auto text = [](const json &v) { return QString::fromStdString(v.get<std::string>()); };
    if (!value.is_object())
        return std::optional<QString>();
    const auto type = value.find("type");
    const auto message = value.find("message");
    if (type == value.end() || !type->is_string() || *type != "user" || message == value.end() || !message->is_object())
        return std::optional<QString>();
    const auto content = message->find("content");
    if (content == message->end())
        return std::optional<QString>();
    if (content->is_string())
        return std::optional<QString>(text(*content));
    if (content->is_array() && !content->empty() && content->front().is_object()) {
        const auto blockText = content->front().find("text");
        if (blockText != content->front().end() && blockText->is_string())
            return std::optional<QString>(text(*blockText));
    }
    return std::optional<QString>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    FirstPromptSearch search;
    if (!search.feed(QByteArrayView(text.data(), qsizetype(text.size()))))
        (void)search.finish();

    // Each line alone, checked against the full parse.
    size_t start = 0;
    while (start <= text.size()) {
        size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos)
            stop = text.size();
        const std::string_view line = text.substr(start, stop - start);
        const std::optional<QString> got = promptOfSessionLine(line);
        if (const auto expected = referencePrompt(line))
            FUZZ_CHECK(got == *expected);
        start = stop + 1;
    }
    return 0;
}
