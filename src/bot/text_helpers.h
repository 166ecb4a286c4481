#pragma once

#include "core/utf16_cut.h"
#include "telegram/types.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Pure text work of the message pipeline and the answer delivery. Lengths and cut points are
// UTF-16 code units, as QString counts them and as Telegram measures its limits.
namespace orva::bot {

// Longest text sent as one Telegram message; kept below Telegram's 4096 on purpose.
inline constexpr qsizetype kTelegramChunkLimit = 4000;

using orva::core::safeCutPoint;

// The text itself when it has at most `max` units, else its first `max` units (one less rather
// than half a character) followed by "...".
QString truncateText(const QString &text, qsizetype max);

// Splits an answer into messages of at most `limit` units: at the last line break at or before
// the limit, else at the last space, else hard at the limit. The break character belongs to
// neither chunk; whitespace at the start of each following chunk is dropped. A text within the
// limit, even an empty one, is returned alone.
QStringList splitForTelegram(const QString &text, qsizetype limit = kTelegramChunkLimit);

// Removes the Markdown emphasis and quote markers the CLI writes, which plain-text Telegram
// messages would show literally: **bold**, *italic* (a lone "*" or one across a line break stays),
// and ">" plus one whitespace character at the start of a line.
QString stripWrappingAsterisks(const QString &text);

// Absolute forward-slash paths of image files named in a text, in order of appearance, repeats
// kept. Whether the files exist is the caller's test.
QStringList imagePathCandidates(const QString &text);

// A CLI answer or error saying the models are rate limited.
bool isRateLimitError(const QString &text);
// A CLI answer or error saying the session's context is full.
bool isContextFullError(const QString &text);

// The answer to a document the bot does not take: "Unsupported file type (.exe).\n\n..." with the
// name's lower-cased extension, or "unknown" when the document came without a name.
QString unsupportedDocumentReply(const std::optional<QString> &fileName);

// The lower-cased extension of a file name's last path component, with its dot ("" when there is
// none; a leading dot alone, as in ".md", is no extension).
QString lowerCaseExtension(const QString &fileName);

}  // namespace orva::bot
