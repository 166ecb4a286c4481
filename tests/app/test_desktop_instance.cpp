#include "support/temp_home.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

QString binary()
{
    return qEnvironmentVariable("ORVA_TESK_BINARY");
}

}  // namespace

// The desktop program itself (on the offscreen platform): one instance per settings folder,
// and a clean end on SIGTERM or SIGINT.
class TestDesktopInstance final : public QObject
{
    Q_OBJECT

private slots:
    void aSecondStartShowsTheFirstAndEndsQuietly_data()
    {
        QTest::addColumn<int>("stopSignal");
        QTest::newRow("then SIGTERM") << int(SIGTERM);
        QTest::newRow("then SIGINT") << int(SIGINT);
    }

    void aSecondStartShowsTheFirstAndEndsQuietly()
    {
        QFETCH(int, stopSignal);
        orva::test::TempHome home;
        QProcess first;
        first.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        first.start(binary(), QStringList());
        QVERIFY(first.waitForStarted(30000));
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(first.readAllStandardOutput())).contains("[Init] Tray initialized"), 60000);
        const QString pid = QString::number(first.processId());

        QProcess second;
        second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        second.start(binary(), QStringList());
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QString said = QString::fromUtf8(second.readAllStandardOutput());
        QVERIFY2(said.contains("already running (process " + pid + "); its window is shown"), qPrintable(said));
        QVERIFY(!said.contains("[Init]"));  // it never started a controller of its own

        QProcess headless;
        headless.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        headless.start(binary(), {"--headless"});
        QVERIFY(headless.waitForFinished(60000));
        QCOMPARE(headless.exitCode(), 1);
        const QString err = QString::fromUtf8(headless.readAllStandardError());
        QVERIFY2(err.contains("already running") && err.contains("(process " + pid + ")"), qPrintable(err));

        QCOMPARE(first.state(), QProcess::Running);
        ::kill(pid_t(first.processId()), stopSignal);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);

        // Gone with its lock: the next start is the one instance.
        QProcess next;
        next.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        next.start(binary(), QStringList());
        QVERIFY(next.waitForStarted(30000));
        out.clear();
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(next.readAllStandardOutput())).contains("[Init] Tray initialized"), 60000);
        ::kill(pid_t(next.processId()), SIGTERM);
        QVERIFY(next.waitForFinished(60000));
        QCOMPARE(next.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktopInstance)
#include "test_desktop_instance.moc"
