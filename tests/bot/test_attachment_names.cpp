/*
 * Unit tests of the naming helpers that turn what a chat sends into download file names and a
 * prompt. They cover which document extensions are accepted, how an untrusted name is reduced to
 * one path component, how long names are cut to kMaxSafeFileNameBytes, and how photo, document and
 * audio names and the attachment prompt are built. Each data-driven test pairs a _data function
 * that fills named columns with a test that fetches them under the same names and types. Only one
 * test touches the disk, inside a temporary folder.
 */
#include "bot/attachment_names.h"
#include "bot/text_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace orva::bot;

class TestAttachmentNames final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void supportedDocuments_data();
    void supportedDocuments();
    void safeFileNames_data();
    void safeFileNames();
    void longNamesAreCutOnCharactersAndKeepTheirExtension();
    void everySafeNameCanBeWrittenInsideTheFolder();
    void downloadNames();
    void audioNames_data();
    void audioNames();
    void promptListsEveryFileOnItsOwnLine();
};

void TestAttachmentNames::supportedDocuments_data()
{
    // The name column is optional so that a message with no file name can be a row of its own.
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("supported");
    QTest::newRow("upper case") << std::optional<QString>(QStringLiteral("REPORT.PDF")) << ".pdf" << true;
    QTest::newRow("long markdown") << std::optional<QString>(QStringLiteral("notes.markdown")) << ".markdown" << false;
    // A name that is only a leading dot counts as having no extension, so ".md" is refused even
    // though md is in the list.
    QTest::newRow("dot file") << std::optional<QString>(QStringLiteral(".md")) << "" << false;
    QTest::newRow("no name") << std::optional<QString>() << "" << false;
    QTest::newRow("windows path") << std::optional<QString>(QStringLiteral("..\\..\\x.txt")) << ".txt" << true;
    // The extension is taken from the last path component only, so a dot in a folder name gives
    // none.
    QTest::newRow("dot in folder only") << std::optional<QString>(QStringLiteral("dir.md/README")) << "" << false;
    QTest::newRow("last dot wins") << std::optional<QString>(QStringLiteral("a.zip.exe")) << ".exe" << false;
    // A trailing dot yields "." as the extension, which is not in the accepted set.
    QTest::newRow("trailing dot") << std::optional<QString>(QStringLiteral("notes.")) << "." << false;
    QTest::newRow("executable") << std::optional<QString>(QStringLiteral("SETUP.EXE")) << ".exe" << false;
    // Each listed extension, tried as "f.<ext>", is accepted and reported lower case with its dot.
    for (const char *ext : {"pdf", "doc", "docx", "rtf", "md", "mov", "mp4", "m4a", "txt", "json", "ips", "zip"})
        QTest::newRow(ext) << std::optional<QString>(QStringLiteral("f.") + QLatin1String(ext))
                           << QStringLiteral(".") + QLatin1String(ext) << true;
}

void TestAttachmentNames::supportedDocuments()
{
    QFETCH(std::optional<QString>, name);
    QFETCH(QString, extension);
    QFETCH(bool, supported);
    QCOMPARE(isSupportedDocument(name), supported);
    // The extension is only checked for present names, since lowerCaseExtension takes a plain
    // QString.
    if (name)
        QCOMPARE(lowerCaseExtension(*name), extension);
}

void TestAttachmentNames::safeFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "report.pdf"
                           << "report.pdf";
    // Both slash kinds split components and only the last one is kept; when nothing usable is
    // left, as in the rows below, the fallback argument "document" is returned.
    QTest::newRow("windows climb") << "..\\..\\x.txt"
                                   << "x.txt";
    QTest::newRow("unix climb") << "../../etc/passwd"
                                << "passwd";
    QTest::newRow("mixed separators") << "a/b\\c.md"
                                      << "c.md";
    QTest::newRow("dot dot") << ".."
                             << "document";
    QTest::newRow("dot") << "."
                         << "document";
    QTest::newRow("empty") << ""
                           << "document";
    QTest::newRow("folder only") << "dir/"
                                 << "document";
    QTest::newRow("climb to nothing") << "../.."
                                      << "document";
    // NUL, a line break and the escape byte each become one underscore, and the rest of the name
    // stays.
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt") << "a_b.txt";
    QTest::newRow("line break") << "a\nb.txt"
                                << "a_b.txt";
    QTest::newRow("escape") << "a\x1b[31m.txt"
                            << "a_[31m.txt";
    // The colon is replaced, so "C:" cannot be read as a drive.
    QTest::newRow("drive letter") << "C:x.txt"
                                  << "C_x.txt";
    // Each of < > " | ? * becomes its own underscore, which gives a_b__c_d__.txt.
    QTest::newRow("windows forbidden") << "a<b>\"c|d?*.txt"
                                       << "a_b__c_d__.txt";
    // Trailing dots and spaces are trimmed, while the inner ".txt" survives.
    QTest::newRow("trailing dots and spaces") << "notes.txt. . "
                                              << "notes.txt";
    QTest::newRow("leading dot kept") << ".env"
                                      << ".env";
    // Non-ASCII letters, spaces and emoji pass unchanged.
    QTest::newRow("unicode kept") << "Отчёт 📄.pdf"
                                  << "Отчёт 📄.pdf";
    // Cut at 200 bytes where the name has a dot and spaces, with an extension too long to keep.
    QTest::newRow("cut ends on dot and spaces") << QString(197, QLatin1Char('a')) + QStringLiteral(". .")
            + QString(40, QLatin1Char('b')) << QString(197, QLatin1Char('a'));
}

void TestAttachmentNames::safeFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(safeFileName(name, QStringLiteral("document")), safe);
}

void TestAttachmentNames::longNamesAreCutOnCharactersAndKeepTheirExtension()
{
    // 300 letters plus ".PDF" make 304 bytes; the result has exactly the limit in bytes and still
    // ends in ".PDF" with its case, so the cut falls on the stem.
    const QString ascii = safeFileName(QString(300, QLatin1Char('a')) + QStringLiteral(".PDF"), QStringLiteral("d"));
    QCOMPARE(ascii.toUtf8().size(), kMaxSafeFileNameBytes);
    QVERIFY(ascii.endsWith(QStringLiteral("a.PDF")));

    // Three-byte and four-byte characters: the cut never leaves half of one behind.
    QString wide;
    // Each pair is six UTF-8 bytes, so the stem alone is 600 bytes, far over the limit.
    for (int i = 0; i < 100; ++i)
        wide += QStringLiteral("ё😀");
    const QString cut = safeFileName(wide + QStringLiteral(".txt"), QStringLiteral("d"));
    QVERIFY(cut.toUtf8().size() <= kMaxSafeFileNameBytes);
    QVERIFY(cut.endsWith(QStringLiteral(".txt")));
    // The UTF-8 round trip only gives back the same string if the cut left no lone surrogate.
    QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);
    // The character just before ".txt" must not be a high surrogate, so the last emoji was not
    // split in half.
    QVERIFY(!cut.at(cut.size() - 5).isHighSurrogate());

    // An "extension" that is really most of the name is not kept whole.
    const QString oddDot = safeFileName(QStringLiteral("a.") + QString(300, QLatin1Char('b')), QStringLiteral("d"));
    QCOMPARE(oddDot.toUtf8().size(), kMaxSafeFileNameBytes);
}

void TestAttachmentNames::everySafeNameCanBeWrittenInsideTheFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir(root.path()).mkdir(QStringLiteral("downloads"));
    const QString folder = root.filePath(QStringLiteral("downloads"));
    // These include climbs with both slash kinds, an absolute path, a 400-character name over the
    // byte limit, and a NUL followed by a climb.
    const QStringList hostile{QStringLiteral("../outside.txt"),
                              QStringLiteral("..\\..\\outside.txt"),
                              QStringLiteral(".."),
                              QStringLiteral("/etc/passwd"),
                              QString(400, QLatin1Char('x')),
                              QStringLiteral("a") + QChar(0) + QStringLiteral("/../b")};
    int written = 0;
    for (const QString &name : hostile) {
        // Each file gets a different millisecond, so no two names collide and the final count must
        // equal written.
        const QString path = folder + QLatin1Char('/') + documentFileName(1700000000000 + written, name, "document");
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write("x");
        file.close();
        // The resolved parent of every written file must be the downloads folder itself.
        QCOMPARE(QFileInfo(path).canonicalPath(), QFileInfo(folder).canonicalFilePath());
        ++written;
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), written);
    // The root holds no files, so nothing landed one level up.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files).size(), 0);
}

void TestAttachmentNames::downloadNames()
{
    QCOMPARE(photoFileName(1700000000123, 2), QStringLiteral("photo_1700000000123_2.jpg"));
    QCOMPARE(documentFileName(1700000000123, "..\\..\\x.txt", "document"), QStringLiteral("1700000000123_x.txt"));
    // When the sent name reduces to nothing, the third argument follows the millisecond prefix
    // instead.
    QCOMPARE(documentFileName(1700000000123, "..", "audio.m4a"), QStringLiteral("1700000000123_audio.m4a"));
}

void TestAttachmentNames::audioNames_data()
{
    QTest::addColumn<std::optional<QString>>("fileName");
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<QString>("name");
    // A file name wins over a title; a title alone gets ".m4a"; with neither the name is
    // "audio.m4a".
    QTest::newRow("file name") << std::optional<QString>("memo.mp3") << std::optional<QString>("Memo") << "memo.mp3";
    QTest::newRow("title") << std::optional<QString>() << std::optional<QString>("Memo") << "Memo.m4a";
    QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << "audio.m4a";
}

void TestAttachmentNames::audioNames()
{
    QFETCH(std::optional<QString>, fileName);
    QFETCH(std::optional<QString>, title);
    QFETCH(QString, name);
    QCOMPARE(audioFileName(fileName, title), name);
}

void TestAttachmentNames::promptListsEveryFileOnItsOwnLine()
{
    // The PDF path is tagged "[Image: ...]" too: every file gets the same tag, after the text and
    // a blank line, one per line.
    QCOMPARE(attachmentPrompt(QStringLiteral("Look"), {QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.pdf")}),
             QStringLiteral("Look\n\n[Image: /p/a.jpg]\n[Image: /p/b.pdf]"));
    QCOMPARE(attachmentPrompt(QStringLiteral("Please analyze this image"), {QStringLiteral("/p/a.jpg")}),
             QStringLiteral("Please analyze this image\n\n[Image: /p/a.jpg]"));
}

// Runs the suite under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAttachmentNames)
#include "test_attachment_names.moc"
