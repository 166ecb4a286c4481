#include "claude/session_files.h"
#include "claude/session_io.h"
#include "claude/session_state.h"
#include "single_quoted_json.h"

#include <QtTest>

using namespace orva::claude;
using orva::test::q;
using ordered_json = nlohmann::ordered_json;

namespace {

QByteArray lines(const QByteArrayList &list, const QByteArray &end = "\n")
{
    return list.join(end) + end;
}

// A user line holding an image block, padded with `filler` (a one- or two-unit character) so that
// the line is exactly `units` UTF-16 units long.
QByteArray imageLine(qsizetype units, const QString &filler = QStringLiteral("x"), int images = 1)
{
    const QByteArray image =
        q("{'type':'image','source':{'type':'base64','media_type':'image/png','data':'iVBORw0KGgo'}}");
    QByteArrayList blocks;
    for (int i = 0; i < images; ++i)
        blocks << image;
    const QByteArray head =
        q("{'type':'user','message':{'role':'user','content':[") + blocks.join(',') + q("]},'pad':'");
    const QByteArray tail = q("'}");
    const qsizetype fixed = head.size() + tail.size();
    const qsizetype fillerUnits = filler.size();
    Q_ASSERT((units - fixed) % fillerUnits == 0);
    return head + filler.repeated((units - fixed) / fillerUnits).toUtf8() + tail;
}

}  // namespace

class TestSessionFiles final : public QObject
{
    Q_OBJECT

private slots:
    void folderName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dots and underscores") << "/home/me/my.app_2"
                                              << "-home-me-my-app-2";
        QTest::newRow("non-ASCII letters, no collapsing") << QStringLiteral("/tmp/ünï") << "-tmp--n-";
        QTest::newRow("emoji is two units") << QStringLiteral("/tmp/😀") << "-tmp---";
        QTest::newRow("Windows drive") << "C:\\Work\\shop"
                                       << "C--Work-shop";
        QTest::newRow("blanks") << "/home/me/My Project"
                                << "-home-me-My-Project";
        QTest::newRow("exactly 200 units, no hash") << "/w/" + QString(197, 'x') << "-w-" + QString(197, 'x');
        QTest::newRow("201 units, cut and hashed")
            << "/w/" + QString(198, 'x') << "-w-" + QString(197, 'x') + "-qvwt6v";
        QTest::newRow("negative hash, absolute value")
            << "/home/me/" + QStringLiteral("projekt-").repeated(30)
            << ("-home-me-" + QStringLiteral("projekt-").repeated(30)).left(200) + "-76hp42";
    }

    void folderName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(sessionFolderName(path), expected);
    }

    void legacyFolderNameOnlyReplacesBackslashes()
    {
        QCOMPARE(legacySessionFolderName(QStringLiteral("C:\\Work\\shop")), QStringLiteral("C:-Work-shop"));
        QCOMPARE(sessionIdFromFileName(QStringLiteral("abc.jsonl.jsonl")), QStringLiteral("abc"));
    }

    void firstPrompt_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");  // "<none>" for none

        const QByteArray summary = q("{'type':'summary','summary':'Fix login','leafUuid':'u1'}");
        const QByteArray userString =
            q("{'parentUuid':null,'type':'user','message':{'role':'user','content':'Fix the login page'},'uuid':'u2'}");
        const QByteArray userBlocks = q("{'type':'user','message':{'role':'user','content':[{'type':'text','text':'"
                                        "From blocks'},{'type':'image','source':{'data':'AAAA'}}]}}");
        const QByteArray toolResult = q("{'type':'user','message':{'role':'user','content':[{'tool_use_id':'t1','type':"
                                        "'tool_result','content':'ok'}]}}");
        const QByteArray assistant =
            q("{'type':'assistant','message':{'content':[{'type':'text','text':'Not a prompt'}]}}");

        QTest::newRow("string content after a summary") << lines({summary, userString}) << "Fix the login page";
        QTest::newRow("first block's text") << lines({summary, userBlocks}) << "From blocks";
        QTest::newRow("tool result passed over for a later user line")
            << lines({summary, toolResult, assistant, userString}) << "Fix the login page";
        QTest::newRow("only summaries") << lines({summary, summary, assistant}) << "<none>";
        QTest::newRow("type not a string")
            << lines({q("{'type':['user'],'message':{'content':'no'}}"), userBlocks}) << "From blocks";
        QTest::newRow("message not an object")
            << lines({q("{'type':'user','message':'no'}"), q("{'type':'user','message':null}"), userBlocks})
            << "From blocks";
        QTest::newRow("null and non-string text passed over")
            << lines({q("{'type':'user','message':{'content':[{'type':'text','text':null}]}}"),
                      q("{'type':'user','message':{'content':[{'type':'text','text':5}]}}"),
                      q("{'type':'user','message':{'content':[]}}"),
                      q("{'type':'user','message':{'content':['plain']}}"), userString})
            << "Fix the login page";
        QTest::newRow("invalid JSON user line skipped")
            << lines({q("{'type':'user','message':{'content':'broken'}"),
                      q("{'type':'user','message':{'content':'x'}} tail"), userBlocks})
            << "From blocks";
        QTest::newRow("type after message") << lines({q("{'message':{'content':'Late'},'type':'user'}")}) << "Late";
        QTest::newRow("escapes decoded") << lines(
            {q("{'type':'user','message':{'content':'Line\\nTwo \\u00e9 \\'q\\''}}")})
                                         << QStringLiteral("Line\nTwo é \"q\"");
        QTest::newRow("CRLF line ends") << lines({summary, userBlocks}, "\r\n") << "From blocks";
        QTest::newRow("CR line ends") << lines({summary, userBlocks}, "\r") << "From blocks";
        QTest::newRow("no line end at all") << userString << "Fix the login page";

        QByteArrayList fortyNine(49, summary);
        QTest::newRow("prompt on line 50") << lines(fortyNine + QByteArrayList{userString}) << "Fix the login page";
        QByteArrayList fifty(50, QByteArray());
        QTest::newRow("prompt on line 51 (blank lines count)") << lines(fifty + QByteArrayList{userString}) << "<none>";

        // The first line's "\r" is the last byte of the first read and its "\n" the first of the
        // next: still one line end, so the prompt stays on line 50.
        const QByteArray head = q("{'type':'summary','summary':'");
        const QByteArray tail = q("'}");
        const QByteArray straddling = head + QByteArray(kSessionReadChunk - 1 - head.size() - tail.size(), 's') + tail;
        QTest::newRow("CRLF across two reads")
            << lines(QByteArrayList{straddling} + QByteArrayList(48, summary) + QByteArrayList{userString}, "\r\n")
            << "Fix the login page";
    }

    void firstPrompt()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("session.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
        file.close();
        QCOMPARE(readFirstPrompt(path).value_or(QStringLiteral("<none>")), expected);
    }

    void stubLineBoundaries_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<bool>("changed");

        QTest::newRow("51,199 units untouched") << imageLine(51'199) << false << false;
        QTest::newRow("51,200 units stubbed") << imageLine(51'200) << true << true;
        // 51,200 bytes but fewer units: two-byte characters count one unit each.
        QTest::newRow("length in UTF-16 units, not bytes")
            << imageLine(51'000, QStringLiteral("é")) + QByteArray() << false << false;
        QTest::newRow("emoji count two units") << imageLine(51'200, QStringLiteral("😀")) << true << true;
        QTest::newRow("long array line untouched")
            << "[" + QByteArray(60'000, '1').replace(0, 1, "2") + "]" << false << false;
        QTest::newRow("long invalid line untouched") << imageLine(51'200).chopped(1) << false << false;
        // Walking and re-encoding it would recurse once per level.
        QTest::newRow("deeply nested line untouched")
            << imageLine(51'200).chopped(1) + ",'deep':" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}"
            << false << false;
    }

    void stubLineBoundaries()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, rewritten);
        QFETCH(bool, changed);
        bool didChange = true;
        const std::optional<QByteArray> out = stubLine(line, didChange);
        QCOMPARE(out.has_value(), rewritten);
        QCOMPARE(didChange, changed);
        if (out && changed) {
            QVERIFY(!out->contains("iVBORw0KGgo"));
            QVERIFY(out->contains(kImagePlaceholder));
        }
    }

    void imageBlockBecomesTextBlockInPlace()
    {
        ordered_json value = ordered_json::parse(
            q("{'z':1,'content':[{'type':'image','cache':true,'source':{'type':'base64','data':'AAAA'}},"
              "{'type':'image','source':{'data':'BBBB'},'text':'old','after':2},"
              "{'type':'image','source':{'data':7}}],'a':'ü'}")
                .toStdString());
        QVERIFY(stubBase64InPlace(value));
        QCOMPARE(QByteArray::fromStdString(value.dump()),
                 q("{'z':1,'content':[{'type':'text','cache':true,'text':'[image attachment removed to save space]'},"
                   "{'type':'text','text':'[image attachment removed to save space]','after':2},"
                   "{'type':'image','source':{'data':7}}],'a':'ü'}"));
    }

    void base64Rule()
    {
        const QByteArray padding(51'300, 'p');
        const auto lineWith = [&](qsizetype base64Length) {
            return q("{ 'type' : 'user', 'file': {'base64': '") + QByteArray(base64Length, 'Q') + q("'}, 'pad': '")
                + padding + q("' }");
        };
        bool changed = true;
        // Exactly 1,024: kept, but the long line is still written back compactly.
        const std::optional<QByteArray> kept = stubLine(lineWith(1'024), changed);
        QVERIFY(kept);
        QVERIFY(!changed);
        QVERIFY(kept->startsWith(q("{'type':'user','file':{'base64':'QQQQ")));
        const std::optional<QByteArray> emptied = stubLine(lineWith(1'025), changed);
        QVERIFY(changed);
        QVERIFY(emptied->startsWith(q("{'type':'user','file':{'base64':''},'pad':'ppp")));
    }

    void twoImagesInOneLine()
    {
        bool changed = false;
        const std::optional<QByteArray> out = stubLine(imageLine(60'000, QStringLiteral("x"), 2), changed);
        QVERIFY(changed);
        QCOMPARE(out->count(kImagePlaceholder), 2);
    }

    // The conversation had last is found by its last user or assistant entry, not by the file's
    // time: a session a closing CLI just wrote its cost to, and a file with no conversation, lose
    // to an older file whose entries are newer. Lines are read from the end across the pieces the
    // files are read in; a session's cost is its last cost-state line.
    void conversationsAndCostsFromTheSessionFiles()
    {
        QTemporaryDir folder;
        const auto write = [&](const QString &id, const QByteArray &content, int minutesAgo) {
            QFile file(folder.filePath(id + QStringLiteral(".jsonl")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            QVERIFY(file.flush());  // a write after the time would set it again
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo),
                                     QFileDevice::FileModificationTime));
        };
        const QByteArray padding = q("{'type':'attachment','pad':'") + QByteArray(300'000, 'x') + q("'}\n");
        write(QStringLiteral("phone"),
              q("{'type':'user','timestamp':'2026-01-01T10:00:00.000Z','message':{'content':'a'}}\n") + padding
                  + q("{'type':'cost-state','totalCostUSD':0.05}\n") + padding
                  + q("{'type':'cost-state','totalCostUSD':0.0632}\n"),
              1);
        write(QStringLiteral("terminal"),
              q("{'type':'user','timestamp':'2026-01-01T11:00:00.000Z','message':{'content':'b'}}\n")
                  + q("{'type':'assistant','timestamp':'2026-01-01T11:00:04.000Z','message':{}}\n") + padding,
              5);
        write(QStringLiteral("empty"), q("{'type':'cost-state','totalCostUSD':1}\n"), 0);
        write(QStringLiteral("old"), q("{'type':'user','message':{'content':'c'}}\n"), 60 * 24 * 400);
        QCOMPARE(newestConversation(folder.path()), std::optional<QString>(QStringLiteral("terminal")));
        QCOMPARE(lastSessionCost(folder.path(), QStringLiteral("phone")), 0.0632);
        QCOMPARE(lastSessionCost(folder.path(), QStringLiteral("terminal")), 0.0);
        QCOMPARE(lastSessionCost(folder.path(), QStringLiteral("none")), 0.0);
        QVERIFY(!newestConversation(folder.filePath(QStringLiteral("missing"))));

        // Another writer shows in the file's mark.
        const std::optional<SessionFileMark> before = sessionFileMark(folder.path(), QStringLiteral("terminal"));
        QVERIFY(before);
        QFile grown(folder.filePath(QStringLiteral("terminal.jsonl")));
        QVERIFY(grown.open(QIODevice::Append));
        grown.write("{}\n");
        grown.close();
        QVERIFY(sessionFileMark(folder.path(), QStringLiteral("terminal")) != before);
        QVERIFY(!sessionFileMark(folder.path(), QStringLiteral("none")));
    }
};

QTEST_GUILESS_MAIN(TestSessionFiles)
#include "test_session_files.moc"
