#include "bot/permission_view.h"
#include "entity_rules.h"

#include <QJsonArray>
#include <QtTest>

using namespace orva::telegram;
using namespace orva::bot;
using orva::claude::PermissionRequest;
using ojson = nlohmann::ordered_json;

namespace {

const QString kProject = QStringLiteral("/home/dev/shop");

PermissionRequest request(const QString &tool, ojson input, bool acceptEdits = false)
{
    PermissionRequest r;
    r.requestId = QStringLiteral("req-1");
    r.toolName = tool;
    r.input = std::move(input);
    r.suggestsAcceptEdits = acceptEdits;
    return r;
}

QStringList buttonTexts(const InlineKeyboardMarkup &keyboard)
{
    QStringList texts;
    for (const auto &row : keyboard.inlineKeyboard) {
        QStringList cells;
        for (const auto &button : row)
            cells << button.text + QLatin1Char('=') + button.callbackData.value_or(QStringLiteral("<none>"));
        texts << cells.join(QLatin1Char('|'));
    }
    return texts;
}

QString numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("line %1 of the new file, long enough to matter").arg(i, 3, 10, QLatin1Char('0'));
    return lines.join(QLatin1Char('\n'));
}

// Each entity as "type:the text it covers", in order.
QStringList spans(const PermissionQuestion &question)
{
    QStringList list;
    for (const MessageEntity &e : question.entities)
        list << e.type + QLatin1Char(':') + question.text.mid(e.offset, e.length);
    return list;
}

std::optional<QString> entityProblem(const PermissionQuestion &question)
{
    QJsonArray entities;
    for (const MessageEntity &e : question.entities)
        entities.append(toJson(e));
    return orva::test::entityProblem(question.text, entities);
}

}  // namespace

Q_DECLARE_METATYPE(PermissionRequest)
Q_DECLARE_METATYPE(PermissionOutcome)

class TestPermissionView final : public QObject
{
    Q_OBJECT

private slots:
    void callbackDataRoundTrips()
    {
        for (const auto choice : {PermissionChoice::allow, PermissionChoice::deny, PermissionChoice::allowEdits}) {
            const QString key = QStringLiteral("k3y9abcdefgh");
            const QString data = permissionCallbackData(key, choice);
            QVERIFY(data.toUtf8().size() <= 64);
            const auto parsed = parsePermissionCallback(data);
            QVERIFY(parsed);
            QCOMPARE(parsed->key, key);
            QCOMPARE(parsed->choice, choice);
        }
        QCOMPARE(permissionCallbackData(QStringLiteral("abc"), PermissionChoice::allowEdits),
                 QStringLiteral("perm:abc:e"));
        // The longest key the parser takes still fits Telegram's 64 bytes.
        QVERIFY(permissionCallbackData(QString(32, QLatin1Char('z')), PermissionChoice::deny).toUtf8().size() <= 64);
    }

    void malformedCallbackDataIsRefused_data()
    {
        QTest::addColumn<QString>("data");
        QTest::newRow("session picker") << "session:new";
        QTest::newRow("no key") << "perm::a";
        QTest::newRow("no choice") << "perm:abc";
        QTest::newRow("unknown choice") << "perm:abc:x";
        QTest::newRow("choice too long") << "perm:abc:aa";
        QTest::newRow("upper case key") << "perm:ABC:a";
        QTest::newRow("key with a colon") << "perm:a:b:a";
        QTest::newRow("non-ASCII key") << QStringLiteral("perm:ä1:a");
        QTest::newRow("key too long") << QStringLiteral("perm:") + QString(33, QLatin1Char('a')) + QStringLiteral(":a");
        QTest::newRow("prefix only") << "perm:";
    }

    void malformedCallbackDataIsRefused()
    {
        QFETCH(QString, data);
        QVERIFY(!parsePermissionCallback(data));
    }

    void questionShowsWhatTheToolWillDo_data()
    {
        QTest::addColumn<PermissionRequest>("req");
        QTest::addColumn<QString>("text");
        QTest::newRow("Write inside the project")
            << request("Write", {{"file_path", "/home/dev/shop/src/app.py"}, {"content", "print('hi')\n\n"}})
            << "🔐 Claude wants to use Write\n📄 src/app.py\n\nprint('hi')";
        QTest::newRow("Write outside the project keeps the whole path")
            << request("Write", {{"file_path", "/etc/hosts"}, {"content", "x"}})
            << "🔐 Claude wants to use Write\n📄 /etc/hosts\n⚠️ outside the project\n\nx";
        QTest::newRow("dots leading out are cleaned and marked")
            << request("Write", {{"file_path", "/home/dev/shop/src/../../.ssh/./authorized_keys"}, {"content", "k"}})
            << "🔐 Claude wants to use Write\n📄 /home/dev/.ssh/authorized_keys\n⚠️ outside the project\n\nk";
        QTest::newRow("a relative path is taken from the project")
            << request("Edit", {{"file_path", "./src//lib/../app.py"}, {"new_string", "y"}})
            << "🔐 Claude wants to use Edit\n📄 src/app.py\n\ny";
        QTest::newRow("hidden characters in a path and content are shown")
            << request("Write", {{"file_path", "/home/dev/shop/a\u202Etxt.sh"}, {"content", "x\u200By"}})
            << "🔐 Claude wants to use Write\n📄 a\\u202Etxt.sh\n\nx\\u200By";
        QTest::newRow("hidden characters in a URL are shown")
            << request("WebFetch", {{"url", "https://ex\u2066ample.org"}})
            << "🔐 Claude wants to use WebFetch\n🌐 https://ex\\u2066ample.org";
        QTest::newRow("a folder named like the project is outside it")
            << request("Write", {{"file_path", "/home/dev/shop-old/a.txt"}, {"content", ""}})
            << "🔐 Claude wants to use Write\n📄 /home/dev/shop-old/a.txt\n⚠️ outside the project";
        QTest::newRow("Edit shows the replacement") << request(
            "Edit", {{"file_path", "/home/dev/shop/README.md"}, {"old_string", "old"}, {"new_string", "new text"}})
                                                    << "🔐 Claude wants to use Edit\n📄 README.md\n\nnew text";
        QTest::newRow("MultiEdit counts its edits")
            << request("MultiEdit",
                       {{"file_path", "/home/dev/shop/a.c"},
                        {"edits",
                         ojson::array({ojson{{"old_string", "a"}, {"new_string", "one"}},
                                       ojson{{"old_string", "b"}, {"new_string", "two"}}})}})
            << "🔐 Claude wants to use MultiEdit\n📄 a.c (2 edits)\n\none\ntwo";
        QTest::newRow("NotebookEdit") << request("NotebookEdit",
                                                 {{"notebook_path", "/home/dev/shop/n.ipynb"}, {"new_source", "x = 1"}})
                                      << "🔐 Claude wants to use NotebookEdit\n📄 n.ipynb\n\nx = 1";
        QTest::newRow("Bash with its description")
            << request("Bash", {{"command", "rm -rf build"}, {"description", "Remove the build folder"}})
            << "🔐 Claude wants to use Bash\nRemove the build folder\n$ rm -rf build";
        QTest::newRow("Bash without description")
            << request("Bash", {{"command", "make"}}) << "🔐 Claude wants to use Bash\n$ make";
        QTest::newRow("WebFetch") << request("WebFetch", {{"url", "https://example.org/a"}, {"prompt", "summarise"}})
                                  << "🔐 Claude wants to use WebFetch\n🌐 https://example.org/a";
        QTest::newRow("other tool shows its input")
            << request("mcp__db__query", {{"sql", "DELETE FROM t"}, {"limit", 5}})
            << "🔐 Claude wants to use mcp__db__query\n{\"sql\":\"DELETE FROM t\",\"limit\":5}";
        QTest::newRow("other tool without input")
            << request("ExitPlanMode", ojson::object()) << "🔐 Claude wants to use ExitPlanMode";
    }

    void questionShowsWhatTheToolWillDo()
    {
        QFETCH(PermissionRequest, req);
        QFETCH(QString, text);
        QCOMPARE(buildPermissionQuestion(req, kProject, QStringLiteral("k1")).text, text);
    }

    // Paths, one-line commands and addresses are code; contents, commands of several lines and
    // input are blocks. Offsets count UTF-16 units, so characters outside the BMP before an
    // entity move it by two.
    void entitiesMarkWhatRuns_data()
    {
        QTest::addColumn<PermissionRequest>("req");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Write: path and content")
            << request("Write", {{"file_path", "/home/dev/shop/src/😀.py"}, {"content", "print('😀')\n"}})
            << QStringList{"code:src/😀.py", "pre:print('😀')"};
        QTest::newRow("outside the project: the warning stays plain")
            << request("Edit", {{"file_path", "/etc/hosts"}, {"new_string", "127.0.0.1 x"}})
            << QStringList{"code:/etc/hosts", "pre:127.0.0.1 x"};
        QTest::newRow("MultiEdit: the count is no code")
            << request("MultiEdit",
                       {{"file_path", "/home/dev/shop/a.c"},
                        {"edits", ojson::array({ojson{{"old_string", "a"}, {"new_string", "one"}}})}})
            << QStringList{"code:a.c", "pre:one"};
        QTest::newRow("one-line command")
            << request("Bash", {{"command", "rm -rf build"}, {"description", "Remove 🧹 the build"}})
            << QStringList{"code:rm -rf build"};
        QTest::newRow("command of several lines")
            << request("Bash", {{"command", "cd src\nmake"}}) << QStringList{"pre:cd src\nmake"};
        QTest::newRow("hidden characters stay visible inside the code")
            << request("Bash", {{"command", "echo a\u202Eb"}}) << QStringList{"code:echo a\\u202Eb"};
        QTest::newRow("address") << request("WebFetch", {{"url", "https://example.org/a"}})
                                 << QStringList{"code:https://example.org/a"};
        QTest::newRow("JSON input") << request("mcp__db__query", {{"sql", "DELETE FROM t"}})
                                    << QStringList{"pre:{\"sql\":\"DELETE FROM t\"}"};
        QTest::newRow("no input, no entity") << request("ExitPlanMode", ojson::object()) << QStringList{};
        QTest::newRow("empty command, no entity") << request("Bash", {{"command", "  "}}) << QStringList{};
    }

    void entitiesMarkWhatRuns()
    {
        QFETCH(PermissionRequest, req);
        QFETCH(QStringList, expected);
        const PermissionQuestion question = buildPermissionQuestion(req, kProject, QStringLiteral("k1"));
        QCOMPARE(spans(question), expected);
        QCOMPARE(entityProblem(question), std::nullopt);
    }

    // A shortened text keeps its block valid; without its attachment the note goes and the
    // entities before it stay.
    void entitiesOfAShortenedQuestion()
    {
        const QString content = QStringLiteral("😀") + numberedLines(60);
        const PermissionQuestion write = buildPermissionQuestion(
            request("Write", {{"file_path", "/home/dev/shop/big.txt"}, {"content", content.toStdString()}}), kProject,
            QStringLiteral("k1"));
        QCOMPARE(write.entities.size(), 2);
        QVERIFY(spans(write).at(1).startsWith(QStringLiteral("pre:😀line 001")));
        QVERIFY(spans(write).at(1).endsWith(QStringLiteral("\n…")));
        QCOMPARE(entityProblem(write), std::nullopt);
        const PermissionQuestion alone = withoutAttachment(write, QStringLiteral("k1"));
        QCOMPARE(spans(alone), spans(write));
        QCOMPARE(entityProblem(alone), std::nullopt);
        // The decision is added after the text: the entities still hold.
        const QString decided = decidedQuestionText(alone.text, PermissionOutcome::denied, QTime(9, 5));
        QJsonArray entities;
        for (const MessageEntity &e : alone.entities)
            entities.append(toJson(e));
        QCOMPARE(orva::test::entityProblem(decided, entities), std::nullopt);
    }

    void longContentIsCutAtALine()
    {
        const QString content = numberedLines(40);
        const QString text =
            buildPermissionQuestion(
                request("Write", {{"file_path", "/home/dev/shop/big.txt"}, {"content", content.toStdString()}}),
                kProject, QStringLiteral("k1"))
                .text;
        const QString head = QStringLiteral("🔐 Claude wants to use Write\n📄 big.txt\n\n");
        QVERIFY(text.startsWith(head));
        const QString note =
            QStringLiteral("\n\n📎 Shortened here: the whole new content is in Write-big.txt.txt above.");
        QVERIFY2(text.endsWith(note), qPrintable(text));
        const QString shown = text.mid(head.size()).chopped(note.size());
        QVERIFY2(shown.endsWith(QStringLiteral("\n…")), qPrintable(shown));
        const QString kept = shown.chopped(2);
        QVERIFY(kept.size() <= kPreviewLength);
        QVERIFY(content.startsWith(kept + QLatin1Char('\n')));  // whole lines only
        QVERIFY(kept.size() > kPreviewLength - 60);  // and as many as fit
    }

    void oneLongLineIsCutInsideWithoutSplittingACharacter()
    {
        const QString command = QString(kPreviewLength - 1, QLatin1Char('a')) + QStringLiteral("😀 tail");
        const QString text = buildPermissionQuestion(request("Bash", {{"command", command.toStdString()}}), kProject,
                                                     QStringLiteral("k1"))
                                 .text;
        QCOMPARE(text,
                 QStringLiteral("🔐 Claude wants to use Bash\n$ ") + QString(kPreviewLength - 1, QLatin1Char('a'))
                     + QStringLiteral("…\n\n📎 Shortened here: the whole command is in command.txt above."));
    }

    void aLongQuestionStaysWellInsideOneMessage()
    {
        const QString huge = QString(5000, QLatin1Char('x'));
        for (const QString &tool :
             {QStringLiteral("Write"), QStringLiteral("Bash"), QStringLiteral("WebFetch"), QStringLiteral("Other")}) {
            const PermissionRequest r = request(tool,
                                                {{"file_path", huge.toStdString()},
                                                 {"content", huge.toStdString()},
                                                 {"command", huge.toStdString()},
                                                 {"description", huge.toStdString()},
                                                 {"url", huge.toStdString()}});
            const QString text = buildPermissionQuestion(r, kProject, QStringLiteral("k1")).text;
            // Room is left for the decision that is added later.
            QVERIFY2(text.size() < 1500, qPrintable(tool));
        }
    }

    // What does not fit goes along whole, named for what it is; without it only "Deny" is left.
    void theWholeTextGoesAlongAsAFile()
    {
        const QString content = numberedLines(100) + QChar(0x202E);
        const PermissionQuestion write = buildPermissionQuestion(
            request("Write", {{"file_path", "/home/dev/shop/src/app.py"}, {"content", content.toStdString()}}, true),
            kProject, QStringLiteral("k1"));
        QVERIFY(write.attachment);
        QCOMPARE(write.attachment->fileName, QStringLiteral("Write-app.py.txt"));
        QCOMPARE(QString::fromUtf8(write.attachment->content), content.chopped(1) + QStringLiteral("\\u202E"));

        const std::string odd = "rm x; " + std::string(700, 'y');
        const PermissionQuestion other =
            buildPermissionQuestion(request("mcp__x__run \"odd\"/../", {{"cmd", odd}}), kProject, QStringLiteral("k2"));
        QVERIFY(other.attachment);
        QCOMPARE(other.attachment->fileName, QStringLiteral("mcp__x__run__odd__.._-input.txt"));

        QVERIFY(!buildPermissionQuestion(request("Bash", {{"command", "make"}}), kProject, QStringLiteral("k3"))
                     .attachment);

        const PermissionQuestion alone = withoutAttachment(write, QStringLiteral("k1"));
        QVERIFY(!alone.attachment);
        QCOMPARE(buttonTexts(alone.keyboard), QStringList{"❌ Deny=perm:k1:d"});
        QVERIFY(!alone.text.contains(QStringLiteral("📎")));
        QVERIFY(
            alone.text.endsWith(QStringLiteral("⚠️ Shortened here, and the whole text could not be attached, so "
                                               "this cannot be allowed from the phone.")));
    }

    void buttonsFollowTheSuggestion()
    {
        const auto plain =
            buildPermissionQuestion(request("Bash", {{"command", "make"}}), kProject, QStringLiteral("k1"));
        QCOMPARE(buttonTexts(plain.keyboard), QStringList{"✅ Allow=perm:k1:a|❌ Deny=perm:k1:d"});
        const auto edits =
            buildPermissionQuestion(request("Write", {{"file_path", "/x"}}, true), kProject, QStringLiteral("k2"));
        QCOMPARE(buttonTexts(edits.keyboard),
                 (QStringList{"✅ Allow=perm:k2:a|❌ Deny=perm:k2:d", "✅ Allow edits for this run=perm:k2:e"}));
    }

    void decisionsAreAddedWithTheirTime_data()
    {
        QTest::addColumn<PermissionOutcome>("outcome");
        QTest::addColumn<QString>("decision");
        QTest::newRow("allowed") << PermissionOutcome::allowed << "✅ Allowed at 09:05";
        QTest::newRow("allowed edits")
            << PermissionOutcome::allowedEdits
            << "✅ Allowed at 09:05. Later edits inside the project in this run are allowed without asking.";
        QTest::newRow("denied") << PermissionOutcome::denied << "❌ Denied at 09:05";
        QTest::newRow("timed out") << PermissionOutcome::timedOut << "⌛ No answer within 10 minutes: denied at 09:05";
        QTest::newRow("cancelled") << PermissionOutcome::runCancelled
                                   << "🛑 The run was cancelled at 09:05; nothing was allowed.";
        QTest::newRow("run ended") << PermissionOutcome::runEnded
                                   << "This request has expired: the run ended at 09:05.";
    }

    void decisionsAreAddedWithTheirTime()
    {
        QFETCH(PermissionOutcome, outcome);
        QFETCH(QString, decision);
        QCOMPARE(decidedQuestionText(QStringLiteral("Q"), outcome, QTime(9, 5, 59)),
                 QStringLiteral("Q\n\n") + decision);
    }

    void activityLines_data()
    {
        QTest::addColumn<PermissionRequest>("req");
        QTest::addColumn<PermissionOutcome>("outcome");
        QTest::addColumn<QString>("line");
        const auto write = request("Write", {{"file_path", "/home/dev/shop/src/app.py"}, {"content", "x"}});
        const auto bash = request("Bash", {{"command", "rm -rf build"}});
        QTest::newRow("allowed write") << write << PermissionOutcome::allowed << "Allowed Write: src/app.py";
        QTest::newRow("allowed edits") << write << PermissionOutcome::allowedEdits << "Allowed Write: src/app.py";
        QTest::newRow("answered by the earlier choice") << write << PermissionOutcome::allowedByEarlierChoice
                                                        << "Allowed Write: src/app.py (edits allowed for this run)";
        QTest::newRow("denied bash") << bash << PermissionOutcome::denied << "Denied Bash: rm -rf build";
        QTest::newRow("timed out") << bash << PermissionOutcome::timedOut
                                   << "Denied Bash: rm -rf build (no answer within 10 minutes)";
        QTest::newRow("multi-line command on one line") << request("Bash", {{"command", "cd build &&\n  make   all"}})
                                                        << PermissionOutcome::denied << "Denied Bash: cd build && …";
        QTest::newRow("path cleaned as in the question")
            << request("Edit", {{"file_path", "/home/dev/shop/src/../../x/.bashrc"}}) << PermissionOutcome::allowed
            << "Allowed Edit: /home/dev/x/.bashrc";
        QTest::newRow("control characters shown") << request("Bash", {{"command", "echo \u202Eok"}})
                                                  << PermissionOutcome::denied << "Denied Bash: echo \\u202Eok";
        QTest::newRow("url") << request("WebFetch", {{"url", "https://example.org"}}) << PermissionOutcome::allowed
                             << "Allowed WebFetch: https://example.org";
        QTest::newRow("tool without input")
            << request("ExitPlanMode", ojson::object()) << PermissionOutcome::denied << "Denied ExitPlanMode";
        QTest::newRow("long command is cut")
            << request("Bash", {{"command", std::string(150, 'x')}}) << PermissionOutcome::denied
            << QStringLiteral("Denied Bash: ") + QString(100, QLatin1Char('x')) + QStringLiteral("…");
        QTest::newRow("cancel leaves no line") << bash << PermissionOutcome::runCancelled << "";
        QTest::newRow("end leaves no line") << bash << PermissionOutcome::runEnded << "";
    }

    void activityLines()
    {
        QFETCH(PermissionRequest, req);
        QFETCH(PermissionOutcome, outcome);
        QFETCH(QString, line);
        QCOMPARE(permissionActivityLine(req, kProject, outcome), line);
    }

    void askedLineNamesToolAndSubject()
    {
        QCOMPARE(permissionAskedActivityLine(request("Bash", {{"command", "rm -rf build"}}), kProject),
                 QStringLiteral("Asking on the phone: Bash: rm -rf build"));
    }

    void recognisesTheRootRefusal()
    {
        QVERIFY(isRootSkipPermissionsRefusal(QStringLiteral("--dangerously-skip-permissions cannot be used with "
                                                            "root/sudo privileges for security reasons\n")));
        QVERIFY(
            !isRootSkipPermissionsRefusal(QStringLiteral("error: unknown option '--dangerously-skip-permissions'")));
        QVERIFY(!isRootSkipPermissionsRefusal(QStringLiteral("No conversation found with session ID: x")));
    }

    void onlyFileEditToolsCountAsEdits()
    {
        for (const char *tool : {"Write", "Edit", "MultiEdit", "NotebookEdit"})
            QVERIFY2(isFileEditTool(QString::fromLatin1(tool)), tool);
        for (const char *tool : {"Bash", "WebFetch", "Read", "write", ""})
            QVERIFY2(!isFileEditTool(QString::fromLatin1(tool)), tool);
    }
};

QTEST_APPLESS_MAIN(TestPermissionView)
#include "test_permission_view.moc"
