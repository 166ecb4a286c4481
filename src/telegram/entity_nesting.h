#pragma once

#include "telegram/types.h"

#include <QList>
#include <QString>

namespace orva::telegram {

// Message entities as Telegram documents them, applied to every list before it is sent: each
// entity lies inside the text, is not empty and does not cut a surrogate pair; two entities
// that share characters nest, one wholly inside the other; "code" and "pre" hold nothing and are
// part of nothing; bold, italic, underline, strikethrough and spoiler may hold and be part of
// anything else; a blockquote holds no blockquote; links, mentions and the other kinds hold only
// those styles.
//
// What breaks the rules is mended rather than refused, so the rest of the formatting survives:
// a code span wins over a style around or across it (the style keeps the parts outside the code,
// and is dropped when nothing is left of it); a code span inside a link, a quote or another code
// span is dropped, as is an inner blockquote; a style that crosses another entity's edge is cut
// at that edge. The result is sorted by offset, the outer of two nested entities first, and
// mending it again changes nothing.
QList<MessageEntity> nestedAsTelegramAllows(const QString &text, const QList<MessageEntity> &entities);

// The same rules as a check: true when the list is already as nestedAsTelegramAllows makes it.
bool followsTelegramNesting(const QString &text, const QList<MessageEntity> &entities);

}  // namespace orva::telegram
