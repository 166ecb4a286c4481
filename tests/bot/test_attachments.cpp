// Photos, albums, documents and audio as the chat sends them: downloaded from the fake Bot API
// server into the project's download folder and named to the fake `claude` in one prompt.

#include "bot/prompt_queue.h"
#include "bot_harness.h"
#include "support/chat_texts.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace orva::test;
using namespace std::chrono_literals;

namespace {

// How long the bot collects the members of an album or a document group, on its clock.
constexpr auto kGroupWindow = 500ms;

struct PromptParts
{
    QString text;
    QStringList paths;
};

// Splits an attachment prompt into its text and the paths of its "[Image: ...]" lines.
PromptParts splitPrompt(const QString &prompt)
{
    PromptParts parts;
    const qsizetype gap = prompt.indexOf(QStringLiteral("\n\n[Image: "));
    if (gap < 0)
        return {prompt, {}};
    parts.text = prompt.left(gap);
    for (const QString &line : prompt.mid(gap + 2).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("[Image: ")) || !line.endsWith(QLatin1Char(']')))
            return {prompt, {}};
        parts.paths << line.mid(8, line.size() - 9);
    }
    return parts;
}

}  // namespace

class TestAttachments final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    BotHarness _bot;

    QString downloads() const { return _bot.service->tempImageDir(); }
    QStringList downloadedFiles() const { return QDir(downloads()).entryList(QDir::Files, QDir::Name); }
    PromptParts runPrompt(int n) const { return splitPrompt(_bot.promptOfRun(n)); }

    void pushPhoto(const QByteArray &content, std::optional<QString> caption, const QString &group = {})
    {
        _bot.api->pushPhoto(BotHarness::kToken, BotHarness::kChat, BotHarness::kUser, content, std::move(caption),
                            group);
    }
    void pushDocument(const QString &name, const QByteArray &content, const QString &group = {},
                      std::optional<QString> caption = std::nullopt)
    {
        _bot.api->pushDocument(BotHarness::kToken, BotHarness::kChat, BotHarness::kUser, name, content,
                               std::move(caption), group);
    }

    // Lets the bot take what was pushed, then walks its clock through the group window.
    void closeGroupWindow()
    {
        QVERIFY(_bot.allTaken());
        _bot.clock->advance(kGroupWindow);
    }

    // The path is a file directly inside the download folder holding `content`.
    bool isDownload(const QString &path, const QByteArray &content) const
    {
        const QFileInfo info(path);
        return info.isFile() && info.absolutePath() == QFileInfo(downloads()).absoluteFilePath()
            && readFile(path) == content;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home = std::make_unique<TempHome>();
        QVERIFY(_home->isValid());
        QVERIFY2(!FakeClaude::builtExecutable().isEmpty(), "ORVA_FAKE_CLAUDE is not set");
    }

    void init()
    {
        QVERIFY(_bot.start());
        _bot.claude->setStream(answering(QStringLiteral("seen")));
    }

    void cleanup() { _bot.stop(); }

    // A message is in the journal from the moment it is taken, before its album is complete or
    // its file downloaded: a restart meanwhile would report it. Once it runs it leaves as every
    // prompt does.
    void attachmentsAreJournaledOnArrival_data()
    {
        QTest::addColumn<bool>("album");
        QTest::newRow("album collecting") << true;
        QTest::newRow("document downloading") << false;
    }
    void attachmentsAreJournaledOnArrival()
    {
        QFETCH(bool, album);
        const QString journal = orva::bot::PromptQueue::journalPathFor(BotHarness::kToken, _bot.project->path());
        if (album) {
            pushPhoto("photo-0", QStringLiteral("Compare these"), QStringLiteral("album-2"));
            pushPhoto("photo-1", std::nullopt, QStringLiteral("album-2"));
            QVERIFY(_bot.allTaken());
        } else {
            _bot.api->injectFault(QStringLiteral("getFile"), orva::test::Fault::heldBack());
            pushDocument(QStringLiteral("notes.txt"), "notes", {}, QStringLiteral("Read these"));
            QVERIFY(_bot.api->waitForCall(QStringLiteral("getFile")));
        }
        QVERIFY(QFile::exists(journal));
        {
            // What a restart would read now, on a copy (reading it rewrites it).
            QTemporaryDir copyFolder;
            const QString copy = copyFolder.filePath(QStringLiteral("queue.json"));
            QVERIFY(QFile::copy(journal, copy));
            orva::bot::PromptQueue afterRestart(copy);
            const orva::bot::PromptQueue::LeftOver left = afterRestart.takeLeftOver(
                QDateTime::currentDateTime(), _bot.project->path(), orva::bot::PermissionMode::ask);
            QCOMPARE(left.interrupted.size(), 1);
            QCOMPARE(left.interrupted.first().request.prompt,
                     album ? QStringLiteral("Compare these") : QStringLiteral("Read these"));
            QVERIFY(left.toRun.isEmpty());
        }
        if (album)
            _bot.clock->advance(kGroupWindow);
        else
            _bot.api->releaseHeld();
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("seen")));
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QTRY_VERIFY(!QFile::exists(journal));
    }

    // Three photos of one album, the caption on the second: one run naming the three in order.
    void anAlbumIsOneRun()
    {
        pushPhoto("photo-0", std::nullopt, QStringLiteral("album-1"));
        pushPhoto("photo-1", QStringLiteral("Compare these"), QStringLiteral("album-1"));
        pushPhoto("photo-2", QStringLiteral("a later caption"), QStringLiteral("album-1"));
        QVERIFY(_bot.allTaken());
        // The album waits for the whole window before anything is fetched.
        const int woken = _bot.clock->timeoutsRun();
        _bot.clock->advance(kGroupWindow - 1ms);
        QCOMPARE(_bot.clock->timeoutsRun(), woken);
        QCOMPARE(_bot.api->callCount(QStringLiteral("getFile")), 0);
        _bot.clock->advance(1ms);
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("seen")));
        QTRY_COMPARE(_bot.runsEnded(), 1);

        QCOMPARE(_bot.claude->invocations().size(), 1);
        const PromptParts prompt = runPrompt(0);
        QCOMPARE(prompt.text, QStringLiteral("Compare these"));
        QCOMPARE(prompt.paths.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(isDownload(prompt.paths[i], "photo-" + QByteArray::number(i)), qPrintable(prompt.paths[i]));
            QVERIFY(QRegularExpression(QStringLiteral("^photo_\\d{13}_%1\\.jpg$").arg(i))
                        .match(QFileInfo(prompt.paths[i]).fileName())
                        .hasMatch());
        }
        QVERIFY(_bot.activityHas(QStringLiteral("Received 3 photo(s) with caption: \"Compare these\"")));
        QVERIFY(_bot.activityHas(QStringLiteral("Downloaded 3 photo(s)")));
        QCOMPARE(_bot.api->callCount(QStringLiteral("getFile")), 3);
    }

    // An album photo that arrives after its group ran starts a group of its own.
    void aLateAlbumPhotoStartsANewGroup()
    {
        pushPhoto("first", std::nullopt, QStringLiteral("album-2"));
        closeGroupWindow();
        QTRY_COMPARE(_bot.runsEnded(), 1);
        pushPhoto("second", std::nullopt, QStringLiteral("album-2"));
        closeGroupWindow();
        QTRY_COMPARE(_bot.runsEnded(), 2);

        for (int run = 0; run < 2; ++run) {
            const PromptParts prompt = runPrompt(run);
            QCOMPARE(prompt.text, QStringLiteral("Please analyze these images"));
            QCOMPARE(prompt.paths.size(), 1);
            QVERIFY(isDownload(prompt.paths[0], run == 0 ? "first" : "second"));
        }
    }

    void singleAttachments_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("caption");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("savedAs");  // pattern of the file name

        const std::optional<QString> none;
        QTest::newRow("photo") << "photo"
                               << ""
                               << "" << none << "Please analyze this image"
                               << "photo_\\d{13}_0\\.jpg";
        QTest::newRow("upper-case pdf") << "document"
                                        << "REPORT.PDF"
                                        << "" << none << "Please analyze this file: REPORT.PDF"
                                        << "\\d{13}_REPORT\\.PDF";
        QTest::newRow("climbing name") << "document"
                                       << "..\\..\\x.txt"
                                       << "" << none << "Please analyze this file: ..\\..\\x.txt"
                                       << "\\d{13}_x\\.txt";
        QTest::newRow("document with caption") << "document"
                                               << "notes.md"
                                               << "" << std::optional<QString>("Summarise") << "Summarise"
                                               << "\\d{13}_notes\\.md";
        QTest::newRow("nameless audio") << "audio"
                                        << ""
                                        << "" << none << "Please analyze this audio file: audio.m4a"
                                        << "\\d{13}_audio\\.m4a";
        QTest::newRow("audio with a title") << "audio"
                                            << ""
                                            << "Memo" << none << "Please analyze this audio file: Memo.m4a"
                                            << "\\d{13}_Memo\\.m4a";
    }

    // One file: the default text or the caption, and the file inside the download folder.
    void singleAttachments()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, caption);
        QFETCH(QString, text);
        QFETCH(QString, savedAs);
        const QByteArray content = "content of " + kind.toUtf8();
        if (kind == QLatin1String("photo"))
            pushPhoto(content, caption);
        else if (kind == QLatin1String("document"))
            pushDocument(name, content, {}, caption);
        else
            _bot.api->pushAudio(BotHarness::kToken, BotHarness::kChat, BotHarness::kUser, name, title, content,
                                caption);
        QTRY_COMPARE(_bot.runsEnded(), 1);

        const PromptParts prompt = runPrompt(0);
        QCOMPARE(prompt.text, text);
        QCOMPARE(prompt.paths.size(), 1);
        QVERIFY2(isDownload(prompt.paths[0], content), qPrintable(prompt.paths[0]));
        QVERIFY2(QRegularExpression(QLatin1Char('^') + savedAs + QLatin1Char('$'))
                     .match(QFileInfo(prompt.paths[0]).fileName())
                     .hasMatch(),
                 qPrintable(prompt.paths[0]));
        QCOMPARE(downloadedFiles().size(), 1);
        // Nothing escaped next to the project.
        QCOMPARE(QDir(_bot.project->path()).entryList(QDir::Files).size(), 0);
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("seen")));
    }

    void unsupportedDocuments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("markdown spelled out") << "notes.markdown"
                                              << ".markdown";
        QTest::newRow("dot file") << ".md"
                                  << "no extension";
        QTest::newRow("no name") << ""
                                 << "unknown";
    }

    // Documents of other types are answered and neither downloaded nor run.
    void unsupportedDocuments()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        pushDocument(name, "data");
        QTRY_COMPARE(_bot.chat(),
                     QStringList{QStringLiteral("Unsupported file type (%1).\n\nSupported formats: PDF, DOC, "
                                                "DOCX, RTF, MD, TXT, JSON, IPS, ZIP, MOV, MP4, M4A")
                                     .arg(extension)});
        QCOMPARE(_bot.api->callCount(QStringLiteral("getFile")), 0);
        QCOMPARE(_bot.claude->invocations().size(), 0);
    }

    // Two documents of a group, the first of which fails to download: the run goes on with the other.
    void aGroupRunsWithTheDocumentsThatArrived()
    {
        _bot.api->injectFault(FakeBotApi::kDownload, Fault::status(404, QStringLiteral("Not Found")));
        pushDocument(QStringLiteral("a.txt"), "aaa", QStringLiteral("docs-1"));
        pushDocument(QStringLiteral("b.txt"), "bbb", QStringLiteral("docs-1"));
        closeGroupWindow();
        QTRY_COMPARE(_bot.runsEnded(), 1);

        const PromptParts prompt = runPrompt(0);
        QCOMPARE(prompt.text, QStringLiteral("Please analyze these files: b.txt"));
        QCOMPARE(prompt.paths.size(), 1);
        QVERIFY(isDownload(prompt.paths[0], "bbb"));
        QCOMPARE(downloadedFiles().size(), 1);
        for (const QString &line :
             {QStringLiteral("Processing 2 document(s)"), QStringLiteral("Failed to download document: HTTP 404"),
              QStringLiteral("Downloaded 1 document(s)")})
            QVERIFY2(_bot.activityHas(line), qPrintable(_bot.activity.join(QLatin1Char('\n'))));
    }

    // Telegram refuses files over 20 MB at getFile: the user hears the download failed, the
    // activity log says why.
    void aFileTooBigForTheBotApi()
    {
        _bot.api->injectFault(QStringLiteral("getFile"),
                              Fault::status(400, QStringLiteral("Bad Request: file is too big")));
        pushDocument(QStringLiteral("huge.zip"), "zip");
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Failed to download document.")});
        QVERIFY(_bot.activityHas(
            QStringLiteral("Error downloading document: the file is too big (bots can download at most 20 MB)")));
        QCOMPARE(_bot.claude->invocations().size(), 0);
        QCOMPARE(downloadedFiles().size(), 0);
    }

    // Downloads stamped with the same millisecond never overwrite one another: neither two at
    // once nor one over a file that is already there.
    void sameMillisecondDownloadsKeepEveryFile()
    {
        _bot.stop();
        const QDateTime frozen = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        _bot.startWallTime = frozen;
        QVERIFY(_bot.start());
        _bot.claude->setStream(answering(QStringLiteral("seen")));

        pushDocument(QStringLiteral("same.txt"), "one");
        pushDocument(QStringLiteral("same.txt"), "two");
        QTRY_COMPARE(downloadedFiles().size(), 2);
        // Both went for a run; the runner took one or both, depending on timing.
        const auto settled = [this] {
            return _bot.runsEnded() + _bot.activity.count(QStringLiteral("Claude error: Claude is already running"))
                == 2
                && !_bot.service->claude().isRunning();
        };
        QTRY_VERIFY(settled());
        pushDocument(QStringLiteral("same.txt"), "three", QStringLiteral("docs-2"));
        pushDocument(QStringLiteral("same.txt"), "four", QStringLiteral("docs-2"));
        // The clock stands at the frozen millisecond again when the window closes.
        _bot.clock->setWallTime(frozen.addMSecs(-kGroupWindow.count()));
        closeGroupWindow();
        QTRY_COMPARE(downloadedFiles().size(), 4);

        QCOMPARE(downloadedFiles(),
                 (QStringList{"1700000000000_same.txt", "1700000000001_same.txt", "1700000000002_same.txt",
                              "1700000000003_same.txt"}));
        QStringList contents;
        for (const QString &file : downloadedFiles())
            contents << QString::fromUtf8(readFile(QDir(downloads()).filePath(file)));
        QCOMPARE(QSet<QString>(contents.begin(), contents.end()), (QSet<QString>{"one", "two", "three", "four"}));
        QCOMPARE(contents.mid(2), (QStringList{"three", "four"}));
    }

    // A download folder swapped for a link after the start takes no download: nothing lands
    // behind the link and the activity log says why.
    void aLinkedDownloadFolderTakesNoDownload()
    {
        const QString elsewhere = _bot.project->path() + "/src";
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir(downloads()).removeRecursively());
        QVERIFY(QFile::link(elsewhere, downloads()));

        pushPhoto("secret", QStringLiteral("look"));
        QTRY_COMPARE(_bot.chat(), QStringList{QStringLiteral("Failed to download photo(s)")});
        QVERIFY2(_bot.activityHas(QStringLiteral("Download refused: the download folder %1 is a link")
                                      .arg(QDir::toNativeSeparators(downloads()))),
                 qPrintable(_bot.activity.join(QLatin1Char('\n'))));
        QVERIFY(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QCOMPARE(_bot.claude->invocations().size(), 0);
    }

    // A photo while a run is going is downloaded at once and waits its turn; it runs with its
    // caption and file after the current run.
    void aPhotoWhileBusyWaitsItsTurn()
    {
        const QString release = _bot.claude->scratchPath(QStringLiteral("release"));
        _bot.claude->setStream(FakeClaudeScript().init().waitForFile(release).result(QStringLiteral("done")));
        _bot.send(QStringLiteral("long job"));
        // The fake has started (the runner is busy before its process is there).
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);

        pushPhoto("late", QStringLiteral("look"));
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("⏳ Queued — runs after the current one (1 ahead).")));
        QCOMPARE(_bot.claude->invocations().size(), 1);
        _bot.claude->touch(release);
        QTRY_COMPARE(_bot.runsEnded(), 2);
        QVERIFY(_bot.promptOfRun(1).startsWith(QStringLiteral("look")));
    }
};

QTEST_GUILESS_MAIN(TestAttachments)
#include "test_attachments.moc"
