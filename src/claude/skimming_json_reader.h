#pragma once

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace orva::claude {

// A forward-only walk over one JSON text that checks its structure but builds nothing. Strings
// are skipped with memchr, so a member holding megabytes of base64 costs about as much as
// finding its closing quote. Used where only a few members of a large line matter.
//
// Strictness: brackets, commas, colons, numbers and literals are checked; escape sequences and
// UTF-8 inside skipped strings are not (strings that are decoded are checked in full).
class SkimmingJsonReader final
{
public:
    explicit SkimmingJsonReader(std::string_view text) : _p(text.data()), _end(text.data() + text.size()) { }

    bool failed() const { return _failed; }
    // The next significant character, or 0 at the end.
    char peek();
    // True when nothing but white space is left (and nothing failed).
    bool atEnd();

    // Skips one value of any kind.
    bool skipValue();
    // Reads a string token; raw is its text between the quotes, escapes undecoded.
    bool string(std::string_view &raw);

    // Enters an object ('{' next); then nextMember() until it returns false.
    bool beginObject();
    // Moves to the next member and reads its key (raw); false at the closing '}' (consumed) or on
    // failure. The member's value must be consumed before the next call.
    bool nextMember(std::string_view &keyRaw);
    bool beginArray();
    // Moves to the next element; false at the closing ']' (consumed) or on failure.
    bool nextElement();
    // Skips the rest of the current array, closing bracket included.
    bool skipRestOfArray();

private:
    // The next entry of the container entered last: false at its closing bracket (consumed),
    // after the comma that must separate it from the one before.
    bool nextEntry(char close);
    bool fail()
    {
        _failed = true;
        return false;
    }
    void skipWhitespace();
    bool skipString();
    bool skipNumber();
    bool skipLiteral(std::string_view word);
    bool skipValueAt(int depth);

    const char *_p;
    const char *_end;
    bool _failed = false;
    // One entry per open container: true while no member/element has been read yet.
    std::vector<bool> _first;
};

// JSON nested deeper than this is not worked on: walking or re-encoding it recurses once per level.
inline constexpr int kMaxJsonDepth = 1000;

// Whether no bracket of the text is nested deeper than maxDepth (brackets inside strings do
// not count). One pass with memchr-speed skipping of strings; the text need not be valid JSON.
bool jsonNestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

// Decodes the text between a string token's quotes (escapes, UTF-8 checked); none when invalid.
std::optional<QString> decodeJsonString(std::string_view raw);

// Compares a raw string token with plain ASCII text, decoding only when it holds escapes.
bool jsonStringEquals(std::string_view raw, std::string_view text);

}  // namespace orva::claude
