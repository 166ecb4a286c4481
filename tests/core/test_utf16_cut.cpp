#include "core/utf16_cut.h"

#include <QtTest>

using orva::core::cutWithEllipsis;
using orva::core::safeCutPoint;

class TestUtf16Cut final : public QObject
{
    Q_OBJECT

private slots:
    void safeCutPointStepsBackFromHalfAPair()
    {
        const QString text = QStringLiteral("ab😀c");
        QCOMPARE(safeCutPoint(text, 0), 0);
        QCOMPARE(safeCutPoint(text, 2), 2);
        QCOMPARE(safeCutPoint(text, 3), 2);
        QCOMPARE(safeCutPoint(text, 4), 4);
        QCOMPARE(safeCutPoint(text, 99), text.size());
    }

    void cutsKeepSurrogatePairsWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        const QString emoji = QStringLiteral("😀");  // two UTF-16 units
        QTest::newRow("short enough") << QString(40, 'a') << 40 << QString(40, 'a');
        QTest::newRow("plain cut") << QString(41, 'a') << 40 << QString(40, 'a') + "…";
        QTest::newRow("pair across the cut is left out")
            << QString(39, 'a') + emoji + "b" << 40 << QString(39, 'a') + "…";
        QTest::newRow("pair ending at the cut is kept")
            << QString(38, 'a') + emoji + "b" << 40 << QString(38, 'a') + emoji + "…";
        QTest::newRow("exactly at the limit with a pair") << QString(38, 'a') + emoji << 40 << QString(38, 'a') + emoji;
    }

    void cutsKeepSurrogatePairsWhole()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(cutWithEllipsis(text, limit), expected);
    }
};

QTEST_GUILESS_MAIN(TestUtf16Cut)
#include "test_utf16_cut.moc"
