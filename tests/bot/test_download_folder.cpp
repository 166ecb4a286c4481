#include "bot/download_folder.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace orva::bot;

#include <sys/stat.h>

namespace {

int modeOf(const QString &path)
{
    struct stat facts;
    return ::lstat(QFile::encodeName(path).constData(), &facts) == 0 ? int(facts.st_mode & 07777) : -1;
}

// A file with the given age in hours, relative to now.
bool makeOld(const QString &path, const QDateTime &now, int hoursOld)
{
    if (!orva::test::writeFile(path, "x"))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(now.addSecs(-qint64(hoursOld) * 3600), QFileDevice::FileModificationTime);
}

}  // namespace

class TestDownloadFolder final : public QObject
{
    Q_OBJECT

private slots:
    void downloadNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ours");
        QTest::newRow("photo") << "photo_1700000000123_0.jpg" << true;
        QTest::newRow("photo of an album") << "photo_1700000000123_12.jpg" << true;
        QTest::newRow("document") << "1700000000123_report.pdf" << true;
        QTest::newRow("document with blanks") << "1700000000123_my notes.txt" << true;
        QTest::newRow("partial photo") << "photo_1700000000123_0.jpg.part-a1B2c3" << true;
        QTest::newRow("partial document") << "1700000000123_report.pdf.part-a1B2c3" << true;
        QTest::newRow("photo with another suffix") << "photo_1700000000123_0.jpg.bak" << false;
        QTest::newRow("ignore file") << ".gitignore" << false;
        QTest::newRow("source file") << "main.cpp" << false;
        QTest::newRow("photo without index") << "photo_1700000000123.jpg" << false;
        QTest::newRow("photo of another type") << "photo_1700000000123_0.png" << false;
        QTest::newRow("number without name") << "1700000000123_" << false;
        QTest::newRow("name before the number") << "report_1700000000123_x" << false;
    }

    void downloadNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, ours);
        QCOMPARE(isDownloadName(name), ours);
    }

    void folderProblems_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isLink");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<std::optional<uint>>("owner");
        QTest::addColumn<std::optional<uint>>("user");
        QTest::addColumn<QString>("problem");  // empty: none
        const std::optional<uint> none;
        QTest::newRow("missing") << false << false << false << none << std::optional<uint>(1000) << "";
        QTest::newRow("own folder") << true << false << true << std::optional<uint>(1000) << std::optional<uint>(1000)
                                    << "";
        QTest::newRow("link") << true << true << false << none << std::optional<uint>(1000) << "is a link";
        QTest::newRow("a file") << true << false << false << std::optional<uint>(1000) << std::optional<uint>(1000)
                                << "is not a folder";
        QTest::newRow("another user's") << true << false << true << std::optional<uint>(0) << std::optional<uint>(1000)
                                        << "belongs to another user";
        QTest::newRow("no owners on this platform") << true << false << true << none << none << "";
    }

    void folderProblems()
    {
        QFETCH(bool, exists);
        QFETCH(bool, isLink);
        QFETCH(bool, isDir);
        QFETCH(std::optional<uint>, owner);
        QFETCH(std::optional<uint>, user);
        QFETCH(QString, problem);
        const PathFacts facts{exists, isLink, isDir, owner};
        const auto found = downloadFolderProblem(QStringLiteral("/p/.telegram-images"), facts, user);
        if (problem.isEmpty()) {
            QVERIFY(!found);
        } else {
            QVERIFY(found);
            QVERIFY2(found->contains(problem) && found->contains(QDir::toNativeSeparators("/p/.telegram-images")),
                     qPrintable(*found));
        }
    }

    void thisUserOwnsAFolderItMade()
    {
        orva::test::TempHome home;
        const QString dir = home.filePath("made");
        QVERIFY(!prepareDownloadFolder(dir));
        QVERIFY(!downloadFolderProblem(dir, probePath(dir), currentUserId()));
    }

    // The downloads are the owner's alone, by explicit modes: the umask, which the CLI inherits
    // and with it every file the agent writes, stays the user's. A folder an older version made
    // wider is narrowed.
    void theFolderAndItsIgnoreFileArePrivate()
    {
        orva::test::TempHome home;
        const mode_t usual = ::umask(022);
        const QString dir = home.filePath("project/.telegram-images");
        QVERIFY(!prepareDownloadFolder(dir));
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(dir + "/.gitignore"), 0600);
        QCOMPARE(modeOf(home.filePath("project")), 0755);  // the project's own folders keep the umask's
        QCOMPARE(::umask(usual), mode_t(022));

        const QString older = home.filePath("older/.telegram-images");
        QVERIFY(QDir().mkpath(older));
        QCOMPARE(::chmod(QFile::encodeName(older).constData(), 0755), 0);
        QVERIFY(!prepareDownloadFolder(older));
        QCOMPARE(modeOf(older), 0700);
    }

    // The ignore file is made with the folder, kept when it exists, and never written through a link.
    void theFolderKeepsUploadsOutOfCommits()
    {
        orva::test::TempHome home;
        const QString dir = home.filePath("project/.telegram-images");
        QVERIFY(!prepareDownloadFolder(dir));
        QCOMPARE(orva::test::readFile(dir + "/.gitignore"), QByteArray("*\n"));

        QVERIFY(orva::test::writeFile(dir + "/.gitignore", "*\n!keep.txt\n"));
        QVERIFY(!prepareDownloadFolder(dir));
        QCOMPARE(orva::test::readFile(dir + "/.gitignore"), QByteArray("*\n!keep.txt\n"));

        const QString other = home.filePath("project2/.telegram-images");
        QVERIFY(QDir().mkpath(other));
        QVERIFY(QFile::link(home.filePath("elsewhere"), other + "/.gitignore"));
        QVERIFY(!prepareDownloadFolder(other));
        QVERIFY(!QFileInfo::exists(home.filePath("elsewhere")));
    }

    void linkedFoldersAreRefused_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to the sources") << false;
        QTest::newRow("link to nowhere") << true;
    }

    void linkedFoldersAreRefused()
    {
        QFETCH(bool, dangling);
        orva::test::TempHome home;
        const QString src = home.filePath("project/src");
        const QString dir = home.filePath("project/.telegram-images");
        const QDateTime now = QDateTime::currentDateTime();
        if (!dangling) {
            QVERIFY(makeOld(src + "/main.cpp", now, 72));
            QVERIFY(makeOld(src + "/1700000000123_notes.txt", now, 72));
        }
        QVERIFY(QDir().mkpath(home.filePath("project")));
        QVERIFY(QFile::link(src, dir));

        const auto refused = prepareDownloadFolder(dir);
        QVERIFY(refused && refused->contains("is a link"));
        const orva::core::Result<int> outcome = cleanDownloadFolder(dir, now.addSecs(-24 * 3600));
        QVERIFY(!outcome.ok());
        QVERIFY(outcome.error().message.contains("is a link"));
        if (dangling) {
            QVERIFY(!QFileInfo::exists(src));  // nothing was made behind the link
        } else {
            QVERIFY(QFileInfo::exists(src + "/main.cpp"));
            QVERIFY(QFileInfo::exists(src + "/1700000000123_notes.txt"));
            QVERIFY(!QFileInfo::exists(src + "/.gitignore"));
        }
    }

    // Only the bot's own old downloads go: fresh ones, other files, links and folders stay.
    void cleanupTakesOnlyOldDownloads()
    {
        orva::test::TempHome home;
        const QString dir = home.filePath("project/.telegram-images");
        QVERIFY(!prepareDownloadFolder(dir));
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(makeOld(dir + "/photo_1700000000000_0.jpg", now, 25));
        QVERIFY(makeOld(dir + "/1700000000000_report.pdf", now, 25));
        QVERIFY(makeOld(dir + "/photo_1700000000001_0.jpg", now, 23));
        QVERIFY(makeOld(dir + "/notes.md", now, 72));
        QVERIFY(makeOld(home.filePath("project/keep.txt"), now, 72));
        QVERIFY(QFile::link(home.filePath("project/keep.txt"), dir + "/1700000000002_keep.txt"));
        QVERIFY(QDir(dir).mkdir("1700000000003_folder"));
        QVERIFY(makeOld(dir + "/.gitignore", now, 72));

        const orva::core::Result<int> outcome = cleanDownloadFolder(dir, now.addSecs(-24 * 3600));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value(), 2);
        QVERIFY(!QFileInfo::exists(dir + "/photo_1700000000000_0.jpg"));
        QVERIFY(!QFileInfo::exists(dir + "/1700000000000_report.pdf"));
        QVERIFY(QFileInfo::exists(dir + "/photo_1700000000001_0.jpg"));
        QVERIFY(QFileInfo::exists(dir + "/notes.md"));
        QVERIFY(QFileInfo(dir + "/1700000000002_keep.txt").isSymLink());
        QVERIFY(QFileInfo::exists(home.filePath("project/keep.txt")));
        QVERIFY(QFileInfo(dir + "/1700000000003_folder").isDir());
        QVERIFY(QFileInfo::exists(dir + "/.gitignore"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadFolder)
#include "test_download_folder.moc"
