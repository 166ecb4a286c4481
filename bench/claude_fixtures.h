// Generated stand-ins for what the CLI writes: stream-JSON output lines and session files, in the
// shapes the CLI uses (see the order of members and line kinds in the CLI's own files). Nothing is
// checked in; every benchmark builds its fixtures at run time, most into a temporary folder.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>

namespace orva::bench {

// Deterministic filler, so every run measures the same bytes.
class Filler
{
public:
    explicit Filler(std::uint32_t seed = 1) : _state(seed) { }

    // base64 text (as image data is stored).
    QByteArray base64(qsizetype length)
    {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        QByteArray out(length, Qt::Uninitialized);
        for (char &c : out)
            c = kAlphabet[next() & 63];
        return out;
    }

    // The JSON string body of program output or file text: words, escaped line ends, tabs,
    // quotes and backslashes, as a tool result of source code carries them.
    QByteArray escapedText(qsizetype length)
    {
        static const char *const kPieces[] = {"int ",       "value",        " = ",  "\\n",         "    ",
                                              "return ",    "\\\"text\\\"", ";\\n", "\\t",         "if (",
                                              "path\\\\to", ") {\\n",       "}\\n", "// comment ", "é"};
        QByteArray out;
        out.reserve(length + 16);
        while (out.size() < length)
            out += kPieces[next() % (sizeof(kPieces) / sizeof(*kPieces))];
        // Never end inside an escape: cut back to a piece boundary that is not a backslash run.
        out.truncate(length);
        while (!out.isEmpty() && (out.back() == '\\' || (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0))
            out.chop(1);
        return out;
    }

private:
    std::uint32_t next()
    {
        _state = _state * 1664525u + 1013904223u;
        return _state >> 8;
    }

    std::uint32_t _state;
};

inline QByteArray uuid(int n)
{
    return QByteArray::number(0x1e2d3c4b + n, 16).rightJustified(8, '0') + "-7a6b-4c5d-8e9f-0a1b2c3d4e5f";
}

// --- stream-JSON output of one run ---------------------------------------------------------

inline QByteArray streamInitLine()
{
    return R"({"type":"system","subtype":"init","cwd":"/home/me/shop","session_id":"5b0e-41","tools":["Task","Bash","Glob","Grep","Read","Edit","Write","WebFetch"],"mcp_servers":[],"model":"claude-sonnet-4-5","permissionMode":"default","apiKeySource":"none","claude_code_version":"2.0.30"})";
}

inline QByteArray streamAssistantText(Filler &filler, int n, qsizetype length)
{
    return R"({"type":"assistant","message":{"id":"msg_)" + QByteArray::number(n)
        + R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":")"
        + filler.escapedText(length)
        + R"("}],"stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":1820,"cache_read_input_tokens":14210,"output_tokens":1}},"parent_tool_use_id":null,"session_id":"5b0e-41","uuid":")"
        + uuid(n) + "\"}";
}

inline QByteArray streamToolUse(int n)
{
    return R"({"type":"assistant","message":{"id":"msg_)" + QByteArray::number(n)
        + R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"tool_use","id":"toolu_)"
        + QByteArray::number(n)
        + R"(","name":"Bash","input":{"command":"cat src/main.cpp","description":"Show the main file"}}],"stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":0,"cache_read_input_tokens":16030,"output_tokens":1}},"parent_tool_use_id":null,"session_id":"5b0e-41","uuid":")"
        + uuid(n) + "\"}";
}

// A tool result line of about `bytes` bytes: the output is carried twice, in the message and in
// tool_use_result, as the CLI writes it. "type" comes first, as the CLI writes it; typeLast puts
// it at the end instead (the worst case for a reader that stops at "type").
inline QByteArray streamToolResult(Filler &filler, int n, qsizetype bytes, bool typeLast = false)
{
    const QByteArray output = filler.escapedText(bytes / 2);
    const QByteArray body = R"("message":{"role":"user","content":[{"tool_use_id":"toolu_)" + QByteArray::number(n)
        + R"(","type":"tool_result","content":")" + output
        + R"(","is_error":false}]},"parent_tool_use_id":null,"session_id":"5b0e-41","uuid":")" + uuid(n)
        + R"(","tool_use_result":{"stdout":")" + output + R"(","stderr":"","interrupted":false,"isImage":false})";
    return typeLast ? "{" + body + R"(,"type":"user"})" : R"({"type":"user",)" + body + "}";
}

// A Read of a picture: the tool result holds one image block.
inline QByteArray streamImageResult(Filler &filler, int n, qsizetype base64Bytes)
{
    return R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + QByteArray::number(n)
        + R"(","type":"tool_result","content":[{"type":"image","source":{"type":"base64","data":")"
        + filler.base64(base64Bytes)
        + R"(","media_type":"image/png"}}]}]},"parent_tool_use_id":null,"session_id":"5b0e-41","uuid":")" + uuid(n)
        + "\"}";
}

inline QByteArray streamResultLine(Filler &filler)
{
    return R"({"type":"result","subtype":"success","is_error":false,"duration_ms":48211,"num_turns":40,"result":")"
        + filler.escapedText(2'000)
        + R"(","session_id":"5b0e-41","total_cost_usd":0.41,"usage":{"input_tokens":120,"cache_creation_input_tokens":20410,"cache_read_input_tokens":503100,"output_tokens":4100},"modelUsage":{"claude-sonnet-4-5":{"inputTokens":120,"outputTokens":4100,"contextWindow":200000}},"permission_denials":[]})";
}

// The standard output of a long run, at least `bytes` long, line ends included: text, tool uses
// and their results of every size the CLI produces (a few bytes up to a 10 MB output), pictures
// read, and the closing result.
inline QByteArray streamOutput(qsizetype bytes)
{
    Filler filler(7);
    QByteArrayList lines{streamInitLine()};
    qsizetype total = lines.front().size() + 1;
    static const qsizetype kResultSizes[] = {200, 4'000, 60'000, 1'500, 300'000, 20'000, 2'000'000, 800, 10'000'000};
    for (int n = 0; total < bytes; ++n) {
        QByteArrayList turn{streamAssistantText(filler, n, 300), streamToolUse(n)};
        if (n % 7 == 3)
            turn << streamImageResult(filler, n, 1'200'000);
        else
            turn << streamToolResult(filler, n, kResultSizes[n % (sizeof(kResultSizes) / sizeof(*kResultSizes))]);
        for (const QByteArray &line : turn)
            total += line.size() + 1;
        lines << turn;
    }
    lines << streamResultLine(filler);
    return lines.join('\n') + '\n';
}

// Output made of answers alone, at least `bytes` long: every line is an event that is parsed
// whole (text blocks of a few hundred bytes to 60 KB).
inline QByteArray streamAnswersOnly(qsizetype bytes)
{
    Filler filler(9);
    QByteArrayList lines{streamInitLine()};
    qsizetype total = lines.front().size() + 1;
    static const qsizetype kTextSizes[] = {300, 2'000, 60'000, 800, 12'000};
    for (int n = 0; total < bytes; ++n) {
        lines << streamAssistantText(filler, n, kTextSizes[n % (sizeof(kTextSizes) / sizeof(*kTextSizes))]);
        total += lines.back().size() + 1;
    }
    lines << streamResultLine(filler);
    return lines.join('\n') + '\n';
}

// --- session files -------------------------------------------------------------------------

inline QByteArray sessionUserPrompt(Filler &filler, int n, bool withImage)
{
    const QByteArray head = R"({"type":"user","message":{"role":"user","content":)";
    const QByteArray prompt = "Fix the checkout total for order " + QByteArray::number(n) + " \\u2014 it rounds twice";
    const QByteArray content = withImage ? R"([{"type":"text","text":")" + prompt
            + R"("},{"type":"image","source":{"type":"base64","media_type":"image/png","data":")"
            + filler.base64(700'000) + R"("}}])"
                                         : "\"" + prompt + "\"";
    return head + content + R"(},"uuid":")" + uuid(n)
        + R"(","parentUuid":null,"timestamp":"2026-12-01T09:14:03.112Z","cwd":"/home/me/shop","sessionId":"5b0e-41","version":"2.0.30","gitBranch":"main","permissionMode":"default","promptSource":"sdk","entrypoint":"sdk-cli"})";
}

inline QByteArray sessionAttachment(Filler &filler, qsizetype length)
{
    return R"({"type":"attachment","attachment":{"type":"prompt_snapshot","content":")" + filler.escapedText(length)
        + R"("},"timestamp":"2026-12-01T09:14:03.200Z"})";
}

inline QByteArray sessionAssistant(Filler &filler, int n, qsizetype length)
{
    return R"({"type":"assistant","message":{"id":"msg_)" + QByteArray::number(n)
        + R"(","model":"claude-sonnet-4-5","role":"assistant","content":[{"type":"text","text":")"
        + filler.escapedText(length)
        + R"("}],"stop_reason":"end_turn","usage":{"input_tokens":4,"output_tokens":310}},"requestId":"req_1","uuid":")"
        + uuid(n) + "\"}";
}

// A session file as the CLI leaves it after a few turns: bookkeeping lines first, then the user's
// prompt (every tenth with a pasted picture), then attachments, answers and tool results.
inline QByteArray sessionFile(int n)
{
    Filler filler(std::uint32_t(n) + 100);
    QByteArrayList lines{
        R"({"type":"api-request-route","route":"direct","timestamp":"2026-12-01T09:14:03.001Z"})",
        R"({"type":"queue-operation","operation":"enqueue","content":"Fix the checkout total","timestamp":"2026-12-01T09:14:03.002Z"})",
        sessionUserPrompt(filler, n, n % 10 == 0),
        sessionAttachment(filler, 14'000),
        sessionAttachment(filler, 57'000),
    };
    const int turns = n % 25 == 0 ? 30 : 3;
    for (int t = 0; t < turns; ++t) {
        lines << sessionAssistant(filler, t, 1'500) << streamToolUse(t) << streamToolResult(filler, t, 20'000);
    }
    lines << R"({"type":"last-prompt","lastPrompt":"Fix the checkout total","leafUuid":"u9"})";
    return lines.join('\n') + '\n';
}

// A long session of about `bytes` bytes in which `images` tool results hold a picture each, spread
// evenly between ordinary lines (answers, long tool outputs, attachments).
inline QByteArray stubbableSession(qsizetype bytes, int images)
{
    Filler filler(42);
    const qsizetype imageBytes = bytes * 7 / 10 / images;  // pictures make most of such a file
    QByteArrayList lines{sessionUserPrompt(filler, 0, false)};
    qsizetype total = lines.front().size() + 1;
    const qsizetype ordinaryPerImage = (bytes - imageBytes * images) / images;
    for (int i = 0; i < images; ++i) {
        qsizetype ordinary = 0;
        for (int n = 0; ordinary < ordinaryPerImage; ++n) {
            QByteArray line;
            switch (n % 4) {
            case 0:
                line = sessionAssistant(filler, n, 1'200);
                break;
            case 1:
                line = streamToolUse(n);
                break;
            case 2:
                line = streamToolResult(filler, n, n % 8 == 2 ? 120'000 : 9'000);
                break;
            default:
                line = sessionAttachment(filler, 14'000);
                break;
            }
            ordinary += line.size() + 1;
            lines << line;
        }
        lines << streamImageResult(filler, i, imageBytes);
        total += ordinary + lines.back().size() + 1;
    }
    return lines.join('\n') + '\n';
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

}  // namespace orva::bench
