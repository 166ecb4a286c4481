#include "claude/permission_prompts.h"
#include "claude/skimming_json_reader.h"
#include "single_quoted_json.h"

#include <QtTest>

using namespace orva::claude;
using ojson = nlohmann::ordered_json;
using orva::test::q;

namespace {

// A can_use_tool request as the CLI writes it, with `request` members replaced or added.
QByteArray requestLine(const ojson &changes = ojson::object())
{
    ojson request = ojson::parse(q("{'subtype':'can_use_tool','tool_name':'Write','display_name':'Write',"
                                   "'input':{'file_path':'/p/notes.txt','content':'hi'},'description':'notes.txt',"
                                   "'permission_suggestions':[{'type':'setMode','mode':'acceptEdits',"
                                   "'destination':'session'}],'tool_use_id':'toolu_01'}")
                                     .toStdString());
    for (const auto &[key, value] : changes.items()) {
        if (value.is_null())
            request.erase(key);
        else
            request[key] = value;
    }
    ojson line = ojson::object();
    line["type"] = "control_request";
    line["request_id"] = "req-1";
    line["request"] = request;
    return QByteArray::fromStdString(line.dump());
}

// A can_use_tool request whose input holds brackets nested `depth` deep; the request id comes
// before the deep part, as the CLI writes it, or after it.
QByteArray nestedRequestLine(int depth, bool idFirst = true)
{
    const QByteArray id = "\"request_id\":\"req-deep\"";
    const QByteArray request = "\"request\":{\"subtype\":\"can_use_tool\",\"tool_name\":\"Bash\",\"input\":{\"x\":"
        + QByteArray(depth - 3, '[') + QByteArray(depth - 3, ']') + "}}";
    return "{\"type\":\"control_request\"," + (idFirst ? id + ',' + request : request + ',' + id) + '}';
}

ojson parseLine(const QByteArray &line)
{
    return ojson::parse(line.toStdString());
}

}  // namespace

class TestPermissionPrompts final : public QObject
{
    Q_OBJECT

private slots:
    void readsTheCliRequest()
    {
        const auto request = readPermissionRequest(requestLine());
        QVERIFY(request);
        QCOMPARE(request->requestId, QStringLiteral("req-1"));
        QCOMPARE(request->toolName, QStringLiteral("Write"));
        QCOMPARE(request->description, QStringLiteral("notes.txt"));
        QCOMPARE(request->toolUseId, QStringLiteral("toolu_01"));
        QVERIFY(request->suggestsAcceptEdits);
        // The input is kept whole and in the CLI's order, so an allow can hand it back unchanged.
        QCOMPARE(QByteArray::fromStdString(request->input.dump()), q("{'file_path':'/p/notes.txt','content':'hi'}"));
    }

    void readsOptionalPartsLeniently_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("acceptEdits");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("description");
        QTest::newRow("no suggestions") << requestLine(ojson{{"permission_suggestions", nullptr}}) << false
                                        << q("{'file_path':'/p/notes.txt','content':'hi'}") << "notes.txt";
        QTest::newRow("other suggestion only") << requestLine(
            ojson{{"permission_suggestions",
                   ojson::parse(q("[{'type':'addRules','rules':[]},{'type':'setMode','mode':'plan'}]").toStdString())}})
                                               << false << q("{'file_path':'/p/notes.txt','content':'hi'}")
                                               << "notes.txt";
        QTest::newRow("input not an object")
            << requestLine(ojson{{"input", "text"}, {"description", nullptr}}) << true << QByteArray("{}") << "";
        QTest::newRow("input missing") << requestLine(ojson{{"input", nullptr}}) << true << QByteArray("{}")
                                       << "notes.txt";
    }

    void readsOptionalPartsLeniently()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, acceptEdits);
        QFETCH(QByteArray, input);
        QFETCH(QString, description);
        const auto request = readPermissionRequest(line);
        QVERIFY(request);
        QCOMPARE(request->suggestsAcceptEdits, acceptEdits);
        QCOMPARE(QByteArray::fromStdString(request->input.dump()), input);
        QCOMPARE(request->description, description);
    }

    void otherLinesAreNoRequest_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("assistant") << q("{'type':'assistant','message':{'content':[]}}");
        QTest::newRow("result") << q("{'type':'result','result':'done'}");
        QTest::newRow("permission_denied notice")
            << q("{'type':'system','subtype':'permission_denied','tool_name':'Write'}");
        QTest::newRow("not json") << QByteArray("Warning: something");
        QTest::newRow("broken json after the type") << q("{'type':'control_request','request_id':'r','request':{");
        QTest::newRow("other subtype") << requestLine(ojson{{"subtype", "hook_callback"}});
        QTest::newRow("no tool name") << requestLine(ojson{{"tool_name", nullptr}});
        QTest::newRow("empty tool name") << requestLine(ojson{{"tool_name", ""}});
        QTest::newRow("no request id") << q(
            "{'type':'control_request','request':{'subtype':'can_use_tool','tool_name':'Bash','input':{}}}");
        QTest::newRow("request not an object") << q("{'type':'control_request','request_id':'r','request':[]}");
        QTest::newRow("a response, not a request")
            << q("{'type':'control_response','response':{'subtype':'success','request_id':'r'}}");
    }

    void otherLinesAreNoRequest()
    {
        QFETCH(QByteArray, line);
        QVERIFY(!readPermissionRequest(line));
    }

    // Parsing and copying a request recurse once per level: a line nested deeper than the stream
    // reader's limit is never parsed (100 000 levels took the whole program down), and is refused
    // by its request id when the line names one ahead of the deep part.
    void nestingIsCheckedBeforeParsing_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("requestId");
        const auto tooDeep = int(PermissionLine::Kind::tooDeep);
        QTest::newRow("at the limit") << nestedRequestLine(kMaxJsonDepth) << int(PermissionLine::Kind::request)
                                      << "req-deep";
        QTest::newRow("one beyond") << nestedRequestLine(kMaxJsonDepth + 1) << tooDeep << "req-deep";
        QTest::newRow("100 000 deep") << nestedRequestLine(100'000) << tooDeep << "req-deep";
        QTest::newRow("100 000 deep, id after it") << nestedRequestLine(100'000, false) << tooDeep << "";
        QTest::newRow("deep but no control request")
            << "{\"type\":\"assistant\",\"x\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + '}'
            << int(PermissionLine::Kind::none) << "";
    }

    void nestingIsCheckedBeforeParsing()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, kind);
        QFETCH(QString, requestId);
        const PermissionLine read = readPermissionLine(line);
        QCOMPARE(int(read.kind), kind);
        QCOMPARE(read.request.requestId, kind == int(PermissionLine::Kind::none) ? QString() : requestId);
        QCOMPARE(bool(readPermissionRequest(line)), kind == int(PermissionLine::Kind::request));
    }

    void aTooDeepRequestIsDeniedUnreadAndLogged()
    {
        QList<QByteArray> written;
        QStringList refused;
        int asked = 0;
        RunInput input({[&](const QByteArray &line) { written << line; }, {}},
                       [&](const PermissionRequest &, PermissionResponder) { ++asked; });
        input.setOnRefused([&](const QString &why) { refused << why; });
        const QByteArray deep = nestedRequestLine(100'000);
        QVERIFY(input.handleLine(deep));
        QCOMPARE(asked, 0);
        QCOMPARE(written, QList<QByteArray>{denyResponseLine(QStringLiteral("req-deep"), RunInput::kTooDeepMessage)});
        QCOMPARE(
            refused,
            QStringList{
                QStringLiteral("Denied a permission request of %1 bytes unread: nested too deeply").arg(deep.size())});

        // Without an id there is nothing to answer; it is still logged.
        QVERIFY(input.handleLine(nestedRequestLine(100'000, false)));
        QCOMPARE(written.size(), 1);
        QCOMPARE(refused.size(), 2);
        QVERIFY(refused.last().endsWith(QStringLiteral("(no request id to answer)")));
        QVERIFY(input.isOpen());
    }

    void invalidUtf8IsReplacedNotFatal()
    {
        QByteArray line = requestLine(ojson{{"input", ojson{{"command", "echo X"}}}, {"tool_name", "Bash"}});
        line.replace("X", "\xff");
        const auto request = readPermissionRequest(line);
        QVERIFY(request);
        QCOMPARE(QString::fromStdString(request->input["command"].get<std::string>()), QStringLiteral("echo \uFFFD"));
    }

    void allowHandsBackTheInput()
    {
        const auto request = readPermissionRequest(requestLine());
        QVERIFY(request);
        const QByteArray line = allowResponseLine(request->requestId, request->input);
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        QCOMPARE(line.chopped(1),
                 q("{'type':'control_response','response':{'subtype':'success','request_id':'req-1',"
                   "'response':{'behavior':'allow','updatedInput':"
                   "{'file_path':'/p/notes.txt','content':'hi'}}}}"));
    }

    void denyCarriesTheMessage()
    {
        const QByteArray line =
            denyResponseLine(QStringLiteral("req-2"), QStringLiteral("The user declined \"this\"."));
        QVERIFY(line.endsWith('\n'));
        const ojson parsed = parseLine(line);
        QCOMPARE(parsed["type"], "control_response");
        QCOMPARE(parsed["response"]["subtype"], "success");
        QCOMPARE(parsed["response"]["request_id"], "req-2");
        QCOMPARE(parsed["response"]["response"]["behavior"], "deny");
        QCOMPARE(parsed["response"]["response"]["message"], "The user declined \"this\".");
    }

    void userLineHoldsThePromptAsOneLine()
    {
        // Line breaks, quotes and characters beyond the BMP must arrive unchanged and must not
        // end the line early.
        const QString prompt = QStringLiteral("fix \"this\"\nthen\r\nthat 😀 & %PATH%");
        const QByteArray line = userMessageLine(prompt);
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(!line.contains('\r'));
        const ojson parsed = parseLine(line);
        QCOMPARE(parsed["type"], "user");
        QCOMPARE(parsed["message"]["role"], "user");
        QCOMPARE(QString::fromStdString(parsed["message"]["content"].get<std::string>()), prompt);
        QCOMPARE(line.chopped(1),
                 QByteArray("{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":")
                     + QByteArray::fromStdString(ojson(prompt.toStdString()).dump()) + "}}");
    }

    void promptModeInputAnswersEachRequestOnceAndClosesAfterTheResult()
    {
        QList<QByteArray> written;
        int closes = 0;
        QList<PermissionRequest> requests;
        QList<PermissionResponder> responders;
        RunInput input({[&](const QByteArray &line) { written << line; }, [&] { ++closes; }},
                       [&](const PermissionRequest &request, PermissionResponder respond) {
                           requests << request;
                           responders << std::move(respond);
                       });
        input.sendPrompt(QStringLiteral("write notes"));
        QCOMPARE(written, QList<QByteArray>{userMessageLine(QStringLiteral("write notes"))});

        QVERIFY(!input.handleLine(q("{'type':'assistant','message':{'content':[]}}")));
        QVERIFY(input.handleLine(requestLine()));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(written.size(), 1);  // nothing is answered before the handler decides

        responders.first()(PermissionAnswer::allowWith(requests.first().input));
        responders.first()(PermissionAnswer::deny(QStringLiteral("too late")));  // a second press
        QCOMPARE(written.size(), 2);
        QCOMPARE(written.last(), allowResponseLine(QStringLiteral("req-1"), requests.first().input));

        QVERIFY(input.isOpen());
        QVERIFY(!input.handleLine(q("{'type':'result','subtype':'success','result':'done'}")));
        QVERIFY(!input.isOpen());
        QCOMPARE(closes, 1);
        input.close();
        QCOMPARE(closes, 1);
    }

    void aResponderOutlivingTheInputDoesNothing()
    {
        QList<QByteArray> written;
        PermissionResponder kept;
        {
            RunInput input({[&](const QByteArray &line) { written << line; }, {}},
                           [&](const PermissionRequest &, PermissionResponder respond) { kept = respond; });
            QVERIFY(input.handleLine(requestLine()));
        }
        QVERIFY(kept);
        kept(PermissionAnswer::deny(QStringLiteral("no")));
        QVERIFY(written.isEmpty());

        // Likewise after the input was closed by the turn's result.
        PermissionResponder second;
        RunInput input({[&](const QByteArray &line) { written << line; }, {}},
                       [&](const PermissionRequest &, PermissionResponder respond) { second = respond; });
        QVERIFY(input.handleLine(requestLine()));
        QVERIFY(!input.handleLine(q("{'type':'result','result':'done'}")));
        second(PermissionAnswer::deny(QStringLiteral("no")));
        QVERIFY(written.isEmpty());
    }

    // A background subagent keeps the input open past the turn's result until its follow-up
    // turn's result; a withdrawn request's responder writes nothing; an interrupt is one line and
    // the result that follows it closes the input.
    void backgroundTasksWithdrawalsAndInterrupts()
    {
        QList<QByteArray> written;
        QStringList cancelled;
        PermissionResponder kept;
        RunInput input({[&](const QByteArray &line) { written << line; }, {}},
                       [&](const PermissionRequest &, PermissionResponder respond) { kept = respond; });
        input.setOnCancelled([&](const QString &id) { cancelled << id; });
        QVERIFY(
            !input.handleLine(q("{'type':'system','subtype':'task_started','task_id':'b1','task_type':'local_bash'}")));
        QVERIFY(!input.handleLine(
            q("{'type':'system','subtype':'task_started','task_id':'a1','task_type':'local_agent'}")));
        QCOMPARE(input.backgroundTasks(), 1);
        QVERIFY(!input.handleLine(q("{'type':'result','subtype':'success','result':'started'}")));
        QVERIFY(input.isOpen());
        QVERIFY(!input.handleLine(
            q("{'type':'system','subtype':'task_notification','task_id':'a1','status':'completed'}")));
        QVERIFY(input.handleLine(requestLine()));
        QVERIFY(input.handleLine(q("{'type':'control_cancel_request','request_id':'req-1'}")));
        QCOMPARE(cancelled, QStringList{QStringLiteral("req-1")});
        kept(PermissionAnswer::allowWith(ojson::object()));
        QVERIFY(written.isEmpty());

        QVERIFY(input.sendInterrupt());
        QCOMPARE(written.size(), 1);
        const ojson interrupt = parseLine(written.first());
        QVERIFY(interrupt["type"] == "control_request");
        QVERIFY(interrupt["request"] == ojson::parse(R"({"subtype":"interrupt"})"));
        QVERIFY(!interrupt["request_id"].get<std::string>().empty());
        QVERIFY(!input.handleLine(q("{'type':'result','subtype':'error_during_execution','is_error':true}")));
        QVERIFY(!input.isOpen());
        QVERIFY(!input.sendInterrupt());

        // Interrupted while a subagent works between turns: the CLI stops it and prints no result.
        RunInput idle({[&](const QByteArray &line) { written << line; }, {}}, {});
        QVERIFY(
            !idle.handleLine(q("{'type':'system','subtype':'task_started','task_id':'a2','task_type':'local_agent'}")));
        QVERIFY(!idle.handleLine(q("{'type':'result','subtype':'success','result':'started'}")));
        QVERIFY(idle.sendInterrupt());
        QVERIFY(idle.isOpen());
        QVERIFY(!idle.handleLine(
            q("{'type':'system','subtype':'task_updated','task_id':'a2','patch':{'status':'killed'}}")));
        QVERIFY(!idle.isOpen());
    }

    // "Always allow": the CLI's addRules suggestion for the project's settings is found and goes
    // back as updatedPermissions.
    void aLocalRuleSuggestionGoesBackAsUpdatedPermissions()
    {
        const ojson suggestions =
            ojson::parse(q("[{'type':'addRules','rules':[{'toolName':'Bash','ruleContent':'npm test'}],"
                           "'behavior':'allow','destination':'localSettings'},"
                           "{'type':'setMode','mode':'acceptEdits','destination':'session'}]")
                             .toStdString());
        const std::optional<PermissionRequest> request =
            readPermissionRequest(requestLine(ojson{{"permission_suggestions", suggestions}}));
        QVERIFY(request);
        const std::optional<ojson> rule = localRuleSuggestion(*request);
        QVERIFY(rule);
        QCOMPARE(suggestedRuleTexts(*rule), QStringList{QStringLiteral("Bash(npm test)")});
        QVERIFY(!localRuleSuggestion(*readPermissionRequest(requestLine())));
        const ojson line = parseLine(
            responseLine(request->requestId, PermissionAnswer::allowWith(request->input, ojson::array({*rule}))));
        QVERIFY(line["response"]["response"]["updatedPermissions"] == ojson::array({suggestions[0]}));
        QVERIFY(!parseLine(allowResponseLine(QStringLiteral("r"), ojson::object()))["response"]["response"].contains(
            "updatedPermissions"));
    }

    void withoutAHandlerEveryRequestIsDenied()
    {
        QList<QByteArray> written;
        RunInput input({[&](const QByteArray &line) { written << line; }, {}}, {});
        QVERIFY(input.handleLine(requestLine()));
        QCOMPARE(written, QList<QByteArray>{denyResponseLine(QStringLiteral("req-1"), RunInput::kNobodyToAskMessage)});
    }
};

QTEST_APPLESS_MAIN(TestPermissionPrompts)
#include "test_permission_prompts.moc"
