/*
 * Helpers the phone's question views share: reading a JSON string member without throwing, showing
 * CLI text with its format characters visible, and checking a button's question key.
 */
#include "bot/view_support.h"

#include "core/shown_text.h"

namespace orva::bot {

namespace {

constexpr qsizetype kKeyMaxLength = 32;

}  // namespace

QString stringMember(const nlohmann::ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    // A missing key, null, number or object all give the same empty string.
    if (it == object.end() || !it->is_string())
        return {};
    const auto &value = it->get_ref<const std::string &>();
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QString shown(const QString &text)
{
    return orva::core::withVisibleFormatCharacters(text);
}

bool isQuestionKey(QStringView key)
{
    if (key.isEmpty() || key.size() > kKeyMaxLength)
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        // Only ASCII counts, so "A" or "é" fail.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z')))
            return false;
    }
    return true;
}

}  // namespace orva::bot
