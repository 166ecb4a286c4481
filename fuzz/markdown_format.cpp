// The Markdown converter and the formatted splitter. Properties: every message's entities pass
// the fake Bot API's checks (Telegram's rules) and are already as the check before sending
// makes them; every message fits the limit and holds more than
// whitespace; and no character of the answer's text content is lost: the text md4c reports
// (plain, code and raw HTML) appears, in order, in the messages rejoined, whitespace aside. The
// first byte picks a small limit, so short inputs are cut too.
#include "bot/telegram_format.h"
#include "entity_rules.h"
#include "fuzz_check.h"
#include "telegram/entity_nesting.h"

#include <QJsonArray>

#include <md4c.h>

using namespace orva::bot;

namespace {

bool valid(const FormattedText &formatted)
{
    QJsonArray entities;
    for (const auto &entity : formatted.entities)
        entities.append(orva::telegram::toJson(entity));
    const auto problem = orva::test::entityProblem(formatted.text, entities);
    if (problem)
        std::fprintf(stderr, "entity problem: %s\n", qPrintable(*problem));
    // The one check that every list passes before it is sent leaves these as they are.
    const bool settled = orva::telegram::followsTelegramNesting(formatted.text, formatted.entities);
    if (!settled)
        std::fprintf(stderr, "entities change when mended again\n");
    return !problem && settled;
}

void appendVisible(QString &out, const QString &text)
{
    for (QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
}

// The text content as md4c reports it, whitespace left out. Entities (&amp;) are decoded by the
// converter and are not compared.
QString textContent(const QByteArray &utf8)
{
    QString content;
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
    parser.enter_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void *, void *) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void *, void *) { return 0; };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *out) {
        if (type == MD_TEXT_NORMAL || type == MD_TEXT_CODE || type == MD_TEXT_HTML)
            appendVisible(*static_cast<QString *>(out), QString::fromUtf8(text, qsizetype(size)));
        return 0;
    };
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &content);
    return content;
}

bool isSubsequence(const QString &needle, const QString &haystack)
{
    qsizetype at = 0;
    for (QChar c : needle) {
        while (at < haystack.size() && haystack[at] != c)
            ++at;
        if (at == haystack.size())
            return false;
        ++at;
    }
    return true;
}

void check(const QString &markdown, qsizetype limit)
{
    const FormattedText whole = markdownToTelegram(markdown);
    FUZZ_CHECK(valid(whole));
    const QList<FormattedText> chunks = splitFormatted(whole, limit);
    QString rejoined;
    for (const FormattedText &chunk : chunks) {
        FUZZ_CHECK(chunk.text.size() <= limit);
        FUZZ_CHECK(!chunk.text.trimmed().isEmpty());
        FUZZ_CHECK(valid(chunk));
        appendVisible(rejoined, chunk.text);
    }
    QString visibleWhole;
    appendVisible(visibleWhole, whole.text);
    FUZZ_CHECK(rejoined == visibleWhole);
    FUZZ_CHECK(isSubsequence(textContent(markdown.toUtf8()), rejoined));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024)
        return 0;
    const QString markdown = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    check(markdown, 2 + data[0] % 80);
    check(markdown, kTelegramMessageLimit);
    return 0;
}
