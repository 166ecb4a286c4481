#include "bot/telegram_format.h"
#include "entity_rules.h"
#include "telegram/entity_nesting.h"

#include <QJsonArray>
#include <QTest>

using namespace orva::bot;
using orva::telegram::MessageEntity;

namespace {

// "type offset length [url or language]", one per entity, in the converter's order.
QStringList described(const QList<MessageEntity> &entities)
{
    QStringList out;
    for (const MessageEntity &e : entities) {
        QString line = QStringLiteral("%1 %2 %3").arg(e.type).arg(e.offset).arg(e.length);
        if (!e.url.isEmpty())
            line += QLatin1Char(' ') + e.url;
        if (!e.language.isEmpty())
            line += QLatin1Char(' ') + e.language;
        out.append(line);
    }
    return out;
}

std::optional<QString> problem(const FormattedText &formatted)
{
    QJsonArray entities;
    for (const MessageEntity &e : formatted.entities)
        entities.append(orva::telegram::toJson(e));
    return orva::test::entityProblem(formatted.text, entities);
}

QString joinedWithoutSpace(const QList<FormattedText> &chunks)
{
    QString out;
    for (const FormattedText &chunk : chunks) {
        for (QChar c : chunk.text) {
            if (!c.isSpace())
                out += c;
        }
    }
    return out;
}

QString withoutSpace(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

const QString kTable = QStringLiteral("Name      | Size\n"
                                      "----------|-----\n"
                                      "a         |   10\n"
                                      "long name |    2");

}  // namespace

class TestTelegramFormat final : public QObject
{
    Q_OBJECT

private slots:
    void convertsMarkdown_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("entities");

        QTest::newRow("heading, bold, italic")
            << QStringLiteral("# Title\n\nSome **bold** and *it* text.")
            << QStringLiteral("Title\n\nSome bold and it text.") << QStringList{"bold 0 5", "bold 12 4", "italic 21 2"};
        QTest::newRow("fence with language") << QStringLiteral("Run:\n\n```python\nprint(1)\n```\n")
                                             << QStringLiteral("Run:\n\nprint(1)") << QStringList{"pre 6 8 python"};
        QTest::newRow("fence without language keeps indentation")
            << QStringLiteral("```\na\n  b\n```") << QStringLiteral("a\n  b") << QStringList{"pre 0 5"};
        QTest::newRow("indented code") << QStringLiteral("text\n\n    x = 1\n") << QStringLiteral("text\n\nx = 1")
                                       << QStringList{"pre 6 5"};
        QTest::newRow("inline code with a backtick inside")
            << QStringLiteral("Use ``a`b`` now") << QStringLiteral("Use a`b now") << QStringList{"code 4 3"};
        QTest::newRow("emphasis inside a link")
            << QStringLiteral("See [the **docs**](https://example.com/x).") << QStringLiteral("See the docs.")
            << QStringList{"text_link 4 8 https://example.com/x", "bold 8 4"};
        QTest::newRow("code inside a link keeps the link only")
            << QStringLiteral("[`run`](https://e.com)") << QStringLiteral("run")
            << QStringList{"text_link 0 3 https://e.com"};
        QTest::newRow("relative link stays as text")
            << QStringLiteral("[notes](./notes.md)") << QStringLiteral("notes (./notes.md)") << QStringList{};
        QTest::newRow("javascript link stays as text")
            << QStringLiteral("[x](javascript:alert(1))") << QStringLiteral("x (javascript:alert(1))") << QStringList{};
        QTest::newRow("image keeps its path")
            << QStringLiteral("![shot](/tmp/a.png)") << QStringLiteral("shot (/tmp/a.png)") << QStringList{};
        QTest::newRow("nested lists") << QStringLiteral("- one\n- two\n  1. a\n  2. **b**\n- three")
                                      << QStringLiteral("• one\n• two\n  1. a\n  2. b\n• three")
                                      << QStringList{"bold 24 1"};
        QTest::newRow("list after a paragraph, ordered from 3")
            << QStringLiteral("Steps:\n\n3. x\n4. y") << QStringLiteral("Steps:\n\n3. x\n4. y") << QStringList{};
        QTest::newRow("table as aligned pre")
            << QStringLiteral("| Name | Size |\n|:-----|-----:|\n| a | 10 |\n| long name | 2 |") << kTable
            << QStringList{QStringLiteral("pre 0 %1").arg(kTable.size())};
        QTest::newRow("emoji and astral characters before entities")
            << QStringLiteral("\U0001F600 **b** \U0001D11E `c`") << QStringLiteral("\U0001F600 b \U0001D11E c")
            << QStringList{"bold 3 1", "code 8 1"};
        QTest::newRow("CRLF line ends") << QStringLiteral("**a**\r\nb\r\n\r\nc") << QStringLiteral("a\nb\n\nc")
                                        << QStringList{"bold 0 1"};
        QTest::newRow("unbalanced markers stay as text")
            << QStringLiteral("**bold with no end and a * b") << QStringLiteral("**bold with no end and a * b")
            << QStringList{};
        QTest::newRow("strikethrough") << QStringLiteral("~~gone~~ left") << QStringLiteral("gone left")
                                       << QStringList{"strikethrough 0 4"};
        QTest::newRow("block quote") << QStringLiteral("> quoted\n> more\n\nafter")
                                     << QStringLiteral("quoted\nmore\n\nafter") << QStringList{"blockquote 0 11"};
        QTest::newRow("code block splits a quote")
            << QStringLiteral("> a\n>\n> ```sh\n> x\n> ```\n>\n> b") << QStringLiteral("a\n\nx\n\nb")
            << QStringList{"blockquote 0 1", "pre 3 1 sh", "blockquote 6 1"};
        QTest::newRow("thematic break") << QStringLiteral("a\n\n---\n\nb")
                                        << QStringLiteral("a\n\n") + QString(10, QChar(0x2014))
                + QStringLiteral("\n\nb")
                                        << QStringList{};
        QTest::newRow("raw HTML stays as text") << QStringLiteral("a <b>x</b>\n\n<div>\nhi\n</div>")
                                                << QStringLiteral("a <b>x</b>\n\n<div>\nhi\n</div>") << QStringList{};
        QTest::newRow("entities decoded") << QStringLiteral("a &amp; b &#x1F600; &bogus;")
                                          << QStringLiteral("a & b \U0001F600 &bogus;") << QStringList{};
        QTest::newRow("bold around inline code is the code alone")
            << QStringLiteral("**`parse_header()`**") << QStringLiteral("parse_header()") << QStringList{"code 0 14"};
        QTest::newRow("link text naming another address shows the target")
            << QStringLiteral("[github.com/acme](https://evil.example/x)")
            << QStringLiteral("github.com/acme (https://evil.example/x)")
            << QStringList{"text_link 0 15 https://evil.example/x"};
        QTest::newRow("link text naming its own target")
            << QStringLiteral("[https://e.com/a/](https://e.com/a)") << QStringLiteral("https://e.com/a/")
            << QStringList{"text_link 0 16 https://e.com/a"};
        QTest::newRow("a file's name linked to the file")
            << QStringLiteral("[main.cpp](https://e.com/src/main.cpp)") << QStringLiteral("main.cpp")
            << QStringList{"text_link 0 8 https://e.com/src/main.cpp"};
        QTest::newRow("tg link stays as text") << QStringLiteral("[join](tg://proxy?server=x)")
                                               << QStringLiteral("join (tg://proxy?server=x)") << QStringList{};
        QTest::newRow("snake_case is no emphasis")
            << QStringLiteral("call some_long_name now") << QStringLiteral("call some_long_name now") << QStringList{};
    }

    void convertsMarkdown()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, text);
        QFETCH(QStringList, entities);
        const FormattedText formatted = markdownToTelegram(markdown);
        QCOMPARE(formatted.text, text);
        QCOMPARE(described(formatted.entities), entities);
        QCOMPARE(problem(formatted), std::nullopt);
    }

    // The one check before sending: what Telegram refuses is mended, what it takes is kept.
    void entitiesNestAsTelegramAllows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<bool>("refused");  // as given, by the fake's rules
        QTest::addColumn<QStringList>("sent");
        const QString text = QStringLiteral("0123456789abcdef");
        QTest::newRow("valid nesting kept")
            << text << QStringList{"blockquote 0 16", "bold 2 5", "text_link 3 2 https://e.com"} << false
            << QStringList{"blockquote 0 16", "bold 2 5", "text_link 3 2 https://e.com"};
        QTest::newRow("bold on the code span dropped")
            << text << QStringList{"bold 0 3", "code 0 3"} << true << QStringList{"code 0 3"};
        QTest::newRow("bold around code keeps its outside")
            << text << QStringList{"bold 0 10", "code 2 3"} << true << QStringList{"bold 0 2", "code 2 3", "bold 5 5"};
        QTest::newRow("italic inside pre dropped")
            << text << QStringList{"pre 0 8", "italic 1 2"} << true << QStringList{"pre 0 8"};
        QTest::newRow("code inside a link dropped") << text << QStringList{"text_link 0 5 https://e.com", "code 1 2"}
                                                    << true << QStringList{"text_link 0 5 https://e.com"};
        QTest::newRow("code inside a quote dropped")
            << text << QStringList{"blockquote 0 9", "code 1 2"} << true << QStringList{"blockquote 0 9"};
        QTest::newRow("overlapping code spans")
            << text << QStringList{"code 0 5", "code 3 5"} << true << QStringList{"code 0 5"};
        QTest::newRow("quote in a quote")
            << text << QStringList{"blockquote 0 10", "blockquote 2 3"} << true << QStringList{"blockquote 0 10"};
        QTest::newRow("styles crossing are cut") << text << QStringList{"bold 0 6", "italic 3 6"} << true
                                                 << QStringList{"bold 0 6", "italic 3 3", "italic 6 3"};
        QTest::newRow("outside the text or empty")
            << text << QStringList{"bold 10 9", "italic 2 0", "bold 1 1"} << true << QStringList{"bold 1 1"};
        QTest::newRow("half a surrogate pair")
            << QStringLiteral("a\U0001F600b") << QStringList{"bold 0 2", "code 1 2"} << true << QStringList{"code 1 2"};
    }

    void entitiesNestAsTelegramAllows()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, given);
        QFETCH(bool, refused);
        QFETCH(QStringList, sent);
        QList<MessageEntity> entities;
        for (const QString &line : given) {
            const QStringList parts = line.split(QLatin1Char(' '));
            entities.append({parts[0], parts[1].toInt(), parts[2].toInt(), parts.value(3), {}});
        }
        QCOMPARE(problem({text, entities}).has_value(), refused);
        const QList<MessageEntity> mended = orva::telegram::nestedAsTelegramAllows(text, entities);
        QCOMPARE(described(mended), sent);
        QCOMPARE(problem({text, mended}), std::nullopt);
        QVERIFY(orva::telegram::followsTelegramNesting(text, mended));
    }

    void longQuotesCollapse()
    {
        QString quote;
        for (int i = 0; i < 8; ++i)
            quote += QStringLiteral("> line %1\n").arg(i);
        const FormattedText formatted = markdownToTelegram(quote);
        QCOMPARE(described(formatted.entities),
                 QStringList{QStringLiteral("expandable_blockquote 0 %1").arg(formatted.text.size())});
    }

    void splitsKeepingEntities_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("entities");  // per chunk, joined with "; "

        QTest::newRow("within the limit")
            << QStringLiteral("**a** b") << 4096 << QStringList{"a b"} << QStringList{"bold 0 1"};
        QTest::newRow("bold across a cut is bold in both")
            << QStringLiteral("**aaaa bbbb**") << 5 << QStringList{"aaaa", "bbbb"}
            << QStringList{"bold 0 4", "bold 0 4"};
        QTest::newRow("paragraph break preferred over a later line break")
            << QStringLiteral("aaaaaa\n\nbb\ncc") << 9 << QStringList{"aaaaaa", "bb\ncc"} << QStringList{"", ""};
        QTest::newRow("surrogate pair never cut")
            << QStringLiteral("aaa\U0001F600b") << 4 << QStringList{"aaa", "\U0001F600b"} << QStringList{"", ""};
        QTest::newRow("code block cut keeps language and indentation")
            << QStringLiteral("```go\nx\n    y\n```") << 6 << QStringList{"x", "    y"}
            << QStringList{"pre 0 1 go", "pre 0 5 go"};
        QTest::newRow("whitespace alone is no message")
            << QStringLiteral("a\n\n\n\n\n\n\n\nb") << 3 << QStringList{"a", "b"} << QStringList{"", ""};
    }

    void splitsKeepingEntities()
    {
        QFETCH(QString, markdown);
        QFETCH(int, limit);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, entities);
        const QList<FormattedText> chunks = splitFormatted(markdownToTelegram(markdown), limit);
        QStringList gotTexts;
        QStringList gotEntities;
        for (const FormattedText &chunk : chunks) {
            gotTexts.append(chunk.text);
            gotEntities.append(described(chunk.entities).join(QLatin1String("; ")));
            QCOMPARE(problem(chunk), std::nullopt);
        }
        QCOMPARE(gotTexts, texts);
        QCOMPARE(gotEntities, entities);
    }

    // A long answer with three code blocks of 3000 units each, cut at Telegram's limit: every
    // message is valid, every piece of code is "pre" with its language, nothing is lost.
    void longAnswerWithCodeBlocks()
    {
        QString markdown;
        QString code;
        for (int i = 0; i < 100; ++i)
            code += QStringLiteral("    let value_%1 = compute(%1);\n").arg(i, 3, 10, QLatin1Char('0'));
        for (const QString &language : {QStringLiteral("rust"), QStringLiteral("python"), QStringLiteral("sh")}) {
            markdown += QStringLiteral("Some **words** about it. ").repeated(40) + QStringLiteral("\n\n");
            markdown += QStringLiteral("```") + language + QLatin1Char('\n') + code + QStringLiteral("```\n\n");
        }
        QVERIFY(markdown.size() > 12000);
        const FormattedText whole = markdownToTelegram(markdown);
        const QList<FormattedText> chunks = splitFormatted(whole);
        QVERIFY(chunks.size() >= 4);
        QStringList languages;
        for (const FormattedText &chunk : chunks) {
            QVERIFY(chunk.text.size() <= kTelegramMessageLimit);
            QCOMPARE(problem(chunk), std::nullopt);
            for (const MessageEntity &e : chunk.entities) {
                if (e.type == QLatin1String("pre")) {
                    QVERIFY(chunk.text.mid(e.offset, e.length).contains(QLatin1String("compute(")));
                    if (languages.isEmpty() || languages.last() != e.language)
                        languages.append(e.language);
                }
            }
        }
        QCOMPARE(languages, (QStringList{"rust", "python", "sh"}));
        QCOMPARE(joinedWithoutSpace(chunks), withoutSpace(whole.text));
    }

    // A long stack trace after "Error: " is a code block in every message it spans.
    void longTraceSplitsIntoValidMessages()
    {
        QString trace;
        for (int i = 0; trace.size() < 10'000; ++i)
            trace += QStringLiteral("    at frame%1 (file.js:%1:7)\n").arg(i, 5, 10, QLatin1Char('0'));
        const QList<FormattedText> chunks =
            splitFormatted(plainFormatted(QStringLiteral("Error: ")) + formattedSpan(trace, QStringLiteral("pre")));
        QVERIFY(chunks.size() >= 3);
        for (const FormattedText &chunk : chunks) {
            QCOMPARE(problem(chunk), std::nullopt);
            QCOMPARE(chunk.entities.value(0).type, QStringLiteral("pre"));
        }
    }

    void errorTextsThatReadAsCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("code");
        QTest::newRow("json") << QStringLiteral("API Error: 400 {\"type\":\"error\"}") << true;
        QTest::newRow("js stack") << QStringLiteral("TypeError: x\n    at f (a.js:1:2)") << true;
        QTest::newRow("python") << QStringLiteral("Traceback (most recent call last):\n  File") << true;
        QTest::newRow("sentence") << QStringLiteral("Claude CLI not found. Install it at home.") << false;
    }

    void errorTextsThatReadAsCode()
    {
        QFETCH(QString, text);
        QFETCH(bool, code);
        QCOMPARE(looksLikeCodeOrTrace(text), code);
    }
};

QTEST_GUILESS_MAIN(TestTelegramFormat)
#include "test_telegram_format.moc"
