// Where the program finds its tray icons: beside the executable in a build folder, in the
// data folder once installed.

#include "app/install_layout.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestInstallLayout final : public QObject
{
    Q_OBJECT

private slots:
    void findsTheTrayIcons()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QDir dir(root.path());

        // A build folder: assets/ is copied beside the executable.
        QVERIFY(dir.mkpath("build/src/assets"));
        QCOMPARE(orva::app::assetsDirFor(dir.filePath("build/src")), dir.filePath("build/src/assets"));

        // An installed program: <prefix>/bin and <prefix>/share/orva-tesk/assets.
        QVERIFY(dir.mkpath("usr/bin"));
        QVERIFY(dir.mkpath("usr/share/orva-tesk/assets"));
        QCOMPARE(orva::app::assetsDirFor(dir.filePath("usr/bin")), dir.filePath("usr/share/orva-tesk/assets"));

        // Neither: the folder beside the executable, so a missing image names that path.
        QVERIFY(dir.mkpath("loose"));
        QCOMPARE(orva::app::assetsDirFor(dir.filePath("loose")), dir.filePath("loose/assets"));
    }
};

QTEST_GUILESS_MAIN(TestInstallLayout)
#include "test_install_layout.moc"
