#include "bot/attachment_names.h"

#include "bot/text_helpers.h"

#include <QStringView>

#include <array>

namespace orva::bot {

namespace {

constexpr std::array kSupportedExtensions{".pdf", ".doc", ".docx", ".rtf",  ".md",  ".mov",
                                          ".mp4", ".m4a", ".txt",  ".json", ".ips", ".zip"};

// An extension longer than this is more likely part of the name than a type; it is not kept
// when a long name has to be cut.
constexpr qsizetype kMaxKeptExtension = 16;

bool isUnsafeChar(char32_t c)
{
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
        return true;
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
    case '/':
    case '\\':
        return true;
    default:
        return false;
    }
}

// The longest start of `text` whose UTF-8 form has at most `maxBytes` bytes, never splitting a
// character.
QString cutToUtf8Bytes(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    for (char32_t c : QStringView(text).toUcs4()) {
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += c >= 0x10000 ? 2 : 1;
    }
    return text.left(end);
}

// Windows drops trailing dots and spaces from names, so a name ending in one would not be the
// name of the file it wrote.
void chopTrailingDotsAndSpaces(QString &name)
{
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))))
        name.chop(1);
}

}  // namespace

QString lastPathComponent(const QString &name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? name : name.mid(cut + 1);
}

bool isSupportedDocument(const std::optional<QString> &fileName)
{
    if (!fileName)
        return false;
    const QString extension = lowerCaseExtension(*fileName);
    for (const char *supported : kSupportedExtensions) {
        if (extension == QLatin1String(supported))
            return true;
    }
    return false;
}

QString safeFileName(const QString &name, const QString &fallback)
{
    QString safe;
    for (char32_t c : QStringView(lastPathComponent(name)).toUcs4()) {
        if (isUnsafeChar(c))
            safe += QLatin1Char('_');
        else
            safe += QString::fromUcs4(&c, 1);
    }
    chopTrailingDotsAndSpaces(safe);
    if (safe.isEmpty())
        return fallback;
    if (safe.toUtf8().size() <= kMaxSafeFileNameBytes)
        return safe;

    QString extension = lowerCaseExtension(safe);
    if (extension.size() > kMaxKeptExtension)
        extension.clear();
    else
        extension = safe.right(extension.size());  // in its own letter case
    const QString stem = safe.left(safe.size() - extension.size());
    // Without a kept extension the cut may end the name on a dot or space of its middle.
    QString cut = cutToUtf8Bytes(stem, kMaxSafeFileNameBytes - extension.toUtf8().size()) + extension;
    chopTrailingDotsAndSpaces(cut);
    return cut.isEmpty() ? fallback : cut;
}

QString photoFileName(qint64 msecsSinceEpoch, int index)
{
    return QStringLiteral("photo_%1_%2.jpg").arg(msecsSinceEpoch).arg(index);
}

QString documentFileName(qint64 msecsSinceEpoch, const QString &name, const QString &fallback)
{
    return QString::number(msecsSinceEpoch) + QLatin1Char('_') + safeFileName(name, fallback);
}

QString audioFileName(const std::optional<QString> &fileName, const std::optional<QString> &title)
{
    if (fileName)
        return *fileName;
    return title.value_or(QStringLiteral("audio")) + QStringLiteral(".m4a");
}

QString attachmentPrompt(const QString &text, const QStringList &paths)
{
    QStringList lines;
    lines.reserve(paths.size());
    for (const QString &path : paths)
        lines << QStringLiteral("[Image: ") + path + QLatin1Char(']');
    return text + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
}

}  // namespace orva::bot
