#include "claude/session_files.h"

#include "claude/skimming_json_reader.h"

#include <cstdlib>

namespace orva::claude {

using ordered_json = nlohmann::ordered_json;

qint32 javaStringHash(QStringView text)
{
    quint32 h = 0;
    for (const QChar c : text)
        h = h * 31u + c.unicode();
    return static_cast<qint32>(h);
}

QString sessionFolderName(const QString &path)
{
    QString name = path;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!keep)
            c = QLatin1Char('-');
    }
    constexpr qsizetype kMaxLength = 200;
    if (name.size() <= kMaxLength)
        return name;
    const qint64 hash = std::llabs(qint64(javaStringHash(path)));
    return name.left(kMaxLength) + QLatin1Char('-') + QString::number(hash, 36);
}

QString legacySessionFolderName(const QString &path)
{
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('-'));
    return name;
}

QString sessionIdFromFileName(const QString &fileName)
{
    QString id = fileName;
    id.remove(QStringLiteral(".jsonl"));
    return id;
}

std::optional<QString> promptOfSessionLine(std::string_view line)
{
    SkimmingJsonReader cursor(line);
    if (cursor.peek() != '{' || !cursor.beginObject())
        return std::nullopt;

    enum class Type { Absent, User, Other } type = Type::Absent;
    // What `message` offers: nothing usable, a string content, or the first block's text.
    std::optional<std::string_view> contentString;
    std::optional<std::string_view> firstBlockText;
    bool messageBad = false;

    std::string_view key;
    while (cursor.nextMember(key)) {
        if (jsonStringEquals(key, "type")) {
            std::string_view value;
            if (cursor.peek() == '"') {
                if (!cursor.string(value))
                    return std::nullopt;
                type = jsonStringEquals(value, "user") ? Type::User : Type::Other;
            } else {
                type = Type::Other;
                if (!cursor.skipValue())
                    return std::nullopt;
            }
            // A line that is not a user line is skipped whether or not the rest parses.
            if (type == Type::Other)
                return std::nullopt;
            continue;
        }
        if (!jsonStringEquals(key, "message")) {
            if (!cursor.skipValue())
                return std::nullopt;
            continue;
        }
        contentString.reset();
        firstBlockText.reset();
        // A message that is not an object (null included) offers no prompt.
        messageBad = cursor.peek() != '{';
        if (messageBad) {
            if (!cursor.skipValue())
                return std::nullopt;
            continue;
        }
        cursor.beginObject();
        std::string_view messageKey;
        while (cursor.nextMember(messageKey)) {
            if (!jsonStringEquals(messageKey, "content")) {
                if (!cursor.skipValue())
                    return std::nullopt;
                continue;
            }
            contentString.reset();
            firstBlockText.reset();
            const char c = cursor.peek();
            if (c == '"') {
                std::string_view value;
                if (!cursor.string(value))
                    return std::nullopt;
                contentString = value;
            } else if (c == '[') {
                cursor.beginArray();
                if (cursor.nextElement()) {
                    if (cursor.peek() == '{') {
                        cursor.beginObject();
                        std::string_view blockKey;
                        while (cursor.nextMember(blockKey)) {
                            if (jsonStringEquals(blockKey, "text") && cursor.peek() == '"') {
                                std::string_view value;
                                if (!cursor.string(value))
                                    return std::nullopt;
                                firstBlockText = value;
                            } else {
                                if (jsonStringEquals(blockKey, "text"))
                                    firstBlockText.reset();
                                if (!cursor.skipValue())
                                    return std::nullopt;
                            }
                        }
                    } else if (!cursor.skipValue()) {
                        return std::nullopt;
                    }
                    if (!cursor.skipRestOfArray())
                        return std::nullopt;
                }
            } else if (!cursor.skipValue()) {
                return std::nullopt;
            }
        }
        if (cursor.failed())
            return std::nullopt;
    }
    if (!cursor.atEnd() || type != Type::User || messageBad)
        return std::nullopt;
    if (contentString)
        return decodeJsonString(*contentString);
    if (firstBlockText)
        return decodeJsonString(*firstBlockText);
    return std::nullopt;
}

void FirstPromptSearch::judge(QByteArrayView line)
{
    if (done())
        return;
    ++_lines;
    _prompt = promptOfSessionLine(std::string_view(line.data(), size_t(line.size())));
}

bool FirstPromptSearch::feed(QByteArrayView piece)
{
    if (!done())
        _splitter.feed(piece, [this](QByteArrayView line) { judge(line); });
    return done();
}

std::optional<QString> FirstPromptSearch::finish()
{
    _splitter.finish([this](QByteArrayView line) { judge(line); });
    return _prompt;
}

qsizetype utf16Length(QByteArrayView utf8)
{
    if (!utf8.isValidUtf8())
        return QString::fromUtf8(utf8).size();
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80)
            ++units;
        if (b >= 0xF0)
            ++units;  // a four-byte sequence is a surrogate pair
    }
    return units;
}

bool stubBase64InPlace(ordered_json &value)
{
    if (value.is_object()) {
        const auto type = value.find("type");
        const auto source = value.find("source");
        if (type != value.end() && type->is_string() && type->get_ref<const std::string &>() == "image"
            && source != value.end() && source->is_object()) {
            const auto data = source->find("data");
            if (data != source->end() && data->is_string()) {
                *data = "";
                *type = "text";
                value.erase("source");
                value["text"] = kImagePlaceholder;
                return true;
            }
        }
        bool changed = false;
        const auto base64 = value.find("base64");
        if (base64 != value.end() && base64->is_string()) {
            const auto &text = base64->get_ref<const std::string &>();
            const QByteArrayView bytes(text.data(), qsizetype(text.size()));
            if (bytes.size() > kStubMinBase64Length && utf16Length(bytes) > kStubMinBase64Length) {
                *base64 = "";
                changed = true;
            }
        }
        for (auto &[key, member] : value.items()) {
            Q_UNUSED(key);
            if (stubBase64InPlace(member))
                changed = true;
        }
        return changed;
    }
    if (value.is_array()) {
        bool changed = false;
        for (auto &element : value) {
            if (stubBase64InPlace(element))
                changed = true;
        }
        return changed;
    }
    return false;
}

std::optional<QByteArray> stubLine(QByteArrayView line, bool &changed)
{
    changed = false;
    if (line.size() < kStubMinLineLength || utf16Length(line) < kStubMinLineLength)
        return std::nullopt;
    // Walking and re-encoding recurse once per level: a line nested deeper stays as it is.
    if (!jsonNestingWithin(std::string_view(line.data(), size_t(line.size()))))
        return std::nullopt;
    ordered_json value = ordered_json::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    changed = stubBase64InPlace(value);
    const std::string encoded = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return QByteArray(encoded.data(), qsizetype(encoded.size()));
}

}  // namespace orva::claude
