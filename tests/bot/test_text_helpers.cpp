/*
 * Data-driven Qt tests for the bot's text helpers. They cover splitting long replies into chunks
 * of at most kTelegramChunkLimit UTF-16 units, stripping emphasis stars and quote markers, finding
 * image paths, spotting rate-limit and context-full errors, truncating, and wording the
 * unsupported-document reply. Each `_data` slot fills a table whose columns the matching slot
 * reads with QFETCH, and QtTest runs that slot once per row. The two helpers in the anonymous
 * namespace give readable failure output and a surrogate-pair check for the splitting tests.
 */
#include "bot/text_helpers.h"

#include <QTest>

using namespace orva::bot;

namespace {

// Maps each chunk to its UTF-16 size. A failed comparison then shows where the cuts differ, e.g.
// {4000, 1} against {4000, 500}, before the long strings themselves are compared.
QList<qsizetype> lengths(const QStringList &chunks)
{
    QList<qsizetype> out;
    for (const QString &chunk : chunks)
        out.append(chunk.size());
    return out;
}

// Looks for an unpaired surrogate: a high surrogate that is last or not followed by a low one, or
// a low surrogate that is first or not preceded by a high one. A chunk holding a whole kEmoji
// gives false; a chunk ending on only its first unit gives true.
bool hasHalfCharacter(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && (i + 1 == text.size() || !text[i + 1].isLowSurrogate()))
            return true;
        if (text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate()))
            return true;
    }
    return false;
}

// Its two-unit size is what the rows count on when they place it across or exactly at a cut.
const QString kEmoji = QStringLiteral("\U0001F600");  // two UTF-16 units

}  // namespace

class TestTextHelpers final : public QObject
{
    Q_OBJECT

private slots:
    // The rows assume a 4000-unit limit. With no break, the cut is hard at 4000. A line break is
    // preferred to a later space, the break character used for the cut goes into neither chunk,
    // and whitespace at the start of the remainder is dropped.
    void splitsAtTheRightPlace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        const QString a4000 = QString(4000, QLatin1Char('a'));
        // Empty input still gives one empty chunk, not an empty list.
        QTest::newRow("empty stays one chunk") << QString() << QStringList{QString()};
        QTest::newRow("exactly 4000 is one message") << a4000 << QStringList{a4000};
        // 4001 units: the first 4000 fit, and the one leftover unit becomes a chunk of its own.
        QTest::newRow("4001 without breaks is 4000 + 1")
            << a4000 + QLatin1Char('b') << QStringList{a4000, QStringLiteral("b")};
        QTest::newRow("4500 without breaks is 4000 + 500")
            << QString(4500, QLatin1Char('a')) << QStringList{a4000, QString(500, QLatin1Char('a'))};

        // A line break wins over a later space, and the break belongs to neither chunk.
        const QString head = QString(100, QLatin1Char('h'));
        // "word " is 5 units, so 800 copies make 4000. With the 100-unit head and the newline the
        // input is 4101 units, and the cut falls on the newline at index 100. The tail then fits
        // whole, trailing space included.
        const QString tail = QStringLiteral("word ").repeated(800);  // 4000 units
        QTest::newRow("line break before spaces") << head + QLatin1Char('\n') + tail << QStringList{head, tail};

        // A line break only at position 0 does not count; the last space does.
        const QString spaced = QString(3000, QLatin1Char('x')) + QLatin1Char(' ') + QString(1500, QLatin1Char('y'));
        // '\n' plus 3000 x, a space and 1500 y is 4502 units. The newline at index 0 is ignored,
        // so the cut takes the space at index 3001: chunk one keeps the newline and is 3001 units,
        // and chunk two is 1500.
        QTest::newRow("line break at position 0 is skipped")
            << QLatin1Char('\n') + spaced
            << QStringList{QLatin1Char('\n') + QString(3000, QLatin1Char('x')), QString(1500, QLatin1Char('y'))};

        // 4001 units with the newline at index 4000: the cut uses it up and nothing is left, so no
        // empty second chunk appears.
        QTest::newRow("break exactly at the limit, nothing after it")
            << a4000 + QLatin1Char('\n') << QStringList{a4000};
        // Only newlines, spaces, a tab and a CR follow the cut, so the remainder yields no chunk
        // at all.
        QTest::newRow("whitespace-only remainder gives no message")
            << a4000 + QStringLiteral("\n  \t\n \r\n") << QStringList{a4000};
        // The cut is the space at index 3999. The ideographic space, no-break space, NEL, em space
        // and BOM after it are all trimmed as whitespace, which leaves just "b".
        QTest::newRow("unicode whitespace after the cut is dropped")
            << QString(3999, QLatin1Char('a')) + QStringLiteral(" \u3000\u00a0\u0085\u2003\ufeffb")
            << QStringList{QString(3999, QLatin1Char('a')), QStringLiteral("b")};
        // U+200B survives the trim and opens the second chunk.
        QTest::newRow("zero-width space is not whitespace") << QString(3999, QLatin1Char('a'))
                + QStringLiteral(" \u200bb") << QStringList{QString(3999, QLatin1Char('a')), QStringLiteral("\u200bb")};

        // The hard cut at 4000 would leave the emoji's first half in chunk one: it moves back.
        QTest::newRow("emoji astride the hard cut") << QString(3999, QLatin1Char('a')) + kEmoji
                + QLatin1Char('b') << QStringList{QString(3999, QLatin1Char('a')), kEmoji + QLatin1Char('b')};
        // 3998 + 2 = 4000: the emoji ends exactly at the limit, so it stays in chunk one and only
        // "b" moves on.
        QTest::newRow("emoji ending exactly at the limit stays whole") << QString(3998, QLatin1Char('a')) + kEmoji
                + QLatin1Char('b') << QStringList{QString(3998, QLatin1Char('a')) + kEmoji, QStringLiteral("b")};
    }

    void splitsAtTheRightPlace()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        const QStringList chunks = splitForTelegram(text);
        // Comparing the lengths first makes a wrong cut point readable before the full strings are
        // compared.
        QCOMPARE(lengths(chunks), lengths(expected));
        QCOMPARE(chunks, expected);
    }

    // 9000 characters of words: three messages, cut at the last space before each boundary, the
    // spaces themselves in no chunk; nothing else lost.
    void longAnswerSplitsAtSpaces()
    {
        // 900 ten-unit words make 9000 units. The last space before index 4000 is at 3999, giving
        // a 3999-unit chunk. The same holds from 4000 to 7999. The final 1000 units keep their
        // trailing space.
        const QString text = QStringLiteral("abcdefghi ").repeated(900);
        const QStringList chunks = splitForTelegram(text);
        QCOMPARE(lengths(chunks), (QList<qsizetype>{3999, 3999, 1000}));
        // Joining with single spaces gives back the input only if exactly one space was dropped at
        // each cut and nothing else was lost.
        QCOMPARE(chunks.join(QLatin1Char(' ')), text);
        for (const QString &chunk : chunks)
            QVERIFY(!chunk.startsWith(QLatin1Char(' ')));
    }

    // Emojis everywhere, no spaces: no chunk may ever carry half a character.
    void neverSplitsACharacter()
    {
        // Offsets 0, 1 and 2 shift the surrogate pairs relative to the 4000 boundary. With offset
        // 1 the boundary falls inside a pair, so the cut must move back by one unit.
        for (int offset = 0; offset < 3; ++offset) {
            const QString text = QString(offset, QLatin1Char('a')) + kEmoji.repeated(5000);
            const QStringList chunks = splitForTelegram(text);
            // There are no spaces or line breaks to drop here, so the chunks must join back to the
            // exact input.
            QCOMPARE(chunks.join(QString()), text);
            for (const QString &chunk : chunks) {
                QVERIFY(chunk.size() <= kTelegramChunkLimit);
                QVERIFY2(!hasHalfCharacter(chunk), qPrintable(QStringLiteral("offset %1").arg(offset)));
            }
        }
    }

    // Matched * or ** pairs within one line are removed. Pairs that cross a line break, or stars
    // with nothing between them, stay. A '>' at the start of a line goes together with one
    // following whitespace character, which may be a line break. A line starts after LF, CRLF or a
    // lone CR.
    void stripsEmphasisAndQuotes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("bold and italic") << QStringLiteral("A **bold** and an *italic* word")
                                         << QStringLiteral("A bold and an italic word");
        QTest::newRow("bold inside a sentence, twice")
            << QStringLiteral("**one** x **two**") << QStringLiteral("one x two");
        QTest::newRow("triple stars") << QStringLiteral("***x***") << QStringLiteral("x");
        // The stars enclose only spaces, so this is not emphasis and stays.
        QTest::newRow("lone pair with spaces") << QStringLiteral("a ** b") << QStringLiteral("a ** b");
        QTest::newRow("single stars across a line break")
            << QStringLiteral("*start\nend*") << QStringLiteral("*start\nend*");
        QTest::newRow("bold across a line break") << QStringLiteral("**a\nb**") << QStringLiteral("**a\nb**");
        QTest::newRow("quote marker and one space")
            << QStringLiteral("> quoted\n>tight\n>  two spaces") << QStringLiteral("quoted\ntight\n two spaces");
        QTest::newRow("quote marker eats a following line break")
            << QStringLiteral(">\nnext") << QStringLiteral("next");
        QTest::newRow("quote after CRLF and after a CR")
            << QStringLiteral("a\r\n> b\r> c") << QStringLiteral("a\r\nb\rc");
        QTest::newRow("> inside a line stays") << QStringLiteral("x > y") << QStringLiteral("x > y");
        QTest::newRow("other markdown stays") << QStringLiteral("# Title\n- item `code` [l](u) __u__")
                                              << QStringLiteral("# Title\n- item `code` [l](u) __u__");
        // A heading in the shape the bot produces: emoji, italic line, blank line, then bold text.
        QTest::newRow("plan heading") << QStringLiteral("📋 *Claude created a plan:*\n\n**Step**")
                                      << QStringLiteral("📋 Claude created a plan:\n\nStep");
    }

    void stripsEmphasisAndQuotes()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(stripWrappingAsterisks(text), expected);
    }

    // Absolute forward-slash paths with an image extension in any letter case are found, such as
    // PNG, jpeg, gif and webp. Each occurrence is returned in order, repeats included.
    void findsImagePaths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("two paths, any letter case")
            << QStringLiteral("Saved /tmp/a/shot.PNG and (/home/u/b.jpeg).")
            << QStringList{QStringLiteral("/tmp/a/shot.PNG"), QStringLiteral("/home/u/b.jpeg")};
        QTest::newRow("named twice is taken twice")
            << QStringLiteral("/x.gif /x.gif") << QStringList{QStringLiteral("/x.gif"), QStringLiteral("/x.gif")};
        // The match ends at the extension, so "/p/a.png.bak" still yields "/p/a.png".
        QTest::newRow("no word boundary needed")
            << QStringLiteral("/p/a.png.bak") << QStringList{QStringLiteral("/p/a.png")};
        QTest::newRow("quote ends the path")
            << QStringLiteral("\"/p/q.webp\"") << QStringList{QStringLiteral("/p/q.webp")};
        QTest::newRow("backslash paths are not found") << QStringLiteral("C:\\img\\a.png") << QStringList{};
        QTest::newRow("other extensions are not images") << QStringLiteral("/p/a.svg /p/b.pdf") << QStringList{};
    }

    void findsImagePaths()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(imagePathCandidates(text), expected);
    }

    // Both checks match phrases in any letter case. "ratelimit" with no space or underscore
    // matches neither.
    void detectsConditions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rateLimit");
        QTest::addColumn<bool>("contextFull");

        QTest::newRow("plain answer") << QStringLiteral("All done.") << false << false;
        QTest::newRow("rate limit, any case") << QStringLiteral("Hit a Rate Limit today") << true << false;
        QTest::newRow("rate_limit_error") << QStringLiteral("{\"type\":\"rate_limit_error\"}") << true << false;
        QTest::newRow("prompt too long") << QStringLiteral("Prompt is too long") << false << true;
        QTest::newRow("context window") << QStringLiteral("exceeds the CONTEXT WINDOW") << false << true;
        QTest::newRow("context limit") << QStringLiteral("context limit reached") << false << true;
        QTest::newRow("ratelimit without a space") << QStringLiteral("ratelimit") << false << false;
    }

    void detectsConditions()
    {
        QFETCH(QString, text);
        QFETCH(bool, rateLimit);
        QFETCH(bool, contextFull);
        QCOMPARE(isRateLimitError(text), rateLimit);
        QCOMPARE(isContextFullError(text), contextFull);
    }

    // The cut never splits a surrogate pair. "ab"+emoji is 4 units, and max 3 would take half the
    // emoji, so only "ab" is kept before "...". With max 4, "ab"+emoji fits, and "c" is cut.
    void truncates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");

        QTest::newRow("short stays") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("long is cut") << QStringLiteral("abcd") << 3 << QStringLiteral("abc...");
        QTest::newRow("never half an emoji") << QStringLiteral("ab") + kEmoji << 3 << QStringLiteral("ab...");
        QTest::newRow("whole emoji kept") << QStringLiteral("ab") + kEmoji + QLatin1Char('c') << 4
                                          << QStringLiteral("ab") + kEmoji + QStringLiteral("...");
    }

    void truncates()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(truncateText(text, max), expected);
    }

    // The extension shown is lower-cased and taken from the last dot. A missing name gives
    // "unknown". A name with no dot, or with only a leading dot as in ".bashrc", gives "no
    // extension".
    void namesUnsupportedDocuments_data()
    {
        QTest::addColumn<std::optional<QString>>("fileName");
        QTest::addColumn<QString>("shown");

        QTest::newRow("upper-case extension")
            << std::optional<QString>(QStringLiteral("SETUP.EXE")) << QStringLiteral(".exe");
        QTest::newRow("last dot counts") << std::optional<QString>(QStringLiteral("dir.v2/a.tar.GZ"))
                                         << QStringLiteral(".gz");
        QTest::newRow("no name") << std::optional<QString>() << QStringLiteral("unknown");
        QTest::newRow("no extension") << std::optional<QString>(QStringLiteral("Makefile"))
                                      << QStringLiteral("no extension");
        QTest::newRow("dot file") << std::optional<QString>(QStringLiteral(".bashrc"))
                                  << QStringLiteral("no extension");
    }

    void namesUnsupportedDocuments()
    {
        QFETCH(std::optional<QString>, fileName);
        QFETCH(QString, shown);
        // The reply wording is fixed here, so each row varies only the part in brackets.
        QCOMPARE(unsupportedDocumentReply(fileName),
                 QStringLiteral("Unsupported file type (%1).\n\nSupported formats: PDF, DOC, DOCX, RTF, MD, TXT, "
                                "JSON, IPS, ZIP, MOV, MP4, M4A")
                     .arg(shown));
    }
};

// The class is declared in this .cpp, so moc's output has to be included for Q_OBJECT.
// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication.
QTEST_GUILESS_MAIN(TestTextHelpers)
#include "test_text_helpers.moc"
