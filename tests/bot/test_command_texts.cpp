/*
 * Checks the pure text builders behind the bot's commands against exact strings, with no bot or
 * network involved. Data-driven slots feed token counts with optional windows to contextText, byte
 * counts to megabytes and raw message texts to sessionArgument. Each test slot fetches one row and
 * compares the output of one call. Single-case slots cover stubText, sessionStatusText and the
 * welcome text. They also check that every entry of botCommands appears in the help text with its
 * description.
 */
#include "bot/command_texts.h"

#include <QtTest>

using namespace orva::telegram;
using namespace orva::bot;

// Lets a QTest data column hold std::optional<qint64>, which the window column of the context rows
// needs.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestCommandTexts final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contextShowsTokensAndPercentOf200k_data();
    void contextShowsTokensAndPercentOf200k();
    void megabytesWithOneDecimal_data();
    void megabytesWithOneDecimal();
    void stubReportsSizesAndSaving();
    void sessionArgument_data();
    void sessionArgument();
    void sessionStatus();
    void welcomeAndHelp();
};

void TestCommandTexts::contextShowsTokensAndPercentOf200k_data()
{
    QTest::addColumn<qint64>("tokens");
    QTest::addColumn<std::optional<qint64>>("window");
    QTest::addColumn<QString>("text");
    const std::optional<qint64> none;
    // 43210 of the default 200000 is 21.605 %, shown with one decimal as 21.6. The cache lines
    // come from the fixed values the test slot sets, not from the row.
    QTest::newRow("43210, no window named")
        << qint64(43210) << none << "Context: 43210 tokens (21.6% of 200k)\n├ Cache read: 40000\n└ Cache create: 3210";
    QTest::newRow("empty") << qint64(0) << none
                           << "Context: 0 tokens (0.0% of 200k)\n├ Cache read: 40000\n└ Cache create: 3210";
    // 250001 / 200000 is 125.0005 %, so the share is not capped at 100 and rounds to 125.0.
    QTest::newRow("over the window") << qint64(
        250001) << none << "Context: 250001 tokens (125.0% of 200k)\n├ Cache read: 40000\n└ Cache create: 3210";
    // A named window changes both the divisor and its label: 43210 / 1000000 is 4.321 %, shown as
    // 4.3 of 1M, and 1500000 is labelled 1.5M.
    QTest::newRow("1M window") << qint64(43210) << std::optional<qint64>(1'000'000)
                               << "Context: 43210 tokens (4.3% of 1M)\n├ Cache read: 40000\n└ Cache create: 3210";
    QTest::newRow("200k named") << qint64(100000) << std::optional<qint64>(200'000)
                                << "Context: 100000 tokens (50.0% of 200k)\n├ Cache read: 40000\n└ Cache create: 3210";
    QTest::newRow("1.5M window") << qint64(150000) << std::optional<qint64>(1'500'000)
                                 << "Context: 150000 tokens (10.0% of 1.5M)\n├ Cache read: 40000\n└ Cache create: 3210";
}

void TestCommandTexts::contextShowsTokensAndPercentOf200k()
{
    QFETCH(qint64, tokens);
    QFETCH(std::optional<qint64>, window);
    QFETCH(QString, text);
    // Cache read and cache creation are the same in every row, so only the first line of the
    // expected text varies.
    orva::claude::ContextMeasurement measure;
    measure.cacheRead = 40000;
    measure.cacheCreation = 3210;
    measure.contextTokens = tokens;
    measure.contextWindow = window;
    QCOMPARE(contextText(measure), text);
}

void TestCommandTexts::megabytesWithOneDecimal_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0.0";
    // The divisor is 1048576, not 1000000, so 1572864 bytes below is exactly 1.5.
    QTest::newRow("3 MiB") << qint64(3 * 1048576) << "3.0";
    QTest::newRow("1.5 MiB") << qint64(1572864) << "1.5";
    // 52428 / 1048576 is about 0.04999, just below the 0.05 that would round up, so it prints 0.0.
    QTest::newRow("just under 0.05") << qint64(52428) << "0.0";
    QTest::newRow("1000 MiB") << qint64(1000) * 1048576 << "1000.0";
}

void TestCommandTexts::megabytesWithOneDecimal()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(megabytes(bytes), text);
}

void TestCommandTexts::stubReportsSizesAndSaving()
{
    orva::claude::StubResult result;
    result.sessionId = QStringLiteral("0123456789abcdef");
    result.stubbed = 2;
    result.bytesBefore = 3 * 1048576;
    result.bytesAfter = 1048576;
    // The 16-character session id is cut to its first 8 characters plus an ellipsis, and the
    // saving is before minus after: 3.0 − 1.0 = 2.0 MB.
    QCOMPARE(stubText(result),
             QStringLiteral("Done.\nSession: 01234567...\nStubbed 2 attachment(s)\n"
                            "3.0 MB to 1.0 MB (saved 2.0 MB)\nBackup saved as .jsonl.bak"));
}

void TestCommandTexts::sessionArgument_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("argument");
    QTest::newRow("none") << "/session"
                          << "";
    QTest::newRow("clear") << "/session clear"
                           << "clear";
    // Runs of spaces after the command are skipped, and trailing spaces are trimmed while inner
    // ones stay, as the more-words row shows.
    QTest::newRow("two spaces") << "/session  clear"
                                << "clear";
    QTest::newRow("capitals") << "/session CLEAR"
                              << "CLEAR";
    QTest::newRow("more words") << "/session clear  now "
                                << "clear  now";
    // A @botname suffix on the command is dropped before the argument is taken.
    QTest::newRow("addressed") << "/session@orva_bot clear"
                               << "clear";
    // Only a space separates command and argument, so a tab leaves no argument at all.
    QTest::newRow("tab is not a separator") << "/session\tclear"
                                            << "";
}

void TestCommandTexts::sessionArgument()
{
    QFETCH(QString, text);
    QFETCH(QString, argument);
    QCOMPARE(orva::bot::sessionArgument(text), argument);
}

void TestCommandTexts::sessionStatus()
{
    // With no chosen session the status names the automatic choice; with one, the id is shortened
    // to 8 characters.
    QCOMPARE(sessionStatusText(std::nullopt), QStringLiteral("No session selected. Using most recent session (auto)."));
    QCOMPARE(sessionStatusText(QStringLiteral("abcdef0123456789")),
             QStringLiteral("Current session: abcdef01...\n\nUse /session clear to reset."));
}

void TestCommandTexts::welcomeAndHelp()
{
    const QStringList welcome = welcomeText(QStringLiteral("https://example.test/help")).split(QLatin1Char('\n'));
    // The welcome has 22 lines, and index 19 must hold the help link built from the passed
    // address.
    QCOMPARE(welcome.size(), 22);
    QCOMPARE(welcome.first(), QStringLiteral("🚀 *Welcome to Orva Tesk!*"));
    QCOMPARE(welcome.at(19), QStringLiteral("📖 [Help & Guides](https://example.test/help)"));
    QCOMPARE(welcome.last(), QStringLiteral("Happy coding! 💻"));

    // The command menu offers every command of the help text, with the same description.
    const QString help = helpText();
    // 20 line breaks means 21 help lines, and each of the 18 menu commands must be found in them
    // as "/name - description".
    QCOMPARE(help.count(QLatin1Char('\n')), 20);
    for (const BotCommand &command : botCommands())
        QVERIFY2(help.contains(QLatin1Char('/') + command.command + QStringLiteral(" - ") + command.description),
                 qPrintable(command.command));
    QCOMPARE(botCommands().size(), 18);
}

QTEST_GUILESS_MAIN(TestCommandTexts)
#include "test_command_texts.moc"
