// The skimming JSON reader against nlohmann's SAX parser, on the two jobs the reader does:
//   the kind of a stream line   read the top-level "type" of a 10 MB tool result line and stop
//                               (the CLI writes "type" first; a line with "type" last is the worst
//                               case for both);
//   the first prompt            find the user prompt among the first lines of 500 session files
//                               (every tenth prompt carries a pasted picture).
// Both sides get the same bytes in memory, so only the reading is compared; every result is
// checked to agree before the timing starts.

#include "claude/session_files.h"
#include "claude/stream_events.h"
#include "claude_fixtures.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using orva::claude::StreamEventKind;

// Reports the top-level "type" and stops the parse there.
class TypeSax final : public nlohmann::json_sax<json>
{
public:
    StreamEventKind kind = StreamEventKind::Other;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t &) override { return scalar(); }
    bool binary(binary_t &) override { return scalar(); }
    bool string(string_t &value) override
    {
        if (!_typeNext)
            return true;
        kind = value == "assistant" ? StreamEventKind::Assistant
            : value == "result"     ? StreamEventKind::Result
                                    : StreamEventKind::Other;
        return false;
    }
    bool start_object(std::size_t) override { return container(); }
    bool start_array(std::size_t) override { return container(); }
    bool key(string_t &value) override
    {
        _typeNext = _depth == 1 && value == "type";
        return true;
    }
    bool end_object() override
    {
        --_depth;
        return true;
    }
    bool end_array() override
    {
        --_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool scalar() { return !_typeNext; }
    bool container()
    {
        if (_typeNext)
            return false;
        ++_depth;
        return true;
    }

    int _depth = 0;
    bool _typeNext = false;
};

StreamEventKind kindBySax(const QByteArray &line)
{
    TypeSax sax;
    if (line.isEmpty() || line.front() != '{')
        return StreamEventKind::Other;
    json::sax_parse(line.begin(), line.end(), &sax);
    return sax.kind;
}

// The prompt a session line offers, by the same rules as the skimming reader: the `content` string
// of a user line's `message`, or the `text` string of its first content block.
class PromptSax final : public nlohmann::json_sax<json>
{
public:
    bool isUser = false;
    bool messageBad = false;
    std::optional<std::string> contentString;
    std::optional<std::string> firstBlockText;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t &) override { return scalar(); }
    bool binary(binary_t &) override { return scalar(); }
    bool string(string_t &value) override
    {
        switch (role()) {
        case Role::Type:
            isUser = value == "user";
            return isUser;  // any other line is not read further
        case Role::Message:
            messageBad = true;
            break;
        case Role::Content:
            contentString = std::move(value);
            firstBlockText.reset();
            break;
        case Role::Text:
            firstBlockText = std::move(value);
            break;
        default:
            break;
        }
        return true;
    }
    bool start_object(std::size_t) override
    {
        const Role r = role();
        if (r == Role::Type)
            return false;
        if (r == Role::Message) {
            messageBad = false;
            contentString.reset();
            firstBlockText.reset();
        }
        _stack.push_back(_stack.empty()              ? Frame::Top
                             : r == Role::Message    ? Frame::Message
                             : r == Role::FirstBlock ? Frame::FirstBlock
                                                     : Frame::Other);
        return true;
    }
    bool start_array(std::size_t) override
    {
        const Role r = role();
        if (r == Role::Type || _stack.empty())
            return false;
        if (r == Role::Message)
            messageBad = true;
        if (r == Role::Content) {
            contentString.reset();
            firstBlockText.reset();
            _elements = 0;
        }
        _stack.push_back(r == Role::Content ? Frame::Content : Frame::Other);
        return true;
    }
    bool key(string_t &value) override
    {
        const Frame top = _stack.back();
        _next = top == Frame::Top && value == "type"      ? Role::Type
            : top == Frame::Top && value == "message"     ? Role::Message
            : top == Frame::Message && value == "content" ? Role::Content
            : top == Frame::FirstBlock && value == "text" ? Role::Text
                                                          : Role::None;
        return true;
    }
    bool end_object() override
    {
        _stack.pop_back();
        return true;
    }
    bool end_array() override
    {
        _stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    enum class Role { None, Type, Message, Content, FirstBlock, Text };
    enum class Frame { Top, Message, Content, FirstBlock, Other };

    // What the value now starting is to the prompt.
    Role role()
    {
        if (!_stack.empty() && _stack.back() == Frame::Content)
            return _elements++ == 0 ? Role::FirstBlock : Role::None;
        const Role r = _next;
        _next = Role::None;
        return r;
    }
    bool scalar()
    {
        switch (role()) {
        case Role::Type:
            return false;
        case Role::Message:
            messageBad = true;
            break;
        case Role::Content:
            contentString.reset();
            firstBlockText.reset();
            break;
        case Role::Text:
            firstBlockText.reset();
            break;
        default:
            break;
        }
        return true;
    }

    std::vector<Frame> _stack;
    Role _next = Role::None;
    int _elements = 0;
};

std::optional<QString> promptBySax(std::string_view line)
{
    PromptSax sax;
    if (!json::sax_parse(line.begin(), line.end(), &sax) || !sax.isUser || sax.messageBad)
        return std::nullopt;
    const auto &text = sax.contentString ? sax.contentString : sax.firstBlockText;
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text->data(), qsizetype(text->size()));
}

// The first lines of a session, as the first-prompt search sees them.
std::vector<std::string> leadingLines(const QByteArray &file)
{
    std::vector<std::string> lines;
    for (const QByteArray &line : file.split('\n')) {
        lines.push_back(line.toStdString());
        if (lines.size() == 50)
            break;
    }
    return lines;
}

std::optional<QString> firstPrompt(const std::vector<std::string> &lines, bool sax)
{
    for (const std::string &line : lines) {
        auto prompt = sax ? promptBySax(line) : orva::claude::promptOfSessionLine(line);
        if (prompt)
            return prompt;
    }
    return std::nullopt;
}

struct Fixtures
{
    QByteArray toolResult;  // type first, as the CLI writes it
    QByteArray toolResultLast;  // type last
    std::vector<std::vector<std::string>> sessions;
    qsizetype sessionBytes = 0;  // of the lines read
};

const Fixtures &fixtures()
{
    static const Fixtures f = [] {
        Fixtures made;
        orva::bench::Filler a(3);
        orva::bench::Filler b(3);
        made.toolResult = orva::bench::streamToolResult(a, 1, 10'000'000);
        made.toolResultLast = orva::bench::streamToolResult(b, 1, 10'000'000, true);
        for (int n = 0; n < 500; ++n) {
            made.sessions.push_back(leadingLines(orva::bench::sessionFile(n)));
            // Up to the prompt line: what either reader has to get through.
            for (size_t i = 0; i < 3 && i < made.sessions.back().size(); ++i)
                made.sessionBytes += qsizetype(made.sessions.back()[i].size());
        }
        return made;
    }();
    return f;
}

bool agree()
{
    const Fixtures &f = fixtures();
    bool same = true;
    for (const QByteArray *line : {&f.toolResult, &f.toolResultLast}) {
        const auto skim = orva::claude::streamEventKind(*line);
        if (skim != kindBySax(*line) || skim != StreamEventKind::Other || !json::accept(line->begin(), line->end())) {
            std::fprintf(stderr, "the readers disagree on a tool result line\n");
            same = false;
        }
    }
    int found = 0;
    for (const auto &lines : f.sessions) {
        const auto skim = firstPrompt(lines, false);
        if (skim != firstPrompt(lines, true)) {
            std::fprintf(stderr, "the readers disagree on a session's first prompt\n");
            same = false;
        }
        found += skim.has_value();
    }
    if (found != int(f.sessions.size())) {
        std::fprintf(stderr, "only %d of %zu sessions offered a prompt\n", found, f.sessions.size());
        same = false;
    }
    return same;
}

void BM_StreamKind_Skim(benchmark::State &state)
{
    const QByteArray &line = state.range(0) ? fixtures().toolResultLast : fixtures().toolResult;
    for (auto _ : state)
        benchmark::DoNotOptimize(orva::claude::streamEventKind(line));
    state.SetBytesProcessed(state.iterations() * line.size());
}

void BM_StreamKind_Sax(benchmark::State &state)
{
    const QByteArray &line = state.range(0) ? fixtures().toolResultLast : fixtures().toolResult;
    for (auto _ : state)
        benchmark::DoNotOptimize(kindBySax(line));
    state.SetBytesProcessed(state.iterations() * line.size());
}

void BM_FirstPrompts500_Skim(benchmark::State &state)
{
    for (auto _ : state) {
        for (const auto &lines : fixtures().sessions)
            benchmark::DoNotOptimize(firstPrompt(lines, false));
    }
    state.SetBytesProcessed(state.iterations() * fixtures().sessionBytes);
}

void BM_FirstPrompts500_Sax(benchmark::State &state)
{
    for (auto _ : state) {
        for (const auto &lines : fixtures().sessions)
            benchmark::DoNotOptimize(firstPrompt(lines, true));
    }
    state.SetBytesProcessed(state.iterations() * fixtures().sessionBytes);
}

// Argument 0: "type" first (as the CLI writes it); 1: "type" last.
BENCHMARK(BM_StreamKind_Skim)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamKind_Sax)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPrompts500_Skim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPrompts500_Sax)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!agree())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
