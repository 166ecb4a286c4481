#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <csignal>

namespace {

QString binary()
{
    return qEnvironmentVariable("ORVA_TESK_BINARY");
}

// A server that answers every "show" line as a desktop instance would, and counts who asked.
struct ImpostorServer
{
    QLocalServer server;
    int connections = 0;

    explicit ImpostorServer(const QString &name)
    {
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this] {
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                    if (!socket->canReadLine())
                        return;
                    socket->readLine();
                    socket->write("shown\n");
                    socket->flush();
                    socket->disconnectFromServer();
                });
            }
        });
        QLocalServer::removeServer(name);
        server.listen(name);
    }
};

struct Finished
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end while this test's event loop keeps serving.
Finished runToEnd(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    process.start(binary(), arguments);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    Finished result;
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    else
        process.kill();
    process.waitForFinished(5000);
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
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

    // The channel's socket used to be a name in the shared temporary folder, where any user of
    // the machine can listen first. Someone listening there now is never asked: a second start
    // whose first instance does not answer reports that, not success. The same answer from this
    // user's own socket in the private runtime folder is believed.
    void aSocketAtTheOldSharedPathIsNeverAsked()
    {
        orva::test::TempHome home;
        const QString settings = home.filePath(".local/share/orva-tesk");
        QVERIFY(QDir().mkpath(settings));
        // This process stands in for a running instance that holds the lock but no channel.
        QLockFile running(settings + "/orva-tesk.lock");
        QVERIFY(running.tryLock(0));
        const QString pid = QString::number(QCoreApplication::applicationPid());

        const QByteArray folder = QDir(settings).absolutePath().toUtf8();
        const QString oldName = "orva-tesk-"
            + QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24));
        ImpostorServer impostor(oldName);
        QVERIFY2(impostor.server.isListening(), qPrintable(impostor.server.errorString()));

        const Finished second = runToEnd({});
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(!second.out.contains("its window is shown"), qPrintable(second.out));
        QVERIFY2(second.err.contains("(process " + pid + ") and did not answer"), qPrintable(second.err));
        QCOMPARE(impostor.connections, 0);

        // The private folder's socket is where a second start asks.
        ImpostorServer own(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/orva-tesk-" + oldName.mid(10) + ".sock");
        QVERIFY2(own.server.isListening(), qPrintable(own.server.errorString()));
        const Finished third = runToEnd({});
        QCOMPARE(third.exitCode, 0);
        QVERIFY2(third.out.contains("already running (process " + pid + "); its window is shown"),
                 qPrintable(third.out));
        QCOMPARE(own.connections, 1);
        QCOMPARE(impostor.connections, 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktopInstance)
#include "test_desktop_instance.moc"
