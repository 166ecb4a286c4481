#include "claude/plan_files.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orva::claude;

namespace {

// (file name, milliseconds before the check it was modified, contents)
struct PlanEntry
{
    QString name;
    qint64 ageMs;
    QByteArray contents;
};
using Entries = QList<PlanEntry>;

}  // namespace

class TestPlanDetection final : public QObject
{
    Q_OBJECT

private slots:
    void picksTheNewestFreshPlan_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("expected");  // name of the plan found, empty for none

        QTest::newRow("20 s beats 40 s") << Entries{{"old.md", 40'000, "old"}, {"new.md", 20'000, "new"}}
                                         << QStringLiteral("new.md");
        QTest::newRow("60.9 s is 60 whole seconds") << Entries{{"edge.md", 60'900, "x"}} << QStringLiteral("edge.md");
        QTest::newRow("61 s is too old") << Entries{{"stale.md", 61'000, "x"}} << QString();
        QTest::newRow("a time in the future counts")
            << Entries{{"future.md", -30'000, "x"}} << QStringLiteral("future.md");
        QTest::newRow("an empty newest plan is none")
            << Entries{{"a.md", 30'000, "older"}, {"b.md", 5'000, ""}} << QString();
        QTest::newRow("the ending test is case-sensitive") << Entries{{"notes.MD", 1'000, "x"}} << QString();
        QTest::newRow("other files are not plans")
            << Entries{{"plan.md.bak", 1'000, "x"}, {"plan.txt", 1'000, "x"}} << QString();
        QTest::newRow("equal times: first by name")
            << Entries{{"b.md", 10'000, "b"}, {"a.md", 10'000, "a"}} << QStringLiteral("a.md");
    }

    void picksTheNewestFreshPlan()
    {
        QFETCH(Entries, entries);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        const QDateTime now = QDateTime::currentDateTime();
        for (const PlanEntry &entry : entries) {
            const QString path = folder.filePath(entry.name);
            QVERIFY(orva::test::writeFile(path, entry.contents));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(now.addMSecs(-entry.ageMs), QFileDevice::FileModificationTime));
        }
        const orva::core::Result<std::optional<PlanFile>> search = findNewPlan(folder.path(), now);
        QVERIFY(search.ok());
        const std::optional<PlanFile> &plan = search.value();
        QCOMPARE(plan ? plan->name : QString(), expected);
        if (plan) {
            const auto entry =
                std::find_if(entries.begin(), entries.end(), [&](const PlanEntry &e) { return e.name == expected; });
            QCOMPARE(plan->text.toUtf8(), entry->contents);
        }
    }

    // Folders and links named like plans are skipped, even when they are the newest entries.
    void skipsFoldersAndLinks()
    {
        QTemporaryDir folder;
        QVERIFY(orva::test::writeFile(folder.filePath("real.md"), "# Plan\n"));
        QVERIFY(QDir(folder.path()).mkdir("x.md"));
        QVERIFY(QFile::link(folder.filePath("real.md"), folder.filePath("z.md")));
        const orva::core::Result<std::optional<PlanFile>> search =
            findNewPlan(folder.path(), QDateTime::currentDateTime().addSecs(1));
        QVERIFY(search.ok() && search.value());
        QCOMPARE(search.value()->name, QStringLiteral("real.md"));
        QCOMPARE(search.value()->text, QStringLiteral("# Plan\n"));
    }

    void missingFolderIsNoPlan()
    {
        QTemporaryDir folder;
        const orva::core::Result<std::optional<PlanFile>> search =
            findNewPlan(folder.filePath("nowhere"), QDateTime::currentDateTime());
        QVERIFY(search.ok());
        QVERIFY(!search.value());
    }

    void unreadablePlanIsAnError()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("locked.md");
        QVERIFY(orva::test::writeFile(path, "secret"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("running with privileges that read any file");
        const orva::core::Result<std::optional<PlanFile>> search =
            findNewPlan(folder.path(), QDateTime::currentDateTime());
        QVERIFY(!search.ok());
        QCOMPARE(search.error().kind, orva::core::ErrorKind::file);
        QVERIFY(search.error().message.contains(QLatin1String("locked.md")));
    }

    void plansFolderHangsOffHome()
    {
        orva::test::TempHome home;
        QCOMPARE(QDir::fromNativeSeparators(plansFolder()), home.path() + QStringLiteral("/.claude/plans"));
    }
};

QTEST_GUILESS_MAIN(TestPlanDetection)
#include "test_plan_files.moc"
