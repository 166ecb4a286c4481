// The slash commands as the chat sees them: through the fake Bot API server, with the fake
// `claude` behind the runner and real session files in a temporary home.

#include "bot_harness.h"
#include "build_config.h"
#include "support/chat_texts.h"
#include "support/temp_home.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace orva::test;
using namespace std::chrono_literals;

namespace {

// One session line of `size` bytes (with its line end) holding an embedded image.
QByteArray imageLine(qint64 size)
{
    // Opens an image block of a user message whose base64 data is padding of 'A'. The tail closes
    // the data string and the JSON objects, then ends the line.
    const QByteArray head =
        R"({"type":"user","message":{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":")";
    const QByteArray tail = "\"}}]}}\n";
    // The padding is size minus head and tail, so the returned line is exactly size bytes. Size
    // must be at least head plus tail for the count to be non-negative.
    return head + QByteArray(size - head.size() - tail.size(), 'A') + tail;
}

}  // namespace

class TestCommands final : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> _home;
    // One harness serves every slot: init starts it before each test and cleanup stops it
    // afterwards.
    BotHarness _bot;

    QStringList chat() const { return _bot.chat(); }

    // Holds the runner with a text run until the returned release file is touched.
    QString holdRunner()
    {
        const QString release = _bot.claude->scratchPath(QStringLiteral("release-run"));
        // The fake CLI starts a run, then waits until the release file exists, so the runner stays
        // busy until a test touches that file; only then does it give its result.
        _bot.claude->setStream(FakeClaudeScript().init().waitForFile(release).result(QStringLiteral("run done")));
        _bot.send(QStringLiteral("long job"));
        // An empty return means the run did not start within 10 seconds, and callers check for
        // this before using the path.
        if (!QTest::qWaitFor([this] { return _bot.service->claude().isRunning(); }, 10'000))
            return {};
        return release;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The temporary home is created once for the whole test case and lives as long as the test
        // object.
        _home = std::make_unique<TempHome>();
        QVERIFY(_home->isValid());
        // Every test drives the fake CLI executable, so an empty path stops the test case here.
        QVERIFY2(!FakeClaude::builtExecutable().isEmpty(), "ORVA_FAKE_CLAUDE is not set");
    }

    void init()
    {
        // Deleting .claude removes session files left by an earlier test, so /stub starts with no
        // session. This has to happen before the bot starts.
        QDir(_home->filePath(QStringLiteral(".claude"))).removeRecursively();
        QVERIFY(_bot.start());
    }

    void cleanup() { _bot.stop(); }

    // The chat's command menu lists the seventeen commands with their /help descriptions.
    void registersTheCommandMenu()
    {
        // Retries until the menu has been registered, since registration happens after start; 18
        // names are expected.
        QTRY_COMPARE(_bot.api->commands(BotHarness::kToken).size(), 18);
        const QJsonArray commands = _bot.api->commands(BotHarness::kToken);
        QStringList names;
        for (const QJsonValue &command : commands)
            names << command[QStringLiteral("command")].toString();
        QCOMPARE(names,
                 (QStringList{"start", "status", "context", "session", "stub", "queue", "usage", "plan", "model",
                              "permissions", "changes", "diff", "commit", "push", "stash", "file", "cancel", "help"}));
        // Index 4 is stub in the order above.
        QCOMPARE(commands[4][QStringLiteral("description")].toString(),
                 QStringLiteral("Strip large attachments from session"));
    }

    // A refused menu registration is logged and changes nothing else.
    void aRefusedMenuLeavesTheBotRunning()
    {
        const QString token = QStringLiteral("777:OTHER");
        _bot.api->addBot(token);
        // The fault applies only to setMyCommands for the second token, so the harness's own bot
        // registers its menu normally.
        _bot.api->injectFault(QStringLiteral("setMyCommands"), Fault::status(400, QStringLiteral("Bad Request: nope")),
                              token);
        QStringList activity;
        orva::bot::TelegramBotService other(
            {BotHarness::kUser}, token, [&](const QString &line) { activity << line; }, [] {}, _bot.project->path(),
            false);
        QVERIFY(QCoro::waitFor(other.start()));
        // Waits until two setMyCommands calls have been recorded, the refused one among them.
        QTRY_COMPARE(_bot.api->calls(QStringLiteral("setMyCommands")).size(), 2);
        _bot.api->pushText(token, BotHarness::kChat, BotHarness::kUser, QStringLiteral("/help"));
        // A /help answer from the second bot shows it still handles updates after the refusal.
        QTRY_COMPARE(_bot.api->sentTexts(token, BotHarness::kChat).size(), 1);
        QVERIFY(other.isRunning());
        // The activity log holds only the two start lines.
        QCOMPARE(activity, (QStringList{"Starting Telegram bot...", "Telegram bot started"}));
        QCoro::waitFor(other.stop());
    }

    void refusesStrangers_data()
    {
        QTest::addColumn<QString>("command");
        // One row per command, some with an argument, so each handler's refusal path is reached.
        for (const char *command :
             {"/start", "/status", "/cancel", "/context", "/session clear", "/stub", "/queue", "/usage", "/help",
              "/plan x", "/permissions", "/changes", "/diff", "/commit x", "/push", "/stash", "/file a.txt"})
            QTest::newRow(command) << QString::fromLatin1(command);
    }

    // A stranger's command gets the refusal and nothing else: no activity line, no CLI.
    void refusesStrangers()
    {
        QFETCH(QString, command);
        // Activity lines are counted before sending, so any line the stranger causes would show up
        // in the comparison below.
        const int before = int(_bot.activity.size());
        _bot.send(command, BotHarness::kStranger);
        QTRY_COMPARE(chat(), QStringList{orva::test::kNotAuthorizedText});
        // A second message of the stranger: once it is refused, the first was handled whole.
        _bot.send(QStringLiteral("marker"), BotHarness::kStranger);
        QTRY_COMPARE(chat(), (QStringList{orva::test::kNotAuthorizedText, orva::test::kNotAuthorizedText}));
        QCOMPARE(_bot.activity.size(), before);
        QCOMPARE(_bot.claude->invocations().size(), 0);
    }

    // /start: Markdown, no link preview, the help page's address; a nameless sender is "there".
    void startWelcomes()
    {
        _bot.send(QStringLiteral("/start"));
        QTRY_COMPARE(_bot.api->callCount(QStringLiteral("sendMessage")), 1);
        const RecordedCall welcome = _bot.api->lastCall(QStringLiteral("sendMessage"));
        QCOMPARE(welcome.text(QStringLiteral("parse_mode")), QStringLiteral("Markdown"));
        QVERIFY(welcome.object(QStringLiteral("link_preview_options"))[QStringLiteral("is_disabled")].toBool());
        QVERIFY(welcome.text(QStringLiteral("text")).startsWith(QStringLiteral("🚀 *Welcome to Orva Tesk!*\n\n")));
        QVERIFY(welcome.text(QStringLiteral("text"))
                    .contains(QStringLiteral("📖 [Help & Guides](%1)\n").arg(QLatin1String(orva::build::kHelpUrl))));
        QVERIFY(_bot.activityHas(QStringLiteral("Received /start from @tester")));

        FakeBotApi::IncomingMessage nameless;
        nameless.chatId = BotHarness::kChat;
        nameless.from = FakeBotApi::user(BotHarness::kUser, QString(), QString());
        nameless.text = QStringLiteral("/start");
        _bot.api->pushMessage(BotHarness::kToken, nameless);
        // With an empty username the sender is reported as @there.
        QTRY_VERIFY(_bot.activityHas(QStringLiteral("Received /start from @there")));
    }

    // /status and /cancel while a run holds the runner, and after it has ended.
    void statusAndCancelFollowTheRunner()
    {
        const QString project = _bot.project->path();
        _bot.send(QStringLiteral("/status"));
        _bot.send(QStringLiteral("/cancel"));
        // While idle, the status says Ready with no messages waiting and model Default, and
        // /cancel has nothing to stop.
        QTRY_COMPARE(chat(),
                     (QStringList{QStringLiteral("Bot Status: Running\nClaude: Ready\nQueue: 0 waiting\nProject: ")
                                      + project + QStringLiteral("\nModel: Default"),
                                  QStringLiteral("Nothing to cancel.")}));
        // Clears the recorded Bot API calls before the held run.
        _bot.api->clearCalls();

        const QString release = holdRunner();
        QVERIFY(!release.isEmpty());
        _bot.send(QStringLiteral("/status"));
        QTRY_VERIFY(
            chat().contains(QStringLiteral("Bot Status: Running\nClaude: Processing\nQueue: 0 waiting\nProject: ")
                            + project + QStringLiteral("\nModel: Default")));
        _bot.send(QStringLiteral("/cancel"));
        QTRY_VERIFY(chat().contains(QStringLiteral("Cancelled current operation.")));
        // Cancelling ends the held run without its release file being touched; exactly one run has
        // ended.
        QTRY_VERIFY(_bot.runsEnded() == 1);
        QVERIFY(!_bot.service->claude().isRunning());
        QVERIFY(_bot.activityHas(QStringLiteral("Received /cancel command")));
    }

    // /context: input, cache read and cache creation tokens, and their share of the model's
    // window as the CLI reports it (200k when it names none), one decimal.
    void contextReportsTheMeasurement()
    {
        // 12 input + 40000 cache read + 3198 cache creation = 43210 tokens. With a 1000000 window
        // that is 4.321 %, shown as 4.3 of 1M.
        _bot.claude->setJson(FakeClaudeScript::usageAnswer(12, 40000, 3198, 1'000'000));
        _bot.send(QStringLiteral("/context"));
        QTRY_COMPARE(chat(),
                     QStringList{QStringLiteral(
                         "Context: 43210 tokens (4.3% of 1M)\n├ Cache read: 40000\n└ Cache create: 3198")});
        QVERIFY(_bot.activityHas(QStringLiteral("Measuring context size...")));
        QTRY_VERIFY(_bot.activityHas(QStringLiteral("Context size: 43210 tokens")));
        const QStringList args = _bot.claude->invocations().value(0).arguments;
        // The measurement passes -c, print mode and JSON output, with a short prompt after --.
        QCOMPARE(args, (QStringList{"-c", "-p", "--output-format", "json", "--", "reply with just: ok"}));

        // With no named window the share falls back to 200000: 43210 / 200000 = 21.6 %.
        _bot.claude->setJson(FakeClaudeScript::usageAnswer(12, 40000, 3198));
        _bot.send(QStringLiteral("/context"));
        QTRY_COMPARE(chat().size(), 2);
        QCOMPARE(chat().last(),
                 QStringLiteral("Context: 43210 tokens (21.6% of 200k)\n├ Cache read: 40000\n└ Cache create: 3198"));
        // The chat shows the typing action while the measurement runs.
        QCOMPARE(_bot.api->lastCall(QStringLiteral("sendChatAction")).text(QStringLiteral("action")),
                 QStringLiteral("typing"));
        QVERIFY(_bot.claude->invocations().value(0).arguments.contains(QStringLiteral("json")));
    }

    // While a measurement runs it holds the runner: a second /context is refused, a text waits
    // and runs once the measurement has ended.
    void contextHoldsTheRunnerAndReportsFailure()
    {
        const QString release = _bot.claude->scratchPath(QStringLiteral("release-measure"));
        // The measurement blocks on its release file and then exits with code 1, which the bot
        // reports as a failed measurement.
        _bot.claude->setJson(FakeClaudeScript().waitForFile(release).exitCode(1));
        _bot.claude->setForPrompt(QStringLiteral("a text meanwhile"), orva::test::answering(QStringLiteral("later")));
        _bot.send(QStringLiteral("/context"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        _bot.send(QStringLiteral("a text meanwhile"));
        const QString queued = QStringLiteral("⏳ Queued — runs after the current one (1 ahead).");
        // The text is queued behind the measurement, with one run ahead of it.
        QTRY_COMPARE(chat(), QStringList{queued});
        _bot.send(QStringLiteral("/context"));
        // A second /context is not queued: it gets the busy reply and starts no CLI run.
        QTRY_COMPARE(chat(), (QStringList{queued, orva::test::kBusyText}));
        _bot.claude->touch(release);
        // After release, the failure is reported first, and only then does the queued text run and
        // answer.
        QTRY_COMPARE(
            chat(),
            (QStringList{queued, orva::test::kBusyText, QStringLiteral("Failed to measure context size."), "later"}));
        // Two invocations: the measurement and the queued text. The refused /context never reached
        // the CLI.
        QCOMPARE(_bot.claude->invocations().size(), 2);
    }

    void sessionCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("activity");
        const QString cleared = QStringLiteral("Session cleared. Next message will use most recent session.");
        const QString none = QStringLiteral("No session selected. Using most recent session (auto).");
        // The activity line names chat 4242, the harness chat.
        QTest::newRow("clear") << "/session clear" << cleared << "Session cleared for chat 4242";
        QTest::newRow("two spaces") << "/session  clear" << cleared << "Session cleared for chat 4242";
        QTest::newRow("addressed to the bot")
            << "/session@orva_test_bot clear" << cleared << "Session cleared for chat 4242";
        // Only lowercase clear resets the session. CLEAR shows the status, just as no argument
        // does, and adds no activity line.
        QTest::newRow("capitals only show") << "/session CLEAR" << none << "";
        QTest::newRow("no argument") << "/session" << none << "";
    }

    // /session's argument; selecting a session is the picker's job (test_session_picker).
    void sessionCommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, answer);
        QFETCH(QString, activity);
        _bot.send(command);
        QTRY_COMPARE(chat(), QStringList{answer});
        // Skips the first two activity entries and expects only the cleared line, if any, after
        // them.
        QCOMPARE(_bot.activity.mid(2), activity.isEmpty() ? QStringList{} : QStringList{activity});
    }

    // /stub of a 3 MiB session with an embedded image: the figures, the new file and its backup.
    void stubShrinksTheNewestSession()
    {
        const QString folder = _bot.sessionFolder();
        const QString id = QStringLiteral("0123abcd-0000-4000-8000-00000000cafe");
        const QString path = folder + QLatin1Char('/') + id + QStringLiteral(".jsonl");
        const QByteArray prompt = R"({"type":"user","message":{"role":"user","content":"Look at this"}})"
                                  "\n";
        // The prompt line plus an image line padded to the remainder makes the file exactly 3 MiB,
        // which the next line checks.
        QVERIFY(writeFile(path, prompt + imageLine(3 * 1048576 - prompt.size())));
        QCOMPARE(QFileInfo(path).size(), 3 * 1048576);

        _bot.send(QStringLiteral("/stub"));
        QTRY_COMPARE(chat().size(), 2);
        const qint64 after = QFileInfo(path).size();
        // With the image data replaced, the file shrinks below 4096 bytes, which megabytes renders
        // as 0.0, so the saving reads 3.0 MB.
        QVERIFY(after < 4096);
        QCOMPARE(chat(),
                 (QStringList{QStringLiteral("Stubbing attachments from current session..."),
                              QStringLiteral("Done.\nSession: 0123abcd...\nStubbed 1 attachment(s)\n"
                                             "3.0 MB to 0.0 MB (saved 3.0 MB)\nBackup saved as .jsonl.bak")}));
        // The backup keeps the full original 3 MiB.
        QCOMPARE(QFileInfo(path + QStringLiteral(".bak")).size(), 3 * 1048576);
        QVERIFY(readFile(path).contains("[image attachment removed to save space]"));
        QVERIFY(_bot.activityHas(QStringLiteral("Received /stub command")));
    }

    // /stub without a session, while busy, and when the backup cannot be written.
    void stubReportsWhatStopsIt()
    {
        _bot.send(QStringLiteral("/stub"));
        QTRY_COMPARE(chat(),
                     (QStringList{QStringLiteral("Stubbing attachments from current session..."),
                                  QStringLiteral("No session file found to stub.")}));

        const QString path = _bot.sessionFolder() + QStringLiteral("/feedface.jsonl");
        QVERIFY(writeFile(path, R"({"type":"user","message":{"role":"user","content":"hi"}})"));
        // A folder where the backup belongs: it cannot be replaced.
        QVERIFY(writeFile(path + QStringLiteral(".bak/keep"), "x"));
        _bot.send(QStringLiteral("/stub"));
        QTRY_COMPARE(chat().size(), 4);
        // The error names the backup path: the session file plus .bak.
        const QString error = QStringLiteral("Exception: Cannot replace the backup %1.bak").arg(path);
        QCOMPARE(chat().last(), QStringLiteral("Failed to stub session: ") + error);
        QVERIFY(_bot.activityHas(QStringLiteral("Stub error: ") + error));

        const QString release = holdRunner();
        QVERIFY(!release.isEmpty());
        _bot.send(QStringLiteral("/stub"));
        // A /stub while a run holds the runner is refused with a wait message.
        QTRY_VERIFY(
            chat().contains(QStringLiteral("Claude is currently running. Wait for it to finish before stubbing.")));
        // Releasing the held run and waiting for it to end leaves the runner idle before cleanup
        // stops the bot.
        _bot.claude->touch(release);
        QTRY_COMPARE(_bot.runsEnded(), 1);
    }

    // Commands are answered while the forced-update gate is on; texts are not run.
    void commandsPassTheUpdateGate()
    {
        // From here on, commands are still answered, but a plain text only gets the update notice.
        _bot.service->setUpdateRequired();
        _bot.send(QStringLiteral("/help"));
        QTRY_COMPARE(chat().size(), 1);
        QVERIFY(chat().first().startsWith(QStringLiteral("Commands:\n/start - Welcome message\n")));
        QVERIFY(chat().first().endsWith(
            QStringLiteral("/cancel all - Also clear waiting messages\n/help - Show this help")));
        _bot.send(QStringLiteral("run something"));
        QTRY_COMPARE(chat().size(), 2);
        QVERIFY(chat().last().startsWith(QStringLiteral("🔄 *Update Required*")));
        // The gated text never reached the CLI.
        QCOMPARE(_bot.claude->invocations().size(), 0);
    }
};

// Runs the slots under a non-GUI Qt application, which the event-driven harness needs.
QTEST_GUILESS_MAIN(TestCommands)
#include "test_commands.moc"
