#pragma once

#include "telegram/types.h"

#include <QList>
#include <QString>

// Markdown answers shown as Telegram formatting. The program computes the message entities
// itself and sends them with the plain text, so Telegram parses nothing and no stray character
// of an answer can make it refuse the message. Offsets and lengths are UTF-16 code units.
namespace orva::bot {

// Telegram's limit for one message, in UTF-16 units of the text after formatting.
inline constexpr qsizetype kTelegramMessageLimit = 4096;
// Blockquotes longer than this (units or lines) are sent collapsed, as "expandable_blockquote".
inline constexpr qsizetype kExpandableQuoteUnits = 400;
inline constexpr qsizetype kExpandableQuoteLines = 6;

struct FormattedText
{
    QString text;
    // Sorted by offset, the outer of two nested entities first.
    QList<orva::telegram::MessageEntity> entities;

    friend bool operator==(const FormattedText &, const FormattedText &) = default;
};

// The CLI's Markdown (CommonMark with GitHub's tables and strikethrough) as text and entities:
// code blocks as "pre" (with the fence's language), inline code as "code", emphasis, strong and
// strikethrough, http/https links as "text_link" (other targets stay as text after the link
// text), block quotes, headings as a bold line, lists with "• " or "1. " and indentation,
// thematic breaks as a line of "—", tables as an aligned "pre" block; raw HTML stays as text.
FormattedText markdownToTelegram(const QString &markdown);

// Cuts formatted text into messages of at most `limit` units, preferring a paragraph break, then
// a line break, then a space, never inside a surrogate pair. An entity crossing a cut continues
// in the next message as an entity of the same kind (a code block stays "pre" with its
// language). Whitespace at a cut is dropped, except inside a code block, where only the cut line
// break goes; no message is empty or whitespace alone.
QList<FormattedText> splitFormatted(const FormattedText &formatted, qsizetype limit = kTelegramMessageLimit);

// Joins pieces of formatted text, shifting the later entities.
FormattedText operator+(FormattedText first, const FormattedText &second);

// Text with one entity over all of it (nothing for empty text).
FormattedText formattedSpan(const QString &text, const QString &type);
// Text without formatting.
FormattedText plainFormatted(const QString &text);

// An error text that holds JSON or a stack trace: its lines are best read as a code block.
bool looksLikeCodeOrTrace(const QString &text);

// The targets a text link may have: http and https addresses with a host. Others (tg: among
// them, which opens proxies and other settings inside Telegram) are shown as text.
bool isTelegramLinkUrl(const QString &url);

// A link's visible text reads as an address (a URL or a domain) other than where it goes; it is
// then shown as "text (target)".
bool linkTextHidesTarget(const QString &shown, const QString &target);

}  // namespace orva::bot
