#include "claude/line_splitter.h"
#include "claude/stream_events.h"
#include "single_quoted_json.h"

#include <QtTest>

using namespace orva::claude;
using json = nlohmann::json;
using orva::test::q;

namespace {

json parse(const QByteArray &text)
{
    return json::parse(text.toStdString());
}

QStringList splitInChunks(const QByteArray &stream, int chunkSize)
{
    LineSplitter splitter;
    QStringList lines;
    const auto onLine = [&](QByteArrayView line) { lines << QString::fromUtf8(line); };
    for (qsizetype at = 0; at < stream.size(); at += chunkSize)
        splitter.feed(QByteArrayView(stream.constData() + at, std::min<qsizetype>(chunkSize, stream.size() - at)),
                      onLine);
    splitter.finish(onLine);
    return lines;
}

}  // namespace

class TestStreamEvents final : public QObject
{
    Q_OBJECT

private slots:
    void firstLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first non-blank line trimmed") << "\n   \n  Let me look.  \nFirst step"
                                                      << "Let me look.";
        QTest::newRow("CRLF text") << "Plan:\r\nstep"
                                   << "Plan:";
        QTest::newRow("all blank") << " \n\t\n"
                                   << "";
        QTest::newRow("150 characters cut to 100") << QString(150, 'x') << QString(100, 'x') + "…";
        QTest::newRow("emoji ending at unit 100") << QString(98, 'x') + "😀" << QString(98, 'x') + "😀";
        QTest::newRow("emoji across unit 100") << QString(99, 'x') + "😀" << QString(99, 'x') + "…";
    }

    void firstLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(orva::claude::firstLine(text), expected);
    }

    void toolActivity_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("expected");
        const QString command60 = QString(60, 'c');
        QTest::newRow("Read keeps the last path segment")
            << q("{'type':'tool_use','name':'Read','input':{'file_path':'src/app/main.cpp'}}") << "📖 Reading main.cpp";
        QTest::newRow("Edit") << q("{'name':'Edit','input':{'file_path':'/a/b.txt'}}") << "✏️ Editing b.txt";
        QTest::newRow("Write") << q("{'name':'Write','input':{'file_path':'c.md'}}") << "✏️ Editing c.md";
        QTest::newRow("NotebookEdit path member")
            << q("{'name':'NotebookEdit','input':{'path':'n/x.ipynb'}}") << "✏️ Editing x.ipynb";
        QTest::newRow("Bash long command cut to 40")
            << QString::fromUtf8(q("{'name':'Bash','input':{'command':'%1'}}")).arg(command60).toUtf8()
            << "⚡ Running " + command60.left(40) + "…";
        QTest::newRow("Bash command with slash")
            << q("{'name':'Bash','input':{'command':'cat /etc/hosts'}}") << "⚡ Running hosts";
        QTest::newRow("Grep pattern") << q("{'name':'Grep','input':{'pattern':'TODO'}}") << "🔍 Searching TODO";
        QTest::newRow("Glob first present member wins")
            << q("{'name':'Glob','input':{'pattern':'*.cpp','path':null,'file_path':'x/y.h'}}") << "🔍 Searching y.h";
        QTest::newRow("null members skipped") << q("{'name':'Glob','input':{'path':null,'pattern':'**/"
                                                   "*.h'}}")
                                              << "🔍 Searching *.h";
        QTest::newRow("backslash path only cut")
            << q("{'name':'Read','input':{'file_path':'C:\\\\Users\\\\dev\\\\projects\\\\shop\\\\src\\\\very_long_file_"
                 "name.cpp'}}")
            << QStringLiteral("📖 Reading ") + QStringLiteral("C:\\Users\\dev\\projects\\shop\\src\\very_long_").left(40)
                + "…";
        QTest::newRow("number converted to text") << q("{'name':'Bash','input':{'command':42}}") << "⚡ Running 42";
        QTest::newRow("input not an object") << q("{'name':'Read','input':'x'}") << "📖 Reading";
        QTest::newRow("no detail member") << q("{'name':'Read','input':{'other':'a/b'}}") << "📖 Reading";
        QTest::newRow("Task has no detail") << q("{'name':'Task','input':{'path':'a'}}") << "🤖 Delegating to agent";
        QTest::newRow("WebFetch") << q("{'name':'WebFetch','input':{'url':'https://x'}}") << "🌐 Searching the web";
        QTest::newRow("WebSearch") << q("{'name':'WebSearch'}") << "🌐 Searching the web";
        QTest::newRow("other tool") << q("{'name':'mcp_lookup'}") << "🔧 mcp_lookup";
        QTest::newRow("case-sensitive names") << q("{'name':'read','input':{'file_path':'a'}}") << "🔧 read";
        QTest::newRow("no name") << q("{'type':'tool_use'}") << "🔧 tool";
    }

    void toolActivity()
    {
        QFETCH(QByteArray, block);
        QFETCH(QString, expected);
        QCOMPARE(orva::claude::toolActivity(json::parse(block.toStdString())), expected);
    }

    void progressFromEvent()
    {
        QString answer = QStringLiteral("Before. ");
        // Text then a tool call: the tool label is the progress line, the text still joins the answer.
        const json event = parse(q("{'type':'assistant','message':{'content':["
                                   "{'type':'text','text':'Let me look.\\nFirst step'},"
                                   "{'type':'tool_use','name':'Read','input':{'file_path':'src/app/main.cpp'}}]}}"));
        QCOMPARE(orva::claude::progressFromEvent(event, answer), std::optional<QString>("📖 Reading main.cpp"));
        QCOMPARE(answer, QStringLiteral("Before. Let me look.\nFirst step"));

        // Thinking gives a progress line but never reaches the answer.
        const json thinking = parse(q("{'message':{'content':[{'type':'thinking','thinking':'Hmm.\\nMore'}]}}"));
        QCOMPARE(orva::claude::progressFromEvent(thinking, answer), std::optional<QString>("Hmm."));
        QCOMPARE(answer, QStringLiteral("Before. Let me look.\nFirst step"));

        // Blank blocks, unknown block types and non-objects give nothing.
        const json nothing = parse(q("{'message':{'content':[{'type':'text','text':'  \\n'},{'type':'image'},7,"
                                     "{'type':'thinking'}]}}"));
        QCOMPARE(orva::claude::progressFromEvent(nothing, answer), std::nullopt);
        QCOMPARE(orva::claude::progressFromEvent(parse(q("{'message':'x'}")), answer), std::nullopt);
        QCOMPARE(orva::claude::progressFromEvent(parse(q("{'message':{'content':'x'}}")), answer), std::nullopt);
        QCOMPARE(answer, QStringLiteral("Before. Let me look.\nFirst step"));
    }

    void collector_data()
    {
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("progress");

        const QByteArray hello = q("{'type':'assistant','message':{'content':[{'type':'text','text':'Hello'}]}}");
        const QByteArray world = q("{'type':'assistant','message':{'content':[{'type':'text','text':' world'}]}}");
        QTest::newRow("joined text without result")
            << QByteArrayList{hello, world} << "Hello world" << QStringList{"Hello", "world"};
        QTest::newRow("result event wins over joined text")
            << QByteArrayList{hello, q("{'type':'result','subtype':'success','is_error':false,'result':'Final'}"),
                              world}
            << "Final" << QStringList{"Hello", "world"};
        QTest::newRow("later result replaces earlier")
            << QByteArrayList{q("{'type':'result','result':'one'}"), q("{'type':'result','result':'two'}")} << "two"
            << QStringList{};
        QTest::newRow("non-string result ignored")
            << QByteArrayList{hello, q("{'type':'result','result':{'text':'x'}}"), q("{'type':'result','result':null}")}
            << "Hello" << QStringList{"Hello"};
        QTest::newRow("non-JSON, non-object, blank and other events ignored")
            << QByteArrayList{"Warning: something",
                              "[1,2]",
                              "   ",
                              "",
                              q("{'type':'system','subtype':'init'}"),
                              q("{'type':'user','message':{'content':[{'type':'text','text':'nope'}]}}"),
                              hello,
                              q("{'type':'assistant', broken"),
                              q("{'type':7}"),
                              q("'type'")}
            << "Hello" << QStringList{"Hello"};
        QTest::newRow("type after other members")
            << QByteArrayList{q("{'message':{'content':[{'type':'text','text':'Late type'}]},'type':'assistant'}")}
            << "Late type" << QStringList{"Late type"};
        QTest::newRow("escaped type value")
            << QByteArrayList{q("{'type':'resul\\u0074','result':'esc'}")} << "esc" << QStringList{};
        QTest::newRow("invalid UTF-8 replaced, reading goes on") << QByteArrayList{
            q("{'type':'assistant','message':{'content':[{'type':'text','text':'a") + char(0xff) + q("b'}]}}"),
            world} << QStringLiteral("a\uFFFDb world") << QStringList{QStringLiteral("a\uFFFDb"), "world"};
    }

    void collector()
    {
        QFETCH(QByteArrayList, lines);
        QFETCH(QString, answer);
        QFETCH(QStringList, progress);
        QStringList seen;
        StreamCollector collector([&](const QString &line) { seen << line; });
        for (const QByteArray &line : lines)
            collector.handleLine(line);
        QCOMPARE(collector.answer(), answer);
        QCOMPARE(seen, progress);
    }

    void splitter_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("CR") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        QTest::newRow("mixed with empty lines") << QByteArray("a\r\n\nb\r\rc") << QStringList{"a", "", "b", "", "c"};
        QTest::newRow("last line without end") << QByteArray("a\nlast") << QStringList{"a", "last"};
        QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    }

    void splitter()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, lines);
        // Every chunking gives the same lines, "\r" and "\n" of one "\r\n" in different chunks included.
        for (int chunk = 1; chunk <= stream.size(); ++chunk)
            QCOMPARE(splitInChunks(stream, chunk), lines);
    }

    // A line past the limit is dropped as it arrives, whatever the chunking; the lines around it
    // come through.
    void splitterSkipsOverlongLines()
    {
        const QByteArray stream = "ok\n" + QByteArray(100, 'x') + "\r\nnext\n" + QByteArray(101, 'y');
        for (int chunk : {1, 7, 64, 4096}) {
            LineSplitter splitter(100);
            QStringList lines;
            const auto onLine = [&](QByteArrayView line) { lines << QString::fromUtf8(line); };
            for (qsizetype at = 0; at < stream.size(); at += chunk)
                splitter.feed(QByteArrayView(stream.constData() + at, std::min<qsizetype>(chunk, stream.size() - at)),
                              onLine);
            splitter.finish(onLine);
            QCOMPARE(lines, (QStringList{"ok", QString(100, 'x'), "next"}));
            QCOMPARE(splitter.skippedLines(), 1);
        }
    }

    // An event nested deeper than the limit is skipped and reported instead of walked.
    void collectorSkipsDeeplyNestedEvents()
    {
        QStringList skipped;
        StreamCollector collector;
        collector.setOnSkipped([&](const QString &why) { skipped << why; });
        const QByteArray deep = q("{'type':'assistant','message':{'content':[{'type':'text','text':'deep'}]},'x':")
            + QByteArray(200'000, '[') + QByteArray(200'000, ']') + "}";
        collector.handleLine(deep);
        QCOMPARE(skipped.size(), 1);
        QCOMPARE(collector.answer(), QString());
        // Brackets inside strings are not nesting.
        const QByteArray quoted =
            q("{'type':'assistant','message':{'content':[{'type':'text','text':'") + QByteArray(5000, '[') + q("'}]}}");
        collector.handleLine(quoted);
        QCOMPARE(skipped.size(), 1);
        QCOMPARE(collector.answer().size(), 5000);
    }

    void splitterGathersLongLinesOnce()
    {
        QByteArray big(3 << 20, 'x');
        const QByteArray stream = "short\n" + big + "\r\nnext\n";
        const QStringList lines = splitInChunks(stream, 4096);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1).size(), big.size());
        QCOMPARE(lines.at(2), QStringLiteral("next"));
    }
};

QTEST_GUILESS_MAIN(TestStreamEvents)
#include "test_stream_events.moc"
