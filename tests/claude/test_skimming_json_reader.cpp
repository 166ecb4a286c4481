#include "claude/skimming_json_reader.h"
#include "single_quoted_json.h"

#include <QtTest>

using namespace orva::claude;
using orva::test::q;

namespace {

std::string_view view(const QByteArray &text)
{
    return std::string_view(text.constData(), size_t(text.size()));
}

QByteArray nestedArrays(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

}  // namespace

class TestSkimmingJsonReader final : public QObject
{
    Q_OBJECT

private slots:
    void skipsOneValue_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");  // skipped whole with nothing but white space after it

        QTest::newRow("object with every kind of value")
            << q(" { 'a' : [1, -0.5, 2e10, 3E-2, true, false, null, 'x', {}, []], 'b': {'c': {}} } ") << true;
        QTest::newRow("empty string and empty containers") << q("['', {}, [], [[]]]") << true;
        QTest::newRow("escaped quote inside a string") << q("['a\\'b', 'c']") << true;
        QTest::newRow("even backslash run ends the string") << QByteArray("[\"a\\\\\", \"b\"]") << true;
        QTest::newRow("brackets inside strings") << q("{'k': '[[{{'}") << true;
        QTest::newRow("megabyte string") << "[\"" + QByteArray(1 << 20, 'Q') + "\"]" << true;

        QTest::newRow("unterminated string") << q("['abc]") << false;
        QTest::newRow("odd backslash run escapes the last quote") << QByteArray("[\"a\\\\\\\"]") << false;
        QTest::newRow("missing comma") << q("[1 2]") << false;
        QTest::newRow("trailing comma in array") << q("[1,]") << false;
        QTest::newRow("trailing comma in object") << q("{'a':1,}") << false;
        QTest::newRow("missing colon") << q("{'a' 1}") << false;
        QTest::newRow("key not a string") << q("{1:2}") << false;
        QTest::newRow("unclosed object") << q("{'a':1") << false;
        QTest::newRow("leading zero") << q("[01]") << false;
        QTest::newRow("fraction without digits") << q("[1.]") << false;
        QTest::newRow("exponent without digits") << q("[1e+]") << false;
        QTest::newRow("lone minus") << q("[-]") << false;
        QTest::newRow("cut literal") << q("[tru]") << false;
        QTest::newRow("unknown word") << q("[nothing]") << false;
        QTest::newRow("text after the value") << q("{} x") << false;
        QTest::newRow("nothing at all") << QByteArray("   ") << false;

        // The walk recurses once per level: the outermost value and kMaxJsonDepth levels inside it
        // are walked, anything deeper fails instead of risking the stack.
        QTest::newRow("nesting at the cap") << nestedArrays(kMaxJsonDepth + 1) << true;
        QTest::newRow("nesting past the cap") << nestedArrays(kMaxJsonDepth + 2) << false;
        QTest::newRow("far past the cap") << nestedArrays(200'000) << false;
    }

    void skipsOneValue()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        SkimmingJsonReader reader(view(text));
        const bool skipped = reader.skipValue();
        QCOMPARE(skipped && reader.atEnd(), valid);
    }

    // Inside containers entered by the caller the cap counts from the outermost one.
    void capCountsEnteredContainers()
    {
        const QByteArray text = "{\"a\":" + nestedArrays(kMaxJsonDepth) + "}";
        SkimmingJsonReader reader(view(text));
        std::string_view key;
        QVERIFY(reader.beginObject());
        QVERIFY(reader.nextMember(key));
        QVERIFY(reader.skipValue());
        QVERIFY(!reader.nextMember(key));
        QVERIFY(reader.atEnd());

        const QByteArray deeper = "{\"a\":" + nestedArrays(kMaxJsonDepth + 1) + "}";
        SkimmingJsonReader tooDeep(view(deeper));
        QVERIFY(tooDeep.beginObject());
        QVERIFY(tooDeep.nextMember(key));
        QVERIFY(!tooDeep.skipValue());
        QVERIFY(tooDeep.failed());
    }

    // Members and elements read one by one, values skipped or read as raw strings.
    void walksMembersAndElements()
    {
        const QByteArray text = q("{'type':'user','skip':{'x':[1,2]},'list':['a','b\\'c',3],'t\\u0065xt':'last'}");
        SkimmingJsonReader reader(view(text));
        QVERIFY(reader.beginObject());
        QStringList seen;
        std::string_view key;
        while (reader.nextMember(key)) {
            seen << QString::fromUtf8(key.data(), qsizetype(key.size()));
            if (jsonStringEquals(key, "list")) {
                QVERIFY(reader.beginArray());
                QVERIFY(reader.nextElement());
                std::string_view first;
                QVERIFY(reader.string(first));
                QCOMPARE(first, std::string_view("a"));
                QVERIFY(reader.skipRestOfArray());
            } else if (jsonStringEquals(key, "text")) {
                std::string_view value;
                QVERIFY(reader.string(value));
                QCOMPARE(decodeJsonString(value), QString("last"));
            } else {
                QVERIFY(reader.skipValue());
            }
        }
        QVERIFY(!reader.failed());
        QVERIFY(reader.atEnd());
        QCOMPARE(seen, (QStringList{"type", "skip", "list", "t\\u0065xt"}));

        // A missing comma between members fails the walk; it does not read on.
        const QByteArray broken = q("{'a':1 'b':2}");
        SkimmingJsonReader bad(view(broken));
        QVERIFY(bad.beginObject());
        QVERIFY(bad.nextMember(key));
        QVERIFY(bad.skipValue());
        QVERIFY(!bad.nextMember(key));
        QVERIFY(bad.failed());
        QCOMPARE(bad.peek(), '\0');
    }

    void decodesStrings_data()
    {
        QTest::addColumn<QByteArray>("raw");  // the text between the quotes
        QTest::addColumn<QString>("decoded");  // "<none>" when invalid

        QTest::newRow("plain") << QByteArray("Fix it") << "Fix it";
        QTest::newRow("UTF-8") << QStringLiteral("ünï 😀").toUtf8() << QStringLiteral("ünï 😀");
        QTest::newRow("escapes") << QByteArray("a\\nb\\t\\\"q\\\" \\\\ \\/") << "a\nb\t\"q\" \\ /";
        QTest::newRow("surrogate pair escape") << QByteArray("\\ud83d\\ude00") << QStringLiteral("😀");
        QTest::newRow("unknown escape") << QByteArray("\\x41") << "<none>";
        QTest::newRow("lone surrogate escape") << QByteArray("\\ud83d") << "<none>";
        QTest::newRow("raw control character") << QByteArray("a\tb") << "<none>";
        QTest::newRow("invalid UTF-8") << QByteArray("a\xff") << "<none>";
        QTest::newRow("invalid UTF-8 beside an escape") << QByteArray("\\n\xc3") << "<none>";
    }

    void decodesStrings()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, decoded);
        QCOMPARE(decodeJsonString(view(raw)).value_or(QStringLiteral("<none>")), decoded);
    }

    void comparesRawStrings()
    {
        QVERIFY(jsonStringEquals("type", "type"));
        QVERIFY(jsonStringEquals("t\\u0079pe", "type"));
        QVERIFY(!jsonStringEquals("type", "typ"));
        QVERIFY(!jsonStringEquals("typ\\x", "typx"));
    }

    void nestingWithin_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<bool>("within");

        QTest::newRow("at the default cap") << nestedArrays(kMaxJsonDepth) << kMaxJsonDepth << true;
        QTest::newRow("past the default cap") << nestedArrays(kMaxJsonDepth + 1) << kMaxJsonDepth << false;
        QTest::newRow("siblings do not add up") << q("[[1],[2],[[3]]]") << 3 << true;
        QTest::newRow("brackets in strings do not count") << q("['[[[[', '{{{{']") << 1 << true;
        QTest::newRow("escaped backslash ends the string") << QByteArray("{\"a\":\"\\\\\"}") << 1 << true;
        QTest::newRow("escaped quote does not") << QByteArray("{\"a\":\"\\\"[[\",[[1]]}") << 2 << false;
        QTest::newRow("escaped quote, enough room") << QByteArray("{\"a\":\"\\\"[[\",[[1]]}") << 3 << true;
        QTest::newRow("unterminated string") << QByteArray("[\" [[[[") << 1 << true;
        QTest::newRow("not JSON at all") << QByteArray("}}}]]] [[") << 2 << true;
    }

    void nestingWithin()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, maxDepth);
        QFETCH(bool, within);
        QCOMPARE(jsonNestingWithin(view(text), maxDepth), within);
    }
};

QTEST_GUILESS_MAIN(TestSkimmingJsonReader)
#include "test_skimming_json_reader.moc"
