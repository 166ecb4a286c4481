/*
 * Turns Markdown into Telegram message text plus entities, which are offset and length ranges over
 * the QString's UTF-16 units, and splits such text into chunks under a size limit.
 * markdownToTelegram feeds the Markdown as UTF-8 to md4c. md4c's block, span and text callbacks
 * drive a Renderer that appends text to one buffer and records entities as spans and blocks close.
 * Tables are gathered cell by cell and written as one padded pre block when they end.
 * Renderer::result and splitFormatted both clip entities to their text and pass them through
 * nestedAsTelegramAllows. The remaining functions join or wrap formatted text, guess whether text
 * is code or a trace, and decide when a link becomes a text_link and when its target must also be
 * shown.
 */
#include "bot/telegram_format.h"

#include "core/utf16_cut.h"
#include "telegram/entity_nesting.h"

#include <QRegularExpression>
#include <QUrl>

#include <md4c.h>

#include <algorithm>

namespace orva::bot {

using orva::telegram::MessageEntity;

namespace {

// Values stored in MessageEntity.type; they are the type strings of the Telegram Bot API.
const QString kBold = QStringLiteral("bold");
const QString kItalic = QStringLiteral("italic");
const QString kStrikethrough = QStringLiteral("strikethrough");
const QString kCode = QStringLiteral("code");
const QString kPre = QStringLiteral("pre");
const QString kTextLink = QStringLiteral("text_link");
const QString kBlockquote = QStringLiteral("blockquote");
const QString kExpandableBlockquote = QStringLiteral("expandable_blockquote");
// A thematic break: a line that reads as a rule in any chat font.
const QString kRule = QString(10, QChar(0x2014));

QString fromUtf8(const MD_CHAR *text, MD_SIZE size)
{
    // md4c hands text as a pointer and a length with no terminating null, so the explicit size is
    // what bounds the conversion.
    return QString::fromUtf8(text, qsizetype(size));
}

// An HTML entity as md4c reports it ("&amp;", "&#233;", "&#x1F600;"). The common named ones
// and every numeric one are decoded; any other name stays as written, which reads as well.
QString decodeEntity(const QString &entity)
{
    // Matched by exact spelling, so "&AMP;" is not in this table and falls through to be returned
    // unchanged.
    static const QList<std::pair<QString, QString>> named = {
        {QStringLiteral("&amp;"), QStringLiteral("&")},      {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},       {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&apos;"), QStringLiteral("'")},     {QStringLiteral("&nbsp;"), QString(QChar(0x00A0))},
        {QStringLiteral("&copy;"), QString(QChar(0x00A9))},  {QStringLiteral("&mdash;"), QString(QChar(0x2014))},
        {QStringLiteral("&ndash;"), QString(QChar(0x2013))}, {QStringLiteral("&hellip;"), QString(QChar(0x2026))},
    };
    for (const auto &[name, value] : named) {
        if (entity == name)
            return value;
    }
    if (entity.startsWith(QLatin1String("&#")) && entity.endsWith(QLatin1Char(';'))) {
        const bool hex = entity.size() > 3 && (entity[2] == QLatin1Char('x') || entity[2] == QLatin1Char('X'));
        bool ok = false;
        // The digits lie between the "&#" or "&#x" prefix and the ";". For example, "&#x1F600;"
        // has size 9, giving mid(3, 5) = "1F600" in base 16; "&#233;" has size 6, giving mid(2, 3)
        // = "233" in base 10.
        const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        // As CommonMark says: a code point that cannot stand in text becomes the replacement character.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar(0xFFFD));
        // fromUcs4 writes a code point above 0xFFFF as a surrogate pair, so "&#x1F600;" yields two
        // UTF-16 units.
        const char32_t point = code;
        return QString::fromUcs4(&point, 1);
    }
    return entity;
}

QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString out;
    // An empty attribute (a fence without a language) comes without its arrays.
    if (attribute.size == 0 || !attribute.text || !attribute.substr_offsets || !attribute.substr_types)
        return out;
    // md4c ends substr_offsets with an extra entry equal to size, so the loop stops there and
    // offsets[i + 1] is each piece's end. Each piece is decoded by its type.
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET begin = attribute.substr_offsets[i];
        const MD_OFFSET end = attribute.substr_offsets[i + 1];
        const QString piece = fromUtf8(attribute.text + begin, end - begin);
        if (attribute.substr_types[i] == MD_TEXT_ENTITY)
            out += decodeEntity(piece);
        else if (attribute.substr_types[i] == MD_TEXT_NULLCHAR)
            out += QChar(0xFFFD);
        else
            out += piece;
    }
    return out;
}

// Width of a table cell as a monospace font shows it, near enough: one per code point.
qsizetype displayWidth(const QString &text)
{
    qsizetype width = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair counts once: "é😀" is three UTF-16 units but width 2. Wide or combining
        // characters still count one each.
        if (!text[i].isLowSurrogate())
            ++width;
    }
    return width;
}

QString padCell(const QString &cell, qsizetype width, MD_ALIGN align)
{
    // A cell already at or past the width comes back unchanged.
    const qsizetype missing = width - displayWidth(cell);
    if (missing <= 0)
        return cell;
    if (align == MD_ALIGN_RIGHT)
        return QString(missing, QLatin1Char(' ')) + cell;
    if (align == MD_ALIGN_CENTER)
        return QString(missing / 2, QLatin1Char(' ')) + cell + QString(missing - missing / 2, QLatin1Char(' '));
    return cell + QString(missing, QLatin1Char(' '));
}

// Rows may have different lengths. Columns are sized to the widest cell seen in any row, and
// missing cells print as empty. Each column's alignment comes from the first row's cells.
QString renderTable(const QList<QStringList> &rows, const QList<MD_ALIGN> &aligns)
{
    qsizetype columns = 0;
    for (const QStringList &row : rows)
        columns = std::max(columns, row.size());
    QList<qsizetype> widths(columns, 0);
    for (const QStringList &row : rows) {
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
    QStringList lines;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QStringList cells;
        for (qsizetype c = 0; c < columns; ++c) {
            const QString cell = c < rows[r].size() ? rows[r][c] : QString();
            cells.append(padCell(cell, widths[c], c < aligns.size() ? aligns[c] : MD_ALIGN_DEFAULT));
        }
        QString line = cells.join(QLatin1String(" | "));
        // Removes the padding of the last column and of empty trailing cells, so lines do not end
        // in spaces.
        while (!line.isEmpty() && line.back() == QLatin1Char(' '))
            line.chop(1);
        lines.append(line);
        // A separator goes under the first row only when more rows follow, so a one-row table has
        // no dash line.
        if (r == 0 && rows.size() > 1) {
            QStringList dashes;
            for (qsizetype width : std::as_const(widths))
                dashes.append(QString(std::max<qsizetype>(width, 1), QLatin1Char('-')));
            lines.append(dashes.join(QLatin1String("-|-")));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Walks md4c's events and writes text and entities. Blocks ask for the separation they need
// before them (a line break, or a blank line); it is written only when text follows, so nothing
// ends in stray breaks and list markers land on the first line of their item.
class Renderer
{
public:
    FormattedText result()
    {
        // A quote still open when the events end gets its entity here, before the trailing
        // whitespace is trimmed away.
        _closeQuote();
        while (!_out.isEmpty() && _out.back().isSpace())
            _out.chop(1);
        FormattedText formatted{_out, {}};
        for (MessageEntity entity : std::as_const(_entities)) {
            // Trimming can cut into entities: one at offset 10 with length 5, against 12
            // characters of text, becomes length 2. One that lay wholly in the trimmed tail ends
            // up with zero or negative length and is dropped.
            entity.length = int(std::min<qsizetype>(entity.offset + entity.length, _out.size()) - entity.offset);
            if (entity.length > 0)
                formatted.entities.append(entity);
        }
        // Whatever odd input the parser meets, the entities nest as Telegram allows: bold around
        // inline code, which answers hold often, leaves the code alone.
        formatted.entities = orva::telegram::nestedAsTelegramAllows(formatted.text, formatted.entities);
        return formatted;
    }

    // These static functions match md4c's callback signatures and reach the Renderer through the
    // user-data pointer. md4c aborts parsing on a non-zero return, so they return 0.
    static int enterBlock(MD_BLOCKTYPE type, void *detail, void *self)
    {
        static_cast<Renderer *>(self)->_enterBlock(type, detail);
        return 0;
    }
    static int leaveBlock(MD_BLOCKTYPE type, void *detail, void *self)
    {
        static_cast<Renderer *>(self)->_leaveBlock(type, detail);
        return 0;
    }
    static int enterSpan(MD_SPANTYPE type, void *detail, void *self)
    {
        static_cast<Renderer *>(self)->_enterSpan(type, detail);
        return 0;
    }
    static int leaveSpan(MD_SPANTYPE type, void *, void *self)
    {
        static_cast<Renderer *>(self)->_leaveSpan(type);
        return 0;
    }
    static int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self)
    {
        static_cast<Renderer *>(self)->_text(type, fromUtf8(text, size));
        return 0;
    }

private:
    struct List
    {
        // Drives the item markers. next is the number for the following ordered item, delimiter is
        // the character after it, and tight picks one newline between items instead of a blank
        // line.
        bool ordered = false;
        unsigned next = 1;
        QChar delimiter;
        bool tight = true;
    };
    struct Span
    {
        MD_SPANTYPE type;
        // An offset into _out, or, inside a table, into the current cell's string, matching what
        // _position returns.
        qsizetype start = 0;
        QString url;
    };

    // The column where the innermost list item's text begins, or 0 outside lists.
    qsizetype _contentIndent() const { return _itemIndents.isEmpty() ? 0 : _itemIndents.last(); }

    void _requestBreak(int lines)
    {
        // The first block of a list item goes on the marker's line.
        if (!_pendingMarker.isEmpty() && _pendingBreakIsMarkers)
            return;
        // Requests combine by maximum, so a blank line asked for by one block survives a later
        // request for a single line break.
        _pendingBreak = std::max(_pendingBreak, lines);
    }

    // Writes the separation and the list marker or indentation that the next text needs.
    void _flush(bool indent = true)
    {
        // Nothing is written before the first text, so the output never starts with blank lines.
        if (_pendingBreak > 0 && !_out.isEmpty())
            _out += QString(_pendingBreak, QLatin1Char('\n'));
        // A quote entity starts at its first written text, after the separating newlines. Code and
        // table output are kept out of it.
        if (_quoteDepth > 0 && _quoteStart < 0 && !_inCode && !_inTable)
            _quoteStart = _out.size();
        if (!_pendingMarker.isEmpty()) {
            // The marker sits at the parent item's content column. Text after a later break is
            // indented to this item's content column instead, and _beginPre passes indent=false so
            // code stays flush left.
            _out += QString(_markerIndent, QLatin1Char(' ')) + _pendingMarker;
            _pendingMarker.clear();
        } else if (_pendingBreak > 0 && indent && !_out.isEmpty()) {
            _out += QString(_contentIndent(), QLatin1Char(' '));
        }
        _pendingBreak = 0;
        _pendingBreakIsMarkers = false;
    }

    void _write(const QString &text)
    {
        // Inside a table, text goes into the current cell. Text that arrives before any cell
        // exists is dropped.
        if (_inTable) {
            if (!_rows.isEmpty() && !_rows.last().isEmpty())
                _rows.last().last() += text;
            return;
        }
        _flush();
        _out += text;
    }

    // A block quote cannot hold a code block in Telegram: the quote ends before it and goes on
    // after it as a second quote.
    void _closeQuote()
    {
        if (_quoteStart < 0)
            return;
        qsizetype end = _out.size();
        // The quote entity leaves out the trailing whitespace. If only whitespace was written, no
        // entity is made.
        while (end > _quoteStart && _out[end - 1].isSpace())
            --end;
        if (end > _quoteStart) {
            const QString quoted = _out.mid(_quoteStart, end - _quoteStart);
            const bool expandable =
                quoted.size() > kExpandableQuoteUnits || quoted.count(QLatin1Char('\n')) >= kExpandableQuoteLines;
            _entities.append(
                {expandable ? kExpandableBlockquote : kBlockquote, int(_quoteStart), int(end - _quoteStart), {}, {}});
        }
        // With _quoteStart reset, the next text written while _quoteDepth is still positive starts
        // a fresh quote in _flush.
        _quoteStart = -1;
    }

    void _beginBlock(int lines = 2) { _requestBreak(lines); }

    // Code blocks and tables: a "pre" of their own, outside any quote, not indented.
    void _beginPre()
    {
        // The order matters. The flush writes the blank line unindented, the quote then closes
        // over what came before, and the pre starts after the separation.
        _beginBlock();
        _flush(false);
        _closeQuote();
        _preStart = _out.size();
    }

    void _endPre(const QString &language)
    {
        // md4c ends code lines with newlines. They are removed so the pre entity ends on the last
        // code character, and an empty block gets no entity.
        while (_out.size() > _preStart && _out.back() == QLatin1Char('\n'))
            _out.chop(1);
        if (_out.size() > _preStart)
            _entities.append({kPre, int(_preStart), int(_out.size() - _preStart), {}, language});
    }

    void _enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_DOC:
            break;
        case MD_BLOCK_QUOTE:
            _beginBlock();
            // Nested quotes only raise the depth. The entity is closed when the outermost quote
            // ends, so they form one quote.
            ++_quoteDepth;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            // A top-level list is set off by a blank line, while a nested list follows its parent
            // item's text after one line break.
            _beginBlock(_itemIndents.isEmpty() ? 2 : 1);
            List list;
            if (type == MD_BLOCK_OL) {
                const auto *ol = static_cast<const MD_BLOCK_OL_DETAIL *>(detail);
                list.ordered = true;
                list.next = ol->start;
                list.delimiter = QLatin1Char(ol->mark_delimiter);
                list.tight = ol->is_tight;
            } else {
                list.tight = static_cast<const MD_BLOCK_UL_DETAIL *>(detail)->is_tight;
            }
            _lists.append(list);
            break;
        }
        case MD_BLOCK_LI: {
            if (_lists.isEmpty())
                break;
            List &list = _lists.last();
            const QString marker =
                list.ordered ? QString::number(list.next++) + list.delimiter + QLatin1Char(' ') : QStringLiteral("• ");
            // A marker still pending here belongs to an item that had no content. It is written
            // now so that item still shows.
            if (!_pendingMarker.isEmpty())
                _flush();  // an empty item before this one
            // Set directly instead of through _requestBreak, which would ignore the request while
            // a marker is pending.
            _pendingBreak = std::max(_pendingBreak, list.tight ? 1 : 2);
            _markerIndent = _contentIndent();
            _pendingMarker = marker;
            _pendingBreakIsMarkers = true;
            // The item's content starts after its marker. A "• " nested under "1. " has its marker
            // at column 3 and its content at column 5.
            _itemIndents.append(_contentIndent() + marker.size());
            break;
        }
        case MD_BLOCK_HR:
            _beginBlock();
            _write(kRule);
            break;
        case MD_BLOCK_H:
            // A heading is written as bold text. A strong span is opened after the flush, so it
            // starts past the separation, and _leaveBlock closes it through _leaveSpan.
            _beginBlock();
            _flush();
            _openSpans.append({MD_SPAN_STRONG, _out.size(), {}});
            break;
        case MD_BLOCK_CODE: {
            const auto *code = static_cast<const MD_BLOCK_CODE_DETAIL *>(detail);
            // Keeps the whole info string. _leaveBlock passes only its first word as the language.
            _codeLanguage = attributeText(code->lang);
            _beginPre();
            _inCode = true;
            break;
        }
        case MD_BLOCK_HTML:
            _beginBlock();
            _inHtml = true;
            break;
        case MD_BLOCK_P:
            _beginBlock();
            break;
        case MD_BLOCK_TABLE:
            _beginBlock();
            _inTable = true;
            // Starts collecting rows and alignments afresh. Nothing reaches _out until the table
            // ends.
            _rows.clear();
            _aligns.clear();
            break;
        case MD_BLOCK_TR:
            if (_inTable)
                _rows.append(QStringList());
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (_inTable && !_rows.isEmpty()) {
                _rows.last().append(QString());
                // Alignments are taken from the header row's cells only.
                if (_rows.size() == 1)
                    _aligns.append(static_cast<const MD_BLOCK_TD_DETAIL *>(detail)->align);
            }
            break;
        case MD_BLOCK_THEAD:
        case MD_BLOCK_TBODY:
            break;
        }
    }

    void _leaveBlock(MD_BLOCKTYPE type, void *)
    {
        switch (type) {
        case MD_BLOCK_QUOTE:
            if (--_quoteDepth == 0)
                _closeQuote();
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            if (!_lists.isEmpty())
                _lists.removeLast();
            break;
        case MD_BLOCK_LI:
            if (!_pendingMarker.isEmpty())
                _flush();  // an empty item still shows its marker
            if (!_itemIndents.isEmpty())
                _itemIndents.removeLast();
            break;
        case MD_BLOCK_H:
            _leaveSpan(MD_SPAN_STRONG);
            break;
        case MD_BLOCK_CODE:
            _inCode = false;
            // The language is the first word of the fence's info string: "python title=x" gives
            // "python".
            _endPre(_codeLanguage.section(QLatin1Char(' '), 0, 0));
            break;
        case MD_BLOCK_HTML:
            _inHtml = false;
            // Raw HTML blocks end in newlines. They are removed so the next block's requested
            // separation is not doubled.
            while (!_out.isEmpty() && _out.back() == QLatin1Char('\n'))
                _out.chop(1);
            break;
        case MD_BLOCK_TABLE: {
            _inTable = false;
            const QString table = renderTable(_rows, _aligns);
            _rows.clear();
            // A table whose rows hold no cells renders as an empty string and leaves no trace in
            // the output.
            if (table.isEmpty())
                break;
            _beginPre();
            _out += table;
            _endPre({});
            break;
        }
        default:
            break;
        }
    }

    bool _isOpen(MD_SPANTYPE type) const
    {
        // Used so an inner span of a type that is still open makes no entity of its own. For
        // example, **bold** inside a heading leaves it to the heading's bold.
        return std::any_of(_openSpans.begin(), _openSpans.end(), [type](const Span &s) { return s.type == type; });
    }

    qsizetype _position() const
    {
        // In a table, spans are measured within the current cell, since the cell text only reaches
        // _out later as padded table text.
        if (_inTable)
            return _rows.isEmpty() || _rows.last().isEmpty() ? 0 : _rows.last().last().size();
        return _out.size();
    }

    void _enterSpan(MD_SPANTYPE type, void *detail)
    {
        if (!_inTable)
            _flush();
        Span span{type, _position(), {}};
        if (type == MD_SPAN_A)
            span.url = attributeText(static_cast<const MD_SPAN_A_DETAIL *>(detail)->href);
        else if (type == MD_SPAN_IMG)
            span.url = attributeText(static_cast<const MD_SPAN_IMG_DETAIL *>(detail)->src);
        _openSpans.append(span);
    }

    void _leaveSpan(MD_SPANTYPE type)
    {
        if (_openSpans.isEmpty())
            return;
        // Takes the innermost span and relies on md4c closing spans in the reverse order it opened
        // them. The entity type comes from the argument.
        const Span span = _openSpans.takeLast();
        const qsizetype end = _position();
        const QString shown = _inTable
            ? (_rows.isEmpty() || _rows.last().isEmpty() ? QString()
                                                         : _rows.last().last().mid(span.start, end - span.start))
            : _out.mid(span.start, end - span.start);
        if (type == MD_SPAN_A || type == MD_SPAN_IMG) {
            // A link that Telegram cannot open, and every link and image in a table, keeps its
            // target as text; so does an image, whose path the answer's photos are found by.
            const bool asEntity = type == MD_SPAN_A && !_inTable && isTelegramLinkUrl(span.url);
            // A link or image with blank text shows its address as plain text, with no entity.
            if (shown.trimmed().isEmpty())
                _write(span.url);
            else if (asEntity) {
                // Telegram nests only bold, italic and the like inside a link: code spans in the
                // link's text lose their own formatting.
                _entities.removeIf([&span, end](const MessageEntity &e) {
                    return e.type == kCode && e.offset >= span.start && e.offset + e.length <= end;
                });
                _entities.append({kTextLink, int(span.start), int(end - span.start), span.url, {}});
                // A link whose text reads as another address shows where it really goes.
                if (linkTextHidesTarget(shown, span.url))
                    _write(QStringLiteral(" (") + span.url + QLatin1Char(')'));
            } else if (!span.url.isEmpty() && span.url != shown)
                _write(QStringLiteral(" (") + span.url + QLatin1Char(')'));
            return;
        }
        // Table cells get no entities, because their text is moved and padded later. Empty spans,
        // and spans of a type that is still open, are skipped.
        if (_inTable || end <= span.start || _isOpen(type))
            return;
        QString entityType;
        switch (type) {
        case MD_SPAN_EM:
            entityType = kItalic;
            break;
        case MD_SPAN_STRONG:
            entityType = kBold;
            break;
        case MD_SPAN_DEL:
            entityType = kStrikethrough;
            break;
        case MD_SPAN_CODE:
            entityType = kCode;
            break;
        default:
            return;
        }
        _entities.append({entityType, int(span.start), int(end - span.start), {}, {}});
    }

    void _text(MD_TEXTTYPE type, const QString &text)
    {
        switch (type) {
        case MD_TEXT_NULLCHAR:
            _write(QString(QChar(0xFFFD)));
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            // A cell is one table line, so a line break in it becomes a space.
            if (_inTable)
                _write(QStringLiteral(" "));
            else
                _requestBreak(1);
            break;
        case MD_TEXT_ENTITY:
            _write(decodeEntity(text));
            break;
        case MD_TEXT_CODE:
            // Code block text goes straight to _out, skipping _flush, so no indentation, marker or
            // quote start is inserted into the code. Code spans take the normal path.
            if (_inCode && !_inTable)
                _out += text;
            else
                _write(text);
            break;
        case MD_TEXT_HTML:
            // An HTML block's text is kept verbatim. Inline HTML elsewhere is written like
            // ordinary text.
            if (_inHtml && !_inTable) {
                _flush();
                _out += text;
            } else {
                _write(text);
            }
            break;
        default:
            _write(text);
            break;
        }
    }

    QString _out;
    QList<MessageEntity> _entities;
    // Number of newlines to write before the next text: 0, 1 or 2.
    int _pendingBreak = 0;
    QString _pendingMarker;
    // True while the pending break was set by a list item, so the item's first block does not add
    // one.
    bool _pendingBreakIsMarkers = false;
    qsizetype _markerIndent = 0;
    QList<List> _lists;
    QList<qsizetype> _itemIndents;
    QList<Span> _openSpans;
    int _quoteDepth = 0;
    // -1 means no quote entity is open. Otherwise it is where the open quote's text starts in
    // _out.
    qsizetype _quoteStart = -1;
    bool _inCode = false;
    bool _inHtml = false;
    QString _codeLanguage;
    qsizetype _preStart = 0;
    bool _inTable = false;
    QList<QStringList> _rows;
    QList<MD_ALIGN> _aligns;
};

bool isPreAt(const QList<MessageEntity> &entities, qsizetype position)
{
    return std::any_of(entities.begin(), entities.end(), [position](const MessageEntity &e) {
        // A position strictly inside a pre. Its first character does not count.
        return e.type == kPre && e.offset < position && position < e.offset + e.length;
    });
}

// The last position p in (from, to] where text[p] starts `separator`, or -1. A space counts only
// after a word: cutting in the run of spaces that indents a line would lose the indentation.
qsizetype lastBreak(const QString &text, QLatin1StringView separator, qsizetype from, qsizetype to)
{
    // lastIndexOf with from = to finds matches starting at or before to. Requiring at > from keeps
    // text[at - 1] readable and the cut past the chunk start.
    for (qsizetype at = text.lastIndexOf(separator, to); at > from; at = text.lastIndexOf(separator, at - 1)) {
        if (separator != QLatin1StringView(" ") || !text[at - 1].isSpace())
            return at;
    }
    return -1;
}

qsizetype chooseCut(const QString &text, qsizetype start, qsizetype limit)
{
    // A break at last ends the chunk at exactly limit characters, because the chunk is text[start,
    // at).
    const qsizetype last = start + limit;  // the break character itself stays out of the chunk
    const qsizetype half = start + limit / 2;
    // Breaks in the second half of the allowed range come first, from paragraph to line to word.
    // With limit 4096 and start 0, a blank line at 3000 beats a line break at 4000, but one at
    // 1000 loses to it.
    for (const QLatin1StringView separator :
         {QLatin1StringView("\n\n"), QLatin1StringView("\n"), QLatin1StringView(" ")}) {
        if (const qsizetype at = lastBreak(text, separator, half, last); at >= 0)
            return at;
    }
    for (const QLatin1StringView separator : {QLatin1StringView("\n"), QLatin1StringView(" ")}) {
        if (const qsizetype at = lastBreak(text, separator, start, last); at >= 0)
            return at;
    }
    // With no break anywhere, the cut falls at the point that safeCutPoint picks. It is moved to
    // at least one unit forward so splitting advances.
    return start + std::max<qsizetype>(1, orva::core::safeCutPoint(QStringView(text).mid(start), limit));
}

}  // namespace

FormattedText markdownToTelegram(const QString &markdown)
{
    const QByteArray utf8 = markdown.toUtf8();
    Renderer renderer;
    MD_PARSER parser{};
    parser.abi_version = 0;
    // Only tables and strikethrough are enabled beyond CommonMark, so, for example, autolinks and
    // task lists are not recognised as such.
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
    parser.enter_block = &Renderer::enterBlock;
    parser.leave_block = &Renderer::leaveBlock;
    parser.enter_span = &Renderer::enterSpan;
    parser.leave_span = &Renderer::leaveSpan;
    parser.text = &Renderer::text;
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &renderer) != 0)
        return plainFormatted(markdown);  // only when memory runs out
    return renderer.result();
}

QList<FormattedText> splitFormatted(const FormattedText &formatted, qsizetype limit)
{
    const QString &text = formatted.text;
    QList<FormattedText> chunks;
    qsizetype position = 0;
    while (position < text.size()) {
        // When the remainder fits, it becomes the last chunk as is. chooseCut returns a point
        // beyond position, so the loop ends.
        const bool rest = text.size() - position <= limit;
        const qsizetype cut = rest ? text.size() : chooseCut(text, position, limit);
        qsizetype end = cut;
        // Chunks drop trailing whitespace. A chunk that is all whitespace is not emitted.
        while (end > position && text[end - 1].isSpace())
            --end;
        if (end > position) {
            FormattedText chunk{text.mid(position, end - position), {}};
            for (MessageEntity entity : formatted.entities) {
                // Each entity is clipped to the chunk and re-based to start from its beginning.
                // Entities spanning a cut appear, shortened, in both chunks.
                const qsizetype from = std::max<qsizetype>(entity.offset, position);
                const qsizetype to = std::min<qsizetype>(entity.offset + entity.length, end);
                if (to <= from)
                    continue;
                entity.offset = int(from - position);
                entity.length = int(to - from);
                chunk.entities.append(entity);
            }
            chunk.entities = orva::telegram::nestedAsTelegramAllows(chunk.text, chunk.entities);
            chunks.append(std::move(chunk));
        }
        position = cut;
        if (position < text.size() && !rest) {
            const bool inCode = isPreAt(formatted.entities, position);
            // The single break character at the cut is consumed. Outside code, the rest of a run
            // of whitespace is consumed too, so "\n\n" leaves no blank line at the next chunk's
            // start.
            if (text[position] == QLatin1Char('\n') || text[position] == QLatin1Char(' '))
                ++position;
            // Indentation inside a code block is part of the code.
            while (!inCode && position < text.size() && text[position].isSpace())
                ++position;
        }
    }
    return chunks;
}

FormattedText operator+(FormattedText first, const FormattedText &second)
{
    // The second part's entities move right by the first part's length in UTF-16 units.
    const int shift = int(first.text.size());
    first.text += second.text;
    for (MessageEntity entity : second.entities) {
        entity.offset += shift;
        first.entities.append(entity);
    }
    return first;
}

FormattedText formattedSpan(const QString &text, const QString &type)
{
    FormattedText formatted{text, {}};
    // Empty text gets no entity, since a zero-length entity would be meaningless.
    if (!text.isEmpty())
        formatted.entities.append({type, 0, int(text.size()), {}, {}});
    return formatted;
}

FormattedText plainFormatted(const QString &text)
{
    return {text, {}};
}

bool looksLikeCodeOrTrace(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Text wholly wrapped in braces or brackets, such as a JSON object or array, counts as code.
    if ((trimmed.startsWith(QLatin1Char('{')) && trimmed.endsWith(QLatin1Char('}')))
        || (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))))
        return true;
    if (text.contains(QLatin1String("{\"")) || text.contains(QLatin1String("Traceback (most recent call last)")))
        return true;
    const QStringList lines = text.split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        // Catches stack-trace lines: indented lines that begin with "at ".
        return !line.isEmpty() && line.front().isSpace() && line.trimmed().startsWith(QLatin1String("at "));
    });
}

bool isTelegramLinkUrl(const QString &url)
{
    // Only absolute http or https addresses with a host qualify. "mailto:a@b", "/docs" and text
    // that StrictMode rejects do not.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

namespace {

// An address as compared: scheme and host in lower case, without "www.", without a trailing "/".
QString comparableAddress(const QUrl &url)
{
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    QString rest = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    return host + rest;
}

}  // namespace

bool linkTextHidesTarget(const QString &shown, const QString &target)
{
    // Matches text that reads as a web address: an optional scheme, a dotted host ending in a
    // label that starts with a letter, then an optional port and path, query or fragment.
    static const QRegularExpression address(
        QStringLiteral("^(?:[a-z][a-z0-9+.-]*://)?(?:[a-z0-9-]+\\.)+[a-z][a-z0-9-]*\\.?(?::\\d+)?(?:[/?#]\\S*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString text = shown.trimmed();
    if (!address.match(text).hasMatch())
        return false;
    const QUrl targetUrl(target);
    // A file's name linked to the file ("main.cpp") is no address.
    if (!text.contains(QLatin1Char('/')) && text == targetUrl.fileName())
        return false;
    // fromUserInput adds a scheme to bare text such as "example.com/a". Text it cannot read as an
    // address with a host is treated as hiding the target.
    const QUrl seen = QUrl::fromUserInput(text);
    if (!seen.isValid() || seen.host().isEmpty())
        return true;
    const bool bareDomain = seen.path().isEmpty() || seen.path() == QLatin1String("/");
    if (bareDomain && !text.contains(QLatin1String("://")) && seen.query().isEmpty() && seen.fragment().isEmpty()) {
        QString host = seen.host().toLower();
        QString targetHost = targetUrl.host().toLower();
        if (host.startsWith(QLatin1String("www.")))
            host.remove(0, 4);
        if (targetHost.startsWith(QLatin1String("www.")))
            targetHost.remove(0, 4);
        return host != targetHost;
    }
    return comparableAddress(seen) != comparableAddress(targetUrl);
}

}  // namespace orva::bot
