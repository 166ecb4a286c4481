#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// Input bytes as UTF-16 units, two bytes each, so the text may hold anything a QString can,
// lone surrogates included (Telegram's JSON can carry them as escapes).
inline QString utf16Text(const uint8_t *data, size_t size)
{
    QString text;
    text.reserve(qsizetype(size / 2));
    for (size_t i = 0; i + 1 < size; i += 2)
        text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
    return text;
}

// The same text with every lone surrogate replaced by U+FFFD: well-formed UTF-16.
inline QString wellFormed(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (out[i].isSurrogate())
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

inline bool hasLoneSurrogate(const QString &text)
{
    return wellFormed(text) != text;
}
