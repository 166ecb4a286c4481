#include "bot/ship/ship_texts.h"

#include <QtTest>

using namespace orva::bot;
using namespace orva::bot::ship;

Q_DECLARE_METATYPE(QList<orva::bot::ship::StatusEntry>)
Q_DECLARE_METATYPE(QList<orva::bot::ship::NumstatEntry>)

namespace {

using ShipKind = StatusEntry::Kind;

QByteArray shipRecords(std::initializer_list<const char *> records)
{
    QByteArray bytes;
    for (const char *record : records)
        bytes += QByteArray(record) + '\0';
    return bytes;
}

}  // namespace

class TestShipTexts final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusRecords_data();
    void statusRecords();
    void numstatRecords_data();
    void numstatRecords();
    void cardCountsAndShortensFiles();
    void newFilesAsDiffs();
    void diffCutIntoFiles();
    void diffPagesAreCodeBlocks();
    void credentialsLeaveUrls_data();
    void credentialsLeaveUrls();
    void compareLinks_data();
    void compareLinks();
    void commitMessageCleaned();
    void stashList();
};

void TestShipTexts::statusRecords_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<StatusEntry>>("entries");
    const char *hashes = "0000000000000000000000000000000000000000 1111111111111111111111111111111111111111";
    QTest::newRow("clean") << QByteArray() << QList<StatusEntry>{};
    QTest::newRow("branch headers skipped") << shipRecords({"# branch.oid abc", "# branch.head main", "? new file.txt"})
                                            << QList<StatusEntry>{{ShipKind::untracked, "new file.txt", {}, "??"}};
    QTest::newRow("changed, staged and not")
        << shipRecords({qPrintable(QStringLiteral("1 .M N... 100644 100644 100644 %1 src/a b.cpp").arg(hashes)),
                        qPrintable(QStringLiteral("1 A. N... 000000 100644 100644 %1 new.h").arg(hashes))})
        << QList<StatusEntry>{{ShipKind::changed, "src/a b.cpp", {}, ".M"}, {ShipKind::changed, "new.h", {}, "A."}};
    QTest::newRow("renamed: the old path follows")
        << shipRecords({qPrintable(QStringLiteral("2 R. N... 100644 100644 100644 %1 R100 after.txt").arg(hashes)),
                        "before.txt", "? x"})
        << QList<StatusEntry>{{ShipKind::renamed, "after.txt", "before.txt", "R."},
                              {ShipKind::untracked, "x", {}, "??"}};
    QTest::newRow("unmerged and ignored")
        << shipRecords({"u UU N... 100644 100644 100644 100644 a b c both.txt", "! build/out.o"})
        << QList<StatusEntry>{{ShipKind::unmerged, "both.txt", {}, "UU"}, {ShipKind::ignored, "build/out.o", {}, "!!"}};
    QTest::newRow("UTF-8 path") << shipRecords({"? d\xc3\xa9j\xc3\xa0.md"})
                                << QList<StatusEntry>{{ShipKind::untracked, QStringLiteral("déjà.md"), {}, "??"}};
    QTest::newRow("an unreadable record ends the reading")
        << shipRecords({"? kept", "1 .M short", "? never"})
        << QList<StatusEntry>{{ShipKind::untracked, "kept", {}, "??"}};
    QTest::newRow("a rename cut off before its old path")
        << shipRecords({qPrintable(QStringLiteral("2 R. N... 100644 100644 100644 %1 R100 after.txt").arg(hashes))})
        << QList<StatusEntry>{};
}

void TestShipTexts::statusRecords()
{
    QFETCH(QByteArray, output);
    QFETCH(QList<StatusEntry>, entries);
    QCOMPARE(parseStatus(output), entries);
}

void TestShipTexts::numstatRecords_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<NumstatEntry>>("entries");
    QTest::newRow("text files") << shipRecords({"40\t7\tsrc/main.cpp", "2\t0\tREADME.md"})
                                << QList<NumstatEntry>{{"src/main.cpp", 40, 7}, {"README.md", 2, 0}};
    QTest::newRow("binary") << shipRecords({"-\t-\tlogo.png"})
                            << QList<NumstatEntry>{{"logo.png", std::nullopt, std::nullopt}};
    QTest::newRow("rename: old and new paths as records")
        << shipRecords({"1\t1\t", "old/name.txt", "new/name.txt", "3\t0\tz"})
        << QList<NumstatEntry>{{"new/name.txt", 1, 1}, {"z", 3, 0}};
    QTest::newRow("garbage ends the reading")
        << shipRecords({"1\t2\tok", "x\ty\tbad", "3\t4\tnever"}) << QList<NumstatEntry>{{"ok", 1, 2}};
}

void TestShipTexts::numstatRecords()
{
    QFETCH(QByteArray, output);
    QFETCH(QList<NumstatEntry>, entries);
    QCOMPARE(parseNumstat(output), entries);
}

void TestShipTexts::cardCountsAndShortensFiles()
{
    ChangeSummary summary;
    summary.files = {{"src/main.cpp", 40, 7}, {"README.md", 2, 0}, {"logo.png", std::nullopt, std::nullopt}};
    QCOMPARE(changesCardText(summary),
             QStringLiteral("📝 3 files changed · +42 −7\n"
                            "src/main.cpp +40 −7\n"
                            "README.md +2 −0\n"
                            "logo.png (binary)"));

    ChangeSummary one;
    one.files = {{"a", 1, 0}};
    QVERIFY(changesCardText(one).startsWith(QStringLiteral("📝 1 file changed · +1 −0\n")));

    // A deep path keeps its file name; a long list is cut with a count of the rest.
    ChangeSummary many;
    many.files.append({QStringLiteral("very/deep/folder/structure/that/goes/on/and/on/for/ever/file.txt"), 1, 1});
    for (int i = 0; i < 14; ++i)
        many.files.append({QStringLiteral("f%1").arg(i), 1, 0});
    const QStringList lines = changesCardText(many, 10).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.first(), QStringLiteral("📝 15 files changed · +15 −1"));
    QVERIFY(lines.at(1).contains(QStringLiteral("…")));
    QVERIFY(lines.at(1).contains(QStringLiteral("file.txt +1 −1")));
    QVERIFY(lines.at(1).size() < 64);
    QCOMPARE(lines.last(), QStringLiteral("… and 5 more"));
}

void TestShipTexts::newFilesAsDiffs()
{
    QCOMPARE(untrackedFileDiff(QStringLiteral("a.txt"), "one\ntwo\n"),
             QStringLiteral("diff --git a/a.txt b/a.txt\nnew file\n--- /dev/null\n+++ b/a.txt\n"
                            "@@ -0,0 +1,2 @@\n+one\n+two\n"));
    QCOMPARE(untrackedFileDiff(QStringLiteral("b"), "last"),
             QStringLiteral("diff --git a/b b/b\nnew file\n--- /dev/null\n+++ b/b\n"
                            "@@ -0,0 +1,1 @@\n+last\n\\ No newline at end of file\n"));
    const QString binary = untrackedFileDiff(QStringLiteral("img.png"), QByteArray("\x89PNG\0\0", 6));
    QVERIFY(isBinaryDiffBlock(binary));
    QCOMPARE(diffBlockPath(binary), QStringLiteral("img.png"));

    QCOMPARE(untrackedLineCount("a\nb\n"), std::optional<int>(2));
    QCOMPARE(untrackedLineCount("a\nb"), std::optional<int>(2));
    QCOMPARE(untrackedLineCount(""), std::optional<int>(0));
    QCOMPARE(untrackedLineCount(QByteArray("a\0b", 3)), std::nullopt);
}

void TestShipTexts::diffCutIntoFiles()
{
    const QString diff =
        QStringLiteral("diff --git a/x.cpp b/x.cpp\nindex 1..2 100644\n--- a/x.cpp\n+++ b/x.cpp\n"
                       "@@ -1 +1 @@\n-diff --git a/not b/a header\n+new\n"
                       "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n"
                       "+++ /dev/null\n@@ -1 +0,0 @@\n-bye\n"
                       "diff --git a/pic.png b/pic.png\nBinary files a/pic.png and b/pic.png differ\n");
    const QStringList blocks = splitDiffByFile(diff);
    QCOMPARE(blocks.size(), 3);
    QCOMPARE(blocks.join(QString()), diff);
    QCOMPARE(diffBlockPath(blocks.at(0)), QStringLiteral("x.cpp"));
    QCOMPARE(diffBlockPath(blocks.at(1)), QStringLiteral("gone.txt"));
    QCOMPARE(diffBlockPath(blocks.at(2)), QStringLiteral("pic.png"));
    QVERIFY(!isBinaryDiffBlock(blocks.at(0)));
    QVERIFY(isBinaryDiffBlock(blocks.at(2)));
    QCOMPARE(splitDiffByFile(QString()), QStringList());
}

void TestShipTexts::diffPagesAreCodeBlocks()
{
    const QString small = QStringLiteral("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n");
    const QString binary = QStringLiteral("diff --git a/p.png b/p.png\nBinary files a/p.png and b/p.png differ\n");
    const QList<FormattedText> short_ = diffPages({small, binary});
    QCOMPARE(short_.size(), 1);
    QCOMPARE(short_.first().text, small.chopped(1) + QStringLiteral("\n\n📎 p.png (binary)"));
    QCOMPARE(short_.first().entities.size(), 1);
    QCOMPARE(short_.first().entities.first().type, QStringLiteral("pre"));
    QCOMPARE(short_.first().entities.first().language, QStringLiteral("diff"));
    QCOMPARE(short_.first().entities.first().length, small.size() - 1);

    // A long file goes over several messages, each within the limit and still a diff block.
    QString big = QStringLiteral("diff --git a/big b/big\n--- a/big\n+++ b/big\n@@ -1,600 +1,600 @@\n");
    for (int i = 0; i < 600; ++i)
        big += QStringLiteral("+line number %1 of a long change\n").arg(i);
    const QList<FormattedText> pages = diffPages({big, small});
    QVERIFY(pages.size() > 3);
    for (const FormattedText &page : pages) {
        QVERIFY(page.text.size() <= kTelegramMessageLimit);
        QVERIFY(!page.entities.isEmpty());
        for (const auto &entity : page.entities)
            QCOMPARE(entity.language, QStringLiteral("diff"));
    }
    QVERIFY(diffPages({}).isEmpty());
}

void TestShipTexts::credentialsLeaveUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user and password") << "fatal: unable to access 'https://me:ghp_secret@github.com/o/r.git/': 403\n"
                                       << "fatal: unable to access 'https://github.com/o/r.git/': 403";
    QTest::newRow("token alone") << "remote: https://x-access-token:abc@host/o/r"
                                 << "remote: https://host/o/r";
    QTest::newRow("several URLs") << "http://a:b@one/x and ssh://git@two/y"
                                  << "http://one/x and ssh://two/y";
    QTest::newRow("scp-like address kept") << "git@github.com:o/r.git"
                                           << "git@github.com:o/r.git";
    QTest::newRow("an @ in a path kept") << "https://host/users/@me"
                                         << "https://host/users/@me";
}

void TestShipTexts::credentialsLeaveUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(withoutCredentials(text), shown);
}

void TestShipTexts::compareLinks_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<std::optional<QString>>("link");
    const QString gh = QStringLiteral("https://github.com/owner/repo/compare/feature-x?expand=1");
    QTest::newRow("github https") << "https://github.com/owner/repo.git"
                                  << "feature-x" << std::optional(gh);
    QTest::newRow("github https with a token") << "https://me:t@github.com/owner/repo"
                                               << "feature-x" << std::optional(gh);
    QTest::newRow("github scp-like") << "git@github.com:owner/repo.git"
                                     << "feature-x" << std::optional(gh);
    QTest::newRow("github ssh") << "ssh://git@github.com/owner/repo.git"
                                << "feature-x" << std::optional(gh);
    QTest::newRow("branch with a slash") << "git@github.com:o/r.git"
                                         << "fix/a b"
                                         << std::optional<QString>("https://github.com/o/r/compare/fix/a%20b?expand=1");
    QTest::newRow("gitlab subgroup")
        << "git@gitlab.com:group/sub/proj.git"
        << "dev"
        << std::optional<QString>(
               "https://gitlab.com/group/sub/proj/-/merge_requests/new?merge_request%5Bsource_branch%5D=dev");
    QTest::newRow("other host") << "https://example.org/o/r.git"
                                << "dev" << std::optional<QString>();
    QTest::newRow("local path") << "/srv/git/r.git"
                                << "dev" << std::optional<QString>();
}

void TestShipTexts::compareLinks()
{
    QFETCH(QString, remote);
    QFETCH(QString, branch);
    QFETCH(std::optional<QString>, link);
    QCOMPARE(compareLink(remote, branch), link);
}

void TestShipTexts::commitMessageCleaned()
{
    QCOMPARE(cleanCommitMessage(QStringLiteral("\n```\nAdd the greeting\n\nSays hello.\n```\n")),
             QStringLiteral("Add the greeting\n\nSays hello."));
    QCOMPARE(cleanCommitMessage(QStringLiteral("  Fix it  ")), QStringLiteral("Fix it"));
    QCOMPARE(cleanCommitMessage(QStringLiteral("```text\n```")), QString());
    QCOMPARE(pushQuestionText(2, QStringLiteral("origin/feature-x")),
             QStringLiteral("Push 2 commits to origin/feature-x?"));
    QCOMPARE(pushQuestionText(1, QStringLiteral("origin/main")), QStringLiteral("Push 1 commit to origin/main?"));
}

void TestShipTexts::stashList()
{
    const QByteArray output =
        shipRecords({"stash@{0}", "8e6024", "On main: second one", "stash@{1}", "c96fe9", "On main: put aside"});
    const QList<StashEntry> entries = parseStashList(output);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0), (StashEntry{"stash@{0}", "8e6024", "On main: second one"}));
    QCOMPARE(entries.at(1).message, QStringLiteral("On main: put aside"));
    QVERIFY(parseStashList({}).isEmpty());
}

QTEST_GUILESS_MAIN(TestShipTexts)
#include "test_ship_texts.moc"
