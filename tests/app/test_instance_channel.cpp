// The channel through which a second start reaches the running instance: where its socket lives
// and that it answers there.

#include "app/instance_channel.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

using orva::app::InstanceAnswer;
using orva::app::InstanceServer;

#include <sys/stat.h>

namespace {

int modeOf(const QString &path)
{
    struct stat facts;
    return ::stat(QFile::encodeName(path).constData(), &facts) == 0 ? int(facts.st_mode & 07777) : -1;
}

}  // namespace

class TestInstanceChannel final : public QObject
{
    Q_OBJECT

private slots:
    // Only a runtime folder that nobody else can enter is used; anything else falls back to the
    // settings folder, which is made private before the socket goes into it.
    void socketLivesInAPrivateFolder_data()
    {
        QTest::addColumn<QString>("runtime");  // relative to the home; "" leaves the variable unset
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("used");
        QTest::newRow("private runtime folder") << "run" << 0700 << true;
        QTest::newRow("group may enter") << "run" << 0750 << false;
        QTest::newRow("everyone may enter") << "run" << 0777 << false;
        QTest::newRow("a link to a private folder") << "link" << 0700 << false;
        QTest::newRow("unset") << "" << 0700 << false;
    }

    void socketLivesInAPrivateFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(int, mode);
        QFETCH(bool, used);
        orva::test::TempHome home;
        const QString settings = home.filePath("data/orva-tesk");
        const QString run = home.filePath("run");
        QVERIFY(QDir().mkpath(run));
        QCOMPARE(::chmod(QFile::encodeName(run).constData(), mode_t(mode)), 0);
        QVERIFY(QFile::link(run, home.filePath("link")));
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", home.filePath(runtime).toUtf8());

        const QString path = InstanceServer::socketPath(settings);
        if (used) {
            QVERIFY2(path.startsWith(run + "/orva-tesk-") && path.endsWith(".sock"), qPrintable(path));
            QCOMPARE(path, InstanceServer::socketPath(settings));
            QVERIFY(path != InstanceServer::socketPath(home.filePath("other")));
        } else {
            QCOMPARE(path, settings + "/orva-tesk.sock");
        }

        InstanceServer server(settings, InstanceServer::Kind::desktop);
        QSignalSpy shown(&server, &InstanceServer::showRequested);
        QString error;
        QVERIFY2(server.listen(&error), qPrintable(error));
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(modeOf(QFileInfo(path).absolutePath()), 0700);
        QCOMPARE(QCoro::waitFor(orva::app::askRunningInstanceToShow(settings)), InstanceAnswer::shown);
        QCOMPARE(shown.size(), 1);
    }

    // Only the lock holder listens: whatever an earlier, crashed holder of this user left at the
    // socket's path is replaced. Nothing listening is no answer.
    void aLeftoverSocketIsReplacedAndSilenceIsNoAnswer()
    {
        orva::test::TempHome home;
        const QString settings = home.filePath("data/orva-tesk");
        const QString path = InstanceServer::socketPath(settings);
        QCOMPARE(QCoro::waitFor(orva::app::askRunningInstanceToShow(settings, std::chrono::milliseconds(500))),
                 InstanceAnswer::silent);
        QVERIFY(orva::test::writeFile(path, "left behind"));
        InstanceServer server(settings, InstanceServer::Kind::headless);
        QString error;
        QVERIFY2(server.listen(&error), qPrintable(error));
        QCOMPARE(QCoro::waitFor(orva::app::askRunningInstanceToShow(settings)), InstanceAnswer::headless);
    }
};

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "test_instance_channel.moc"
