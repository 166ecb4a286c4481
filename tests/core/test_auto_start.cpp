#include "core/auto_start.h"
#include "support/temp_home.h"

#include <QFile>
#include <QtTest>

using namespace orva::core;

class TestAutoStart final : public QObject
{
    Q_OBJECT

private slots:
    void buildsRegistryCommandLines_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("expected");
        const QString key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        QTest::newRow("add") << true << QStringLiteral("C:\\Program Files\\Orva Tesk\\orva-tesk.exe")
                             << QStringList{"add", key,      "/v", "OrvaTesk",
                                            "/t",  "REG_SZ", "/d", "C:\\Program Files\\Orva Tesk\\orva-tesk.exe",
                                            "/f"};
        QTest::newRow("add, path as Qt reports it")
            << true << QStringLiteral("C:/Users/Me Too/AppData/Local/orva-tesk.exe")
            << QStringList{"add", key,      "/v", "OrvaTesk",
                           "/t",  "REG_SZ", "/d", "C:\\Users\\Me Too\\AppData\\Local\\orva-tesk.exe",
                           "/f"};
        QTest::newRow("delete") << false << QStringLiteral("C:\\x.exe")
                                << QStringList{"delete", key, "/v", "OrvaTesk", "/f"};
    }

    void buildsRegistryCommandLines()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, executable);
        QFETCH(QStringList, expected);
        const QStringList arguments = windowsAutoStartArguments(enabled, executable);
        QCOMPARE(arguments.size(), enabled ? 9 : 5);
        for (qsizetype i = 0; i < arguments.size(); ++i)
            QCOMPARE(arguments.at(i), expected.at(i));
    }

    void quotesExecArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("inFile");  // as it appears after "Exec=" in the file
        QTest::newRow("plain") << "/usr/bin/orva-tesk"
                               << "/usr/bin/orva-tesk";
        QTest::newRow("blank") << "/opt/Orva Tesk/orva-tesk"
                               << "\"/opt/Orva Tesk/orva-tesk\"";
        QTest::newRow("percent") << "/opt/100%/orva"
                                 << "/opt/100%%/orva";
        QTest::newRow("dollar and quote") << "/opt/a$b\"c/orva"
                                          << "\"/opt/a\\\\$b\\\\\"c/orva\"";
        QTest::newRow("backslash") << "/opt/a\\b/orva"
                                   << "\"/opt/a\\\\\\\\b/orva\"";
        QTest::newRow("backtick, apostrophe, parenthesis") << "/o/`x' (1)"
                                                           << "\"/o/\\\\`x' (1)\"";
        QTest::newRow("line break") << "/o/a\nb"
                                    << "\"/o/a\\nb\"";
    }

    void quotesExecArguments()
    {
        QFETCH(QString, argument);
        QFETCH(QString, inFile);
        QCOMPARE(desktopExecArgument(argument), inFile);
    }

    void startsTheAppImageWhenThereIsOne()
    {
        const QString installed = QStringLiteral("/usr/bin/orva-tesk");
        QCOMPARE(desktopAutoStartExecutable(installed, QString()), installed);
        QCOMPARE(desktopAutoStartExecutable(QStringLiteral("/tmp/.mount_OrvaAb12/usr/bin/orva-tesk"),
                                            QStringLiteral("/home/me/Apps/Orva Tesk.AppImage")),
                 QStringLiteral("/home/me/Apps/Orva Tesk.AppImage"));
    }

    void writesAndRemovesTheEntry()
    {
        orva::test::TempHome home;
        const QString path = home.path() + QStringLiteral("/.config/autostart/orva-tesk.desktop");
        QCOMPARE(desktopAutoStartPath(), path);

        QVERIFY(updateDesktopAutoStart(true, QStringLiteral("/opt/Orva Tesk/orva-tesk")));
        const QByteArray entry = orva::test::readFile(path);
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nExec=\"/opt/Orva Tesk/orva-tesk\"\n"));
        // Written again over itself: still one entry.
        QVERIFY(updateDesktopAutoStart(true, QStringLiteral("/opt/Orva Tesk/orva-tesk")));
        QCOMPARE(orva::test::readFile(path), entry);

        QVERIFY(updateDesktopAutoStart(false, QString()));
        QVERIFY(!QFile::exists(path));
        QVERIFY(updateDesktopAutoStart(false, QString()));  // nothing to remove
    }

    // The macOS agent, built and written the same way on every platform.
    void writesAndRemovesTheLaunchAgent()
    {
        orva::test::TempHome home;
        const QString path = home.path() + QStringLiteral("/Library/LaunchAgents/com.orvatesk.orva-tesk.plist");
        QCOMPARE(macLaunchAgentPath(), path);
        const QString exe = QStringLiteral("/Applications/Orva & Tesk.app/Contents/MacOS/orva-tesk");
        QVERIFY(updateMacLaunchAgent(true, exe));
        const QByteArray plist = orva::test::readFile(path);
        QVERIFY(plist.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
        QVERIFY(plist.contains("<key>Label</key>\n  <string>com.orvatesk.orva-tesk</string>"));
        QVERIFY(plist.contains("<key>ProgramArguments</key>\n  <array>\n"
                               "    <string>/Applications/Orva &amp; Tesk.app/Contents/MacOS/orva-tesk</string>\n"
                               "  </array>"));
        QVERIFY(plist.contains("<key>RunAtLoad</key>\n  <true/>"));
        QVERIFY(updateMacLaunchAgent(false, QString()));
        QVERIFY(!QFile::exists(path));
        QVERIFY(updateMacLaunchAgent(false, QString()));
    }
};

QTEST_GUILESS_MAIN(TestAutoStart)
#include "test_auto_start.moc"
