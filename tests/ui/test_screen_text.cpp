/*
 * Table tests for two text helpers. _shortenPath splits a path on forward slashes only and, when
 * there are more than two parts, keeps the last two behind "..."; an empty path reads "Not set".
 * runningSummary turns a running count and a total into a status line.
 */
#include "ui/screen_text.h"

#include <QtTest>

using orva::ui::_shortenPath;
using orva::ui::runningSummary;

class TestScreenText final : public QObject
{
    Q_OBJECT

private slots:
    // A leading slash yields an empty first part: "/a/b" splits into "", a, b, which is three
    // parts, so the result is ".../a/b", while "a/b" has two parts and stays as it is.
    void shortenPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "Not set";
        QTest::newRow("one part") << "proj"
                                  << "proj";
        QTest::newRow("two parts") << "a/b"
                                   << "a/b";
        QTest::newRow("leading slash counts a part") << "/a/b"
                                                     << ".../a/b";
        QTest::newRow("deep") << "/home/me/dev/app"
                              << ".../dev/app";
        QTest::newRow("trailing slash keeps the empty last part") << "/home/me/app/"
                                                                  << ".../app/";
        // With no forward slash the whole string is one part and is shown unchanged; in the mixed
        // case the parts are "C:\\Users", "me\\dev" and "app", so the last two remain.
        QTest::newRow("backslashes are not separators") << "C:\\Users\\me\\dev\\app"
                                                        << "C:\\Users\\me\\dev\\app";
        QTest::newRow("mixed separators") << "C:\\Users/me\\dev/app"
                                          << ".../me\\dev/app";
        // "/" splits into two empty parts and is kept; "//" splits into three empty parts, so
        // "..." plus "/" plus the last two joined by "/" gives "...//".
        QTest::newRow("only a slash") << "/"
                                      << "/";
        QTest::newRow("two slashes") << "//"
                                     << "...//";
    }
    void shortenPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(_shortenPath(path), shown);
    }

    // No projects at all wins over zero running; otherwise zero running reads "Stopped", and
    // anything else reads "running/total running", e.g. 2 and 3 give "2/3 running".
    void runningSummary_data()
    {
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("no managers") << 0 << 0 << "No projects";
        QTest::newRow("none running") << 0 << 3 << "Stopped";
        QTest::newRow("two of three") << 2 << 3 << "2/3 running";
        QTest::newRow("one of one") << 1 << 1 << "1/1 running";
    }
    void runningSummary()
    {
        QFETCH(int, running);
        QFETCH(int, total);
        QFETCH(QString, text);
        // The leading :: calls the free helper rather than this test slot of the same name.
        QCOMPARE(::runningSummary(running, total), text);
    }
};

// No widgets are built here, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestScreenText)
#include "test_screen_text.moc"
