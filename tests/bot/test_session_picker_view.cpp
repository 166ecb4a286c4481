#include "bot/session_picker_view.h"

#include <QtTest>

using namespace orva::telegram;
using namespace orva::bot;
using orva::claude::SessionSummary;

namespace {

const QDateTime kNow(QDate(2025, 3, 14), QTime(12, 0));

SessionSummary session(const QString &id, qint64 minutesAgo, qint64 sizeBytes, const QString &prompt)
{
    SessionSummary s;
    s.id = id;
    s.modified = kNow.addSecs(-60 * minutesAgo);
    s.sizeBytes = sizeBytes;
    s.firstPrompt = prompt;
    return s;
}

QStringList buttonData(const SessionPicker &picker)
{
    QStringList data;
    for (const auto &row : picker.keyboard.inlineKeyboard) {
        if (row.size() != 1)
            return {QStringLiteral("row of %1 buttons").arg(row.size())};
        data << row.first().callbackData.value_or(QStringLiteral("<none>"));
    }
    return data;
}

}  // namespace

class TestSessionPickerView final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ages_data();
    void ages();
    void sizesRoundAHalfUp();
    void shownPromptIsCutThenFlattened();
    void twoSessionsGiveTheExactMessage();
    void noSessionsLeaveOnlyStartFresh();
    void atMostFourNewestSessionsAreOffered();
    void anIdTooLongForCallbackDataGetsNoButton();
};

void TestSessionPickerView::ages_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("age");
    QTest::newRow("now") << qint64(0) << "0m ago";
    QTest::newRow("59 s") << qint64(59) << "0m ago";
    QTest::newRow("59 min") << qint64(59 * 60 + 59) << "59m ago";
    QTest::newRow("1 h") << qint64(3600) << "1h ago";
    QTest::newRow("23 h 59 min") << qint64(23 * 3600 + 59 * 60) << "23h ago";
    QTest::newRow("24 h") << qint64(24 * 3600) << "1d ago";
    QTest::newRow("47 h") << qint64(47 * 3600) << "1d ago";
    QTest::newRow("10 d") << qint64(240 * 3600 + 5) << "10d ago";
    QTest::newRow("future") << qint64(-120) << "0m ago";
}

void TestSessionPickerView::ages()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, age);
    QCOMPARE(formatAge(kNow.addSecs(-secondsAgo), kNow), age);
}

void TestSessionPickerView::sizesRoundAHalfUp()
{
    QCOMPARE(sizeInKilobytes(1535), 1);
    QCOMPARE(sizeInKilobytes(1536), 2);
    QCOMPARE(sizeInKilobytes(0), 0);
    QCOMPARE(sizeInKilobytes(511), 0);
    QCOMPARE(sizeInKilobytes(512), 1);
}

void TestSessionPickerView::shownPromptIsCutThenFlattened()
{
    const QString eighty = QStringLiteral("Fix the login\nform validation and then run all the tests again please ok");
    QVERIFY(eighty.size() > 50);
    QCOMPARE(shownPrompt(eighty), eighty.left(50).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QStringLiteral("..."));
    QCOMPARE(shownPrompt(QStringLiteral("a\r\nb\rc")), QStringLiteral("a b c"));
    QCOMPARE(shownPrompt(QString(50, QLatin1Char('x'))), QString(50, QLatin1Char('x')));
    // A cut through an emoji keeps the whole character out rather than half of it.
    const QString emoji = QString(49, QLatin1Char('x')) + QStringLiteral("😀 and more");
    QCOMPARE(shownPrompt(emoji), QString(49, QLatin1Char('x')) + QStringLiteral("..."));
}

void TestSessionPickerView::twoSessionsGiveTheExactMessage()
{
    const SessionPicker picker =
        buildSessionPicker({session(QStringLiteral("aaaa1111"), 5, 1536, QStringLiteral("Fix the build")),
                            session(QStringLiteral("bbbb2222"), 3 * 60, 2048 * 1024, QStringLiteral("Add tests"))},
                           kNow);
    QCOMPARE(picker.text,
             QStringLiteral("⚠️ Context is full. Choose a session:\n"
                            "\n"
                            "🆕 Start Fresh - Begin new conversation\n"
                            "\n"
                            "1\uFE0F\u20E3 5m ago • 2KB\n"
                            "└ \"Fix the build\"\n"
                            "\n"
                            "2\uFE0F\u20E3 3h ago • 2048KB\n"
                            "└ \"Add tests\""));
    QCOMPARE(buttonData(picker), (QStringList{"session:new", "session:aaaa1111", "session:bbbb2222"}));
    QCOMPARE(picker.keyboard.inlineKeyboard.at(0).at(0).text, QStringLiteral("🆕 Start Fresh"));
    QCOMPARE(picker.keyboard.inlineKeyboard.at(2).at(0).text, QStringLiteral("2\uFE0F\u20E3 Resume (3h ago)"));
    QVERIFY(picker.leftOut.isEmpty());
}

void TestSessionPickerView::noSessionsLeaveOnlyStartFresh()
{
    const SessionPicker picker = buildSessionPicker({}, kNow);
    QCOMPARE(picker.text,
             QStringLiteral("⚠️ Context is full. Choose a session:\n\n🆕 Start Fresh - Begin new conversation"));
    QCOMPARE(buttonData(picker), QStringList{"session:new"});
}

void TestSessionPickerView::atMostFourNewestSessionsAreOffered()
{
    QList<SessionSummary> sessions;
    for (int i = 1; i <= 6; ++i)
        sessions << session(QStringLiteral("s%1").arg(i), i, 1024, QStringLiteral("p%1").arg(i));
    const SessionPicker picker = buildSessionPicker(sessions, kNow);
    QCOMPARE(buttonData(picker), (QStringList{"session:new", "session:s1", "session:s2", "session:s3", "session:s4"}));
    QVERIFY(picker.text.contains(QStringLiteral("4\uFE0F\u20E3 4m ago")));
    QVERIFY(!picker.text.contains(QStringLiteral("5\uFE0F\u20E3")));
}

void TestSessionPickerView::anIdTooLongForCallbackDataGetsNoButton()
{
    const QString fits(64 - 8, QLatin1Char('f'));
    const QString tooLong(64 - 8 + 1, QLatin1Char('x'));
    // Six bytes in UTF-8 for two characters: counted in bytes, not characters.
    const QString wide = QString(64 - 8 - 4, QLatin1Char('w')) + QStringLiteral("ёё");
    QVERIFY(fitsCallbackData(kSessionDataPrefix + fits));
    QVERIFY(!fitsCallbackData(kSessionDataPrefix + wide + QLatin1Char('w')));

    const SessionPicker picker = buildSessionPicker(
        {session(tooLong, 1, 1, QStringLiteral("long")), session(fits, 2, 1, QStringLiteral("fits")),
         session(wide + QLatin1Char('w'), 3, 1, QStringLiteral("wide")), session(QStringLiteral("c"), 4, 1, "c"),
         session(QStringLiteral("--model=x"), 4, 1, "option"), session(QStringLiteral("d"), 5, 1, "d"),
         session(QStringLiteral("e"), 6, 1, "e")},
        kNow);
    QCOMPARE(picker.leftOut, (QStringList{tooLong, wide + QLatin1Char('w'), QStringLiteral("--model=x")}));
    QCOMPARE(buttonData(picker),
             (QStringList{"session:new", "session:" + fits, "session:c", "session:d", "session:e"}));
    QVERIFY(picker.text.contains(QStringLiteral("1\uFE0F\u20E3 2m ago")));
    QVERIFY(!picker.text.contains(QStringLiteral("\"long\"")));
}

QTEST_GUILESS_MAIN(TestSessionPickerView)
#include "test_session_picker_view.moc"
