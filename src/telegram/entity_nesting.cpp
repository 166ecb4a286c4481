/*
 * Mends a list of message entities into one that Telegram's nesting rules accept, working on one
 * filtered and sorted copy. Entities outside the text, empty or splitting a surrogate pair are
 * dropped first. Then three passes run over that copy in order: links, quotes and the other
 * structural kinds are kept greedily, outer first; code spans are kept only where they touch
 * nothing kept so far; styles are cut around the code spans and at the edges of everything kept
 * before them. followsTelegramNesting compares against this output, so its answer depends on the
 * exact order the final sort produces.
 */
#include "telegram/entity_nesting.h"

#include <algorithm>

namespace orva::telegram {

namespace {

bool isStyle(const QString &type)
{
    return type == QLatin1String("bold") || type == QLatin1String("italic") || type == QLatin1String("underline")
        || type == QLatin1String("strikethrough") || type == QLatin1String("spoiler");
}

bool isCodeSpan(const QString &type)
{
    return type == QLatin1String("code") || type == QLatin1String("pre");
}

bool isQuoteBlock(const QString &type)
{
    return type == QLatin1String("blockquote") || type == QLatin1String("expandable_blockquote");
}

// One past the last UTF-16 unit, so an entity covers [offset, endOf).
int endOf(const MessageEntity &e)
{
    return e.offset + e.length;
}

// True when no character is shared; entities that only touch count as apart, e.g. [0,3) and [3,5)
// since 3 <= 3.
bool apart(const MessageEntity &a, const MessageEntity &b)
{
    return endOf(a) <= b.offset || endOf(b) <= a.offset;
}

bool holds(const MessageEntity &outer, const MessageEntity &inner)
{
    return outer.offset <= inner.offset && endOf(inner) <= endOf(outer);
}

// True when `at` falls between the two halves of a surrogate pair; positions 0 and text.size() can
// never split one.
bool cutsPair(const QString &text, int at)
{
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

// Between two kinds that are neither styles nor code: only a quote holds something, and never
// another quote.
bool structureMayHold(const MessageEntity &outer, const MessageEntity &inner)
{
    return isQuoteBlock(outer.type) && !isQuoteBlock(inner.type);
}

// Earlier offset first, and at equal offsets the longer one first, so the outer of two nested
// entities precedes the inner.
bool outerFirst(const MessageEntity &a, const MessageEntity &b)
{
    return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
}

}  // namespace

QList<MessageEntity> nestedAsTelegramAllows(const QString &text, const QList<MessageEntity> &entities)
{
    QList<MessageEntity> sorted;
    for (const MessageEntity &e : entities) {
        // The sum is taken in qsizetype so a huge offset plus length cannot overflow int and slip
        // past the bound.
        if (e.offset < 0 || e.length <= 0 || qsizetype(e.offset) + e.length > text.size())
            continue;
        if (cutsPair(text, e.offset) || cutsPair(text, endOf(e)))
            continue;
        sorted.append(e);
    }
    // The sort makes the greedy passes below keep the earlier, outer entity of any conflict; the
    // stable sort keeps input order among equal ones.
    std::stable_sort(sorted.begin(), sorted.end(), outerFirst);

    // Links, quotes, mentions and the like first: the outer one of a conflict stays.
    QList<MessageEntity> kept;
    for (const MessageEntity &e : std::as_const(sorted)) {
        if (isStyle(e.type) || isCodeSpan(e.type))
            continue;
        const bool fits = std::all_of(kept.begin(), kept.end(), [&e](const MessageEntity &k) {
            // Two nested links fail both structureMayHold checks, so the later one in sorted order
            // is dropped.
            return apart(e, k) || (holds(k, e) && structureMayHold(k, e)) || (holds(e, k) && structureMayHold(e, k));
        });
        if (fits)
            kept.append(e);
    }
    // Code spans touch nothing kept, and no other code span.
    QList<MessageEntity> codes;
    for (const MessageEntity &e : std::as_const(sorted)) {
        if (!isCodeSpan(e.type))
            continue;
        const auto touches = [&e](const MessageEntity &k) { return !apart(e, k); };
        // Even a code span nested inside a kept entity or another code span counts as touching,
        // because only disjointness passes.
        if (std::none_of(kept.begin(), kept.end(), touches) && std::none_of(codes.begin(), codes.end(), touches))
            codes.append(e);
    }
    kept += codes;
    // Styles keep what lies outside the code spans, cut at the edges of whatever they cross.
    for (const MessageEntity &e : std::as_const(sorted)) {
        if (!isStyle(e.type))
            continue;
        QList<MessageEntity> pieces{e};
        for (const MessageEntity &code : std::as_const(codes)) {
            QList<MessageEntity> outside;
            for (const MessageEntity &piece : std::as_const(pieces)) {
                if (apart(piece, code)) {
                    outside.append(piece);
                    continue;
                }
                // Example: style [2,10) with code [4,6) leaves [2,4) and [6,10); when the code
                // covers the whole piece, neither branch appends anything and the piece
                // disappears.
                if (piece.offset < code.offset)
                    outside.append({piece.type, piece.offset, code.offset - piece.offset, piece.url, piece.language});
                if (endOf(code) < endOf(piece))
                    outside.append({piece.type, endOf(code), endOf(piece) - endOf(code), piece.url, piece.language});
            }
            pieces = outside;
        }
        // `kept` also holds the pieces of styles handled earlier, so styles get cut at each
        // other's edges as well. The code spans in it are already apart from every piece.
        for (const MessageEntity &k : std::as_const(kept)) {
            QList<MessageEntity> cut;
            for (const MessageEntity &piece : std::as_const(pieces)) {
                if (apart(piece, k) || holds(piece, k) || holds(k, piece)) {
                    cut.append(piece);
                    continue;
                }
                // A crossing piece passes exactly one edge of k. Example: piece [2,8) and k [5,12)
                // split at 5; piece [6,14) and k [2,10) split at 10.
                const int edge = piece.offset < k.offset ? k.offset : endOf(k);
                cut.append({piece.type, piece.offset, edge - piece.offset, piece.url, piece.language});
                cut.append({piece.type, edge, endOf(piece) - edge, piece.url, piece.language});
            }
            pieces = cut;
        }
        kept += pieces;
    }
    // This final order is the one followsTelegramNesting expects an already-mended list to have.
    std::stable_sort(kept.begin(), kept.end(), outerFirst);
    return kept;
}

bool followsTelegramNesting(const QString &text, const QList<MessageEntity> &entities)
{
    // Equality is element by element, so a valid list in a different order yields false.
    return nestedAsTelegramAllows(text, entities) == entities;
}

}  // namespace orva::telegram
