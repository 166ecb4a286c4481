#include "core/home_dir.h"
#include "support/temp_home.h"

#include <QtTest>

class TestHomeDir final : public QObject
{
    Q_OBJECT

private slots:
    void prefersHomeThenUserProfile()
    {
        orva::test::TempHome home;
        QCOMPARE(orva::core::homeDir(), home.path());
        qunsetenv("HOME");
        qputenv("USERPROFILE", "C:\\Users\\me");
        QCOMPARE(orva::core::homeDir(), QStringLiteral("C:\\Users\\me"));
        qunsetenv("USERPROFILE");
        QCOMPARE(orva::core::homeDir(), QString());
    }
};

QTEST_GUILESS_MAIN(TestHomeDir)
#include "test_home_dir.moc"
