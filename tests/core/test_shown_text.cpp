#include "core/shown_text.h"

#include <QtTest>

using orva::core::terminalSafe;
using orva::core::withVisibleFormatCharacters;

class TestShownText final : public QObject
{
    Q_OBJECT

private slots:
    void terminalSafeRemovesSequencesAndEscapesControls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain text, line feed and tab stay")
            << QStringLiteral("a\tb\nc é 😀") << QStringLiteral("a\tb\nc é 😀");
        QTest::newRow("colour") << QStringLiteral("\x1b[31;1mred\x1b[0m") << QStringLiteral("red");
        QTest::newRow("cursor moves and erase") << QStringLiteral("ok\x1b[2K\x1b[1Afake") << QStringLiteral("okfake");
        QTest::newRow("title set by OSC with BEL") << QStringLiteral("a\x1b]0;pwned\x07z") << QStringLiteral("az");
        QTest::newRow("hyperlink OSC with ST")
            << QStringLiteral("\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\") << QStringLiteral("link");
        QTest::newRow("DCS") << QStringLiteral("a\x1bPq#0;2\x1b\\b") << QStringLiteral("ab");
        QTest::newRow("charset choice") << QStringLiteral("a\x1b(Bb") << QStringLiteral("ab");
        QTest::newRow("two-character escape") << QStringLiteral("a\x1b"
                                                                "cb")
                                              << QStringLiteral("ab");
        QTest::newRow("C1 CSI") << QStringLiteral("a") + QChar(0x9B) + QStringLiteral("31mb") << QStringLiteral("ab");
        QTest::newRow("unterminated OSC runs to the end") << QStringLiteral("a\x1b]0;title") << QStringLiteral("a");
        QTest::newRow("lone escape at the end") << QStringLiteral("a\x1b") << QStringLiteral("a");
        QTest::newRow("carriage return, bell, backspace")
            << QStringLiteral("a\rb\x07\x08") << QStringLiteral("a\\x0Db\\x07\\x08");
        QTest::newRow("DEL and C1 next line") << QStringLiteral("a\x7f") + QChar(0x85) << QStringLiteral("a\\x7F\\x85");
    }

    void terminalSafeRemovesSequencesAndEscapesControls()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(terminalSafe(text), expected);
    }

    void formatCharactersBecomeVisible_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("rm -rf build\n\tok ✅") << QStringLiteral("rm -rf build\n\tok ✅");
        QTest::newRow("right-to-left override") << QStringLiteral("echo ") + QChar(0x202E) + QStringLiteral("fdp.exe")
                                                << QStringLiteral("echo \\u202Efdp.exe");
        QTest::newRow("isolates") << QString(QChar(0x2066)) + "x" + QChar(0x2069) << QStringLiteral("\\u2066x\\u2069");
        QTest::newRow("zero-width space and joiner, BOM, soft hyphen") << QString(QChar(0x200B)) + QChar(0x200D)
                + QChar(0xFEFF) + QChar(0x00AD) << QStringLiteral("\\u200B\\u200D\\uFEFF\\u00AD");
        QTest::newRow("line separator and escape")
            << QString(QChar(0x2028)) + QChar(0x1B) + QChar(0x0D) << QStringLiteral("\\u2028\\u001B\\u000D");
        QTest::newRow("tag character beyond the basic plane") << QStringLiteral("a") + QString::fromUcs4(U"\U000E0041")
                + QStringLiteral("b") << QStringLiteral("a\\U000E0041b");
        QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xD800) << QStringLiteral("a\\uD800");
    }

    void formatCharactersBecomeVisible()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(withVisibleFormatCharacters(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestShownText)
#include "test_shown_text.moc"
