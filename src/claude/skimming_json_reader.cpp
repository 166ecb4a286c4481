#include "claude/skimming_json_reader.h"

#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <cstring>

namespace orva::claude {

namespace {
// Deeper nesting is treated as invalid rather than risking the stack.
constexpr int kMaxDepth = kMaxJsonDepth;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
}  // namespace

void SkimmingJsonReader::skipWhitespace()
{
    while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
        ++_p;
}

char SkimmingJsonReader::peek()
{
    skipWhitespace();
    return _p < _end && !_failed ? *_p : 0;
}

bool SkimmingJsonReader::atEnd()
{
    skipWhitespace();
    return !_failed && _p == _end;
}

bool SkimmingJsonReader::skipString()
{
    // _p is at the opening quote.
    const char *p = _p + 1;
    for (;;) {
        const void *hit = std::memchr(p, '"', size_t(_end - p));
        if (!hit)
            return fail();
        const char *quote = static_cast<const char *>(hit);
        // A quote is escaped when an odd run of backslashes stands right before it.
        const char *b = quote;
        while (b > _p + 1 && b[-1] == '\\')
            --b;
        if (((quote - b) & 1) == 0) {
            _p = quote + 1;
            return true;
        }
        p = quote + 1;
    }
}

bool SkimmingJsonReader::string(std::string_view &raw)
{
    if (peek() != '"')
        return fail();
    const char *start = _p + 1;
    if (!skipString())
        return false;
    raw = std::string_view(start, size_t(_p - 1 - start));
    return true;
}

bool SkimmingJsonReader::skipNumber()
{
    const char *p = _p;
    if (p < _end && *p == '-')
        ++p;
    if (p == _end)
        return fail();
    if (*p == '0') {
        ++p;
    } else if (isDigit(*p)) {
        while (p < _end && isDigit(*p))
            ++p;
    } else {
        return fail();
    }
    if (p < _end && *p == '.') {
        ++p;
        if (p == _end || !isDigit(*p))
            return fail();
        while (p < _end && isDigit(*p))
            ++p;
    }
    if (p < _end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < _end && (*p == '+' || *p == '-'))
            ++p;
        if (p == _end || !isDigit(*p))
            return fail();
        while (p < _end && isDigit(*p))
            ++p;
    }
    _p = p;
    return true;
}

bool SkimmingJsonReader::skipLiteral(std::string_view word)
{
    if (size_t(_end - _p) < word.size() || std::memcmp(_p, word.data(), word.size()) != 0)
        return fail();
    _p += word.size();
    return true;
}

bool SkimmingJsonReader::skipValue()
{
    return skipValueAt(int(_first.size()));
}

bool SkimmingJsonReader::skipValueAt(int depth)
{
    if (depth > kMaxDepth)
        return fail();
    switch (peek()) {
    case '"':
        return skipString();
    case '{': {
        ++_p;
        if (peek() == '}') {
            ++_p;
            return true;
        }
        for (;;) {
            if (peek() != '"' || !skipString())
                return fail();
            if (peek() != ':')
                return fail();
            ++_p;
            if (!skipValueAt(depth + 1))
                return false;
            const char c = peek();
            ++_p;
            if (c == '}')
                return true;
            if (c != ',')
                return fail();
        }
    }
    case '[': {
        ++_p;
        if (peek() == ']') {
            ++_p;
            return true;
        }
        for (;;) {
            if (!skipValueAt(depth + 1))
                return false;
            const char c = peek();
            ++_p;
            if (c == ']')
                return true;
            if (c != ',')
                return fail();
        }
    }
    case 't':
        return skipLiteral("true");
    case 'f':
        return skipLiteral("false");
    case 'n':
        return skipLiteral("null");
    default:
        if (_failed)
            return false;
        return skipNumber();
    }
}

bool SkimmingJsonReader::beginObject()
{
    if (peek() != '{')
        return fail();
    ++_p;
    _first.push_back(true);
    return true;
}

bool SkimmingJsonReader::beginArray()
{
    if (peek() != '[')
        return fail();
    ++_p;
    _first.push_back(true);
    return true;
}

bool SkimmingJsonReader::nextEntry(char close)
{
    if (_failed || _first.empty())
        return fail();
    const char c = peek();
    if (c == close) {
        ++_p;
        _first.pop_back();
        return false;
    }
    if (!_first.back()) {
        if (c != ',')
            return fail();
        ++_p;
    } else if (c == 0) {
        return fail();
    }
    _first.back() = false;
    return true;
}

bool SkimmingJsonReader::nextMember(std::string_view &keyRaw)
{
    if (!nextEntry('}'))
        return false;
    if (!string(keyRaw))
        return false;
    if (peek() != ':')
        return fail();
    ++_p;
    return true;
}

bool SkimmingJsonReader::nextElement()
{
    return nextEntry(']');
}

bool SkimmingJsonReader::skipRestOfArray()
{
    while (nextElement()) {
        if (!skipValue())
            return false;
    }
    return !_failed;
}

std::optional<QString> decodeJsonString(std::string_view raw)
{
    for (const char c : raw) {
        if (static_cast<unsigned char>(c) < 0x20)
            return std::nullopt;
    }
    if (raw.find('\\') == std::string_view::npos) {
        const QByteArrayView bytes(raw.data(), qsizetype(raw.size()));
        if (!bytes.isValidUtf8())
            return std::nullopt;
        return QString::fromUtf8(bytes);
    }
    std::string quoted;
    quoted.reserve(raw.size() + 2);
    quoted.push_back('"');
    quoted.append(raw);
    quoted.push_back('"');
    const auto value = nlohmann::json::parse(quoted, nullptr, false);
    if (value.is_discarded() || !value.is_string())
        return std::nullopt;
    const auto &text = value.get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool jsonStringEquals(std::string_view raw, std::string_view text)
{
    if (raw.find('\\') == std::string_view::npos)
        return raw == text;
    const auto decoded = decodeJsonString(raw);
    return decoded && *decoded == QLatin1String(text.data(), qsizetype(text.size()));
}

bool jsonNestingWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            // Skip to the closing quote, stepping over escaped characters.
            for (;;) {
                const void *quote = std::memchr(p, '"', size_t(end - p));
                if (!quote)
                    return true;
                const char *q = static_cast<const char *>(quote);
                const char *b = q;
                while (b > p && b[-1] == '\\')
                    --b;
                p = q + 1;
                if ((q - b) % 2 == 0)
                    break;
            }
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth)
                return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

}  // namespace orva::claude
