#include "core/instance_lock.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <QtTest>

using orva::core::InstanceLock;

class TestInstanceLock final : public QObject
{
    Q_OBJECT

private slots:
    void oneHolderAtATime()
    {
        orva::test::TempHome home;
        const QString folder = home.filePath("data/orva-tesk");
        InstanceLock first(folder);
        QCOMPARE(first.acquire()->status, InstanceLock::Status::acquired);
        QVERIFY(first.isHeld());
        QCOMPARE(first.acquire()->status, InstanceLock::Status::acquired);  // asking again changes nothing

        InstanceLock second(folder);
        const auto claim = second.acquire();
        QCOMPARE(claim->status, InstanceLock::Status::heldElsewhere);
        QCOMPARE(claim->pid, QCoreApplication::applicationPid());
        QVERIFY(!second.isHeld());

        first.release();
        QCOMPARE(second.acquire()->status, InstanceLock::Status::acquired);
    }

    // A holder that died without releasing (a crash, a power cut) does not lock the user out.
    void aDeadHoldersLockIsTakenOver()
    {
        orva::test::TempHome home;
        const QString folder = home.filePath("orva-tesk");
        QVERIFY(QDir().mkpath(folder));
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForStarted(30000));
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished(30000));
        {
            // The lock file as a process with that id would have left it.
            QLockFile stale(folder + "/" + InstanceLock::kFileName);
            QVERIFY(stale.tryLock(0));
            QFile file(folder + "/" + InstanceLock::kFileName);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray content = file.readAll();
            file.close();
            content.replace(0, content.indexOf('\n'), QByteArray::number(deadPid));
            stale.unlock();
            QVERIFY(orva::test::writeFile(folder + "/" + InstanceLock::kFileName, content));
        }
        InstanceLock lock(folder);
        QCOMPARE(lock.acquire()->status, InstanceLock::Status::acquired);
    }

    void aFolderThatCannotBeMadeFails()
    {
        orva::test::TempHome home;
        QVERIFY(orva::test::writeFile(home.filePath("blocked"), "a file"));
        InstanceLock lock(home.filePath("blocked/orva-tesk"));
        const auto claim = lock.acquire();
        QVERIFY(!claim);
        QCOMPARE(claim.error().kind, orva::core::ErrorKind::file);
        QVERIFY(!claim.error().message.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "test_instance_lock.moc"
