#pragma once

#include "claude/line_splitter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orva::claude {

inline constexpr qint64 kMaxListedSessionBytes = 52'428'800;  // 50 MiB
inline constexpr int kFirstPromptLines = 50;
inline constexpr qsizetype kStubMinLineLength = 51'200;  // UTF-16 units
inline constexpr qsizetype kStubMinBase64Length = 1'024;
inline constexpr char kImagePlaceholder[] = "[image attachment removed to save space]";

// 32-bit Java-style string hash over UTF-16 units (h = h * 31 + unit, wrapping).
qint32 javaStringHash(QStringView text);

// The name the CLI gives a project's session folder: every UTF-16 unit that is not an ASCII
// letter or digit becomes "-" (no collapsing); a result longer than 200 units is cut to 200,
// then "-" and the base-36 absolute value of javaStringHash(path) are appended.
// `path` is the project folder as the CLI sees it: links resolved, native separators.
QString sessionFolderName(const QString &path);

// The older name, in which only backslashes were replaced by "-" ("C:\Work\shop" ->
// "C:-Work-shop"); used on Windows only when the folder of the CLI's own name does not exist.
QString legacySessionFolderName(const QString &path);

// The session id of a session file name: the name with every ".jsonl" removed.
QString sessionIdFromFileName(const QString &fileName);

// The prompt a single session line offers: the `content` string of a user line's `message`, or
// the `text` string of its first content block. None for any other line, also one that is not
// valid JSON. A line that is plainly not a user line is rejected without reading the rest.
std::optional<QString> promptOfSessionLine(std::string_view line);

// Looks for the first user prompt within the first 50 lines of a session file's text (lines end
// at "\n", "\r\n" or "\r"), fed in pieces as the file is read. Large lines are skimmed, not parsed
// whole, and nothing past the 50th line is looked at.
class FirstPromptSearch final
{
public:
    // Takes the next piece of the text; true once the search is over (a prompt found or 50 lines
    // judged), so the rest need not be read.
    bool feed(QByteArrayView piece);
    // The text ended: its last line, when no line end follows it, is judged too.
    std::optional<QString> finish();
    const std::optional<QString> &prompt() const { return _prompt; }

private:
    bool done() const { return _prompt || _lines >= kFirstPromptLines; }
    void judge(QByteArrayView line);

    LineSplitter _splitter;
    int _lines = 0;
    std::optional<QString> _prompt;
};

// Number of UTF-16 units that the UTF-8 text decodes to (invalid bytes count as one unit each,
// as the replacement character they decode to).
qsizetype utf16Length(QByteArrayView utf8);

// Replaces image blocks by the placeholder text block and empties `base64` strings longer than
// 1,024 characters, at any depth; returns whether anything changed.
bool stubBase64InPlace(nlohmann::ordered_json &value);

// One session line as /stub writes it back: lines shorter than 51,200 UTF-16 units and lines that
// are not JSON objects stay as they are (none is returned); any other line comes back re-encoded
// as compact JSON with its member order kept, `changed` telling whether something was stubbed.
std::optional<QByteArray> stubLine(QByteArrayView line, bool &changed);

}  // namespace orva::claude
