#include "core/shown_text.h"

namespace orva::core {

namespace {

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

QString hexEscape(char32_t c, const char *prefix, int width)
{
    return QLatin1String(prefix) + QStringLiteral("%1").arg(uint(c), width, 16, QLatin1Char('0')).toUpper();
}

// Index just after the string command (OSC, DCS, SOS, PM, APC) that starts at `from`: it ends
// at BEL, at ESC "\" or at the C1 string terminator; an unterminated one runs to the end.
qsizetype skipStringCommand(const QString &text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == 0x07 || c == 0x9C)
            return i + 1;
        if (c == 0x1B && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\\'))
            return i + 2;
    }
    return text.size();
}

// Index just after the control sequence whose parameters start at `from`: parameter and
// intermediate bytes, then one final byte.
qsizetype skipControlSequence(const QString &text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= 0x40 && c <= 0x7E)
            return i + 1;
        if (c < 0x20 || c > 0x3F) {
            if (!(c >= 0x20 && c <= 0x2F))
                return i;  // not a well-formed sequence: what follows is shown on its own
        }
    }
    return text.size();
}

}  // namespace

QString terminalSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = text.at(i).unicode();
        if (c == 0x1B) {
            if (i + 1 >= text.size()) {
                ++i;
                continue;
            }
            const char16_t next = text.at(i + 1).unicode();
            if (next == u'[') {
                i = skipControlSequence(text, i + 2);
            } else if (next == u']' || next == u'P' || next == u'X' || next == u'^' || next == u'_') {
                i = skipStringCommand(text, i + 2);
            } else if (next >= 0x20 && next <= 0x2F) {
                // ESC, intermediates, one final character (e.g. a character set choice).
                qsizetype j = i + 1;
                while (j < text.size() && text.at(j).unicode() >= 0x20 && text.at(j).unicode() <= 0x2F)
                    ++j;
                i = j < text.size() ? j + 1 : j;
            } else if (next >= 0x30 && next <= 0x7E) {
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        if (c == 0x9B) {
            i = skipControlSequence(text, i + 1);
            continue;
        }
        if (c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
            i = skipStringCommand(text, i + 1);
            continue;
        }
        if (isControl(c) && c != u'\n' && c != u'\t')
            safe += hexEscape(c, "\\x", 2);
        else
            safe += QChar(c);
        ++i;
    }
    return safe;
}

QString withVisibleFormatCharacters(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text.at(i).unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        const bool hidden = (isControl(c) && c != U'\n' && c != U'\t') || QChar::category(c) == QChar::Other_Format
            || c == 0x2028 || c == 0x2029 || QChar::isSurrogate(c);
        if (hidden)
            shown += c > 0xFFFF ? hexEscape(c, "\\U", 8) : hexEscape(c, "\\u", 4);
        else
            shown += QStringView(text).mid(i, units);
        i += units;
    }
    return shown;
}

}  // namespace orva::core
