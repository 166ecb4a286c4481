// Prompts that arrive while another runs wait their turn, survive a restart in the journal, and
// are marked on the user's message; messages the bot cannot take get a word, strangers in a
// group get none.

#include "bot/prompt_queue.h"
#include "bot/usage_tally.h"
#include "bot_harness.h"
#include "support/chat_texts.h"
#include "support/temp_home.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QTest>

using namespace orva::bot;
using orva::test::BotHarness;
using orva::test::FakeBotApi;
using orva::test::FakeClaude;
using orva::test::FakeClaudeScript;

namespace {

// The one notice of `count` prompts queued behind the same run.
QString queuedTogether(int count)
{
    return QStringLiteral("⏳ Queued — %1 messages, run after the current one (1 ahead).").arg(count);
}

const QString kUnsupported =
    QStringLiteral("I can work with text, photos, documents and audio — add a caption to send this one.");

}  // namespace

// Each test drives the bot end to end through BotHarness: a fake Telegram API takes the user's
// messages and records the bot's calls, and a fake Claude answers per prompt. init() starts a
// fresh bot before every test and cleanup() stops it, so the only state carried between tests is
// the temporary home made once in initTestCase.
class TestPromptQueue final : public QObject
{
    Q_OBJECT

    std::unique_ptr<orva::test::TempHome> _home;
    // The harness owns the fake API, the fake Claude, the project folder and the running service.
    // Tests that simulate a restart replace its members between stop() and start().
    BotHarness _bot;

    // The chat as the fake API records it. The tests compare it whole, so any extra notice the bot
    // posts fails them.
    QStringList chat() const { return _bot.chat(); }
    // Pushes a text from the owner into the owner's chat and returns the message_id the fake
    // assigned. Tests keep that id to match replies and reactions to the message.
    qint64 send(const QString &text)
    {
        return _bot.api->pushText(BotHarness::kToken, BotHarness::kChat, BotHarness::kUser, text)
            .value(QStringLiteral("message_id"))
            .toInteger();
    }
    // A run of `prompt` that waits for the release file, then answers "answer {prompt}".
    QString holdRun(const QString &prompt)
    {
        // The release file is named after the prompt, so each held run waits on a file of its own
        // and can be let go separately.
        const QString go = _bot.claude->scratchPath(QStringLiteral("go-") + prompt);
        _bot.claude->setForPrompt(prompt,
                                  FakeClaudeScript()
                                      .init()
                                      .waitForFile(go)
                                      .text(QStringLiteral("answer ") + prompt)
                                      .result(QStringLiteral("answer ") + prompt));
        // The run stays blocked in waitForFile until the caller touches this path, which is how a
        // test keeps a run busy while it queues more prompts.
        return go;
    }
    void answers(const QString &prompt)
    {
        // The run answers at once, so prompts queued behind a held run finish without further
        // steps.
        _bot.claude->setForPrompt(prompt, orva::test::answering(QStringLiteral("answer ") + prompt));
    }
    QStringList prompts() const
    {
        QStringList list;
        // One entry per invocation, in start order, so comparing this list proves which prompts
        // ran, in what order, and that dropped ones never reached Claude.
        for (int i = 0; i < _bot.claude->invocations().size(); ++i)
            list << _bot.promptOfRun(i);
        return list;
    }
    // The path comes from the bot token and the project folder, so a test that swaps the project
    // folder also gets a fresh journal path.
    QString journal() const { return PromptQueue::journalPathFor(BotHarness::kToken, _bot.project->path()); }
    // The reactions set on one message, in order.
    QStringList reactionsOn(qint64 messageId) const
    {
        QStringList emoji;
        // Only setMessageReaction calls whose message_id matches are kept. Each call's reaction
        // array adds its emoji in order, so a sequence of 👀 then 👍 shows up as two entries.
        for (const orva::test::RecordedCall &call : _bot.api->calls(QStringLiteral("setMessageReaction"))) {
            if (call.integer(QStringLiteral("message_id")) != messageId)
                continue;
            for (const QJsonValue &reaction : call.array(QStringLiteral("reaction")))
                emoji << reaction.toObject().value(QStringLiteral("emoji")).toString();
        }
        return emoji;
    }

private slots:
    void initTestCase()
    {
        // Made once for the whole test case and kept until the object is destroyed.
        _home = std::make_unique<orva::test::TempHome>();
        QVERIFY(_home->isValid());
        // Without the built fake executable no run could start, so the whole case stops here
        // rather than timing out in every test.
        QVERIFY2(!FakeClaude::builtExecutable().isEmpty(), "ORVA_FAKE_CLAUDE is not set");
    }

    // Each test begins with a running bot and an empty chat, and a failed start fails the test at
    // once.
    void init() { QVERIFY(_bot.start()); }
    void cleanup() { _bot.stop(); }

    // Three prompts sent during a run get one "Queued" notice, a reply to the first edited with the
    // count, then run one after the other in the order they came, each answered; the journal is
    // gone after.
    void queuedPromptsRunInArrivalOrder()
    {
        // Only "first" is held. The three later prompts answer at once, so after the release they
        // run back to back.
        const QString go = holdRun(QStringLiteral("first"));
        for (const char *prompt : {"second", "third", "fourth"})
            answers(QString::fromLatin1(prompt));
        send(QStringLiteral("first"));
        // The run has started, so the three prompts sent next must queue rather than start runs of
        // their own.
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        // The journal exists as soon as a prompt is accepted, before anything has had to wait.
        QVERIFY(QFile::exists(journal()));
        // The mask 0x0077 covers Qt's group and other permission bits. All of them must be clear,
        // so only the owner can read or write the journal.
        QCOMPARE(QFile::permissions(journal()) & 0x0077, QFileDevice::Permissions());
        const qint64 second = send(QStringLiteral("second"));
        send(QStringLiteral("third"));
        send(QStringLiteral("fourth"));
        // Three prompts produce a single notice whose count ends at 3, not three separate notices.
        QTRY_COMPARE(chat(), (QStringList{QStringLiteral("Thinking..."), queuedTogether(3)}));
        const QJsonObject reply = _bot.sentMessageStartingWith(queuedTogether(3));
        // sendMessage call 0 is "Thinking..." and call 1 is the queue notice. Its reply target is
        // "second", the first prompt that had to wait.
        QCOMPARE(_bot.api->calls(QStringLiteral("sendMessage"))
                     .at(1)
                     .object(QStringLiteral("reply_parameters"))
                     .value(QStringLiteral("message_id"))
                     .toInteger(),
                 second);
        QVERIFY(!reply.isEmpty());

        // Releasing the held run lets the queue drain. Each waiting prompt starts only after the
        // one before it has answered.
        _bot.claude->touch(go);
        // "Thinking..." no longer appears in the chat, while the notice stays and is followed by
        // the four answers in arrival order.
        QTRY_COMPARE(chat(),
                     (QStringList{queuedTogether(3), QStringLiteral("answer first"), QStringLiteral("answer second"),
                                  QStringLiteral("answer third"), QStringLiteral("answer fourth")}));
        QCOMPARE(prompts(), (QStringList{"first", "second", "third", "fourth"}));
        // A queued prompt must not trip the refusal meant for a prompt sent while a run is busy.
        QVERIFY(!chat().join(QLatin1Char('\n')).contains(QStringLiteral("already running")));
        // QTRY is used because the journal is removed once the queue is empty, which may happen
        // after the last answer is recorded.
        QTRY_VERIFY(!QFile::exists(journal()));
    }

    // /cancel ends the run only and says how many wait; the next one then runs. "/cancel all"
    // also clears the waiting ones: they never run.
    void cancelEndsTheRunAndCancelAllClears()
    {
        holdRun(QStringLiteral("first"));
        // "second" is held as well, so after the first /cancel it is still running when /status
        // and "/cancel all" arrive.
        holdRun(QStringLiteral("second"));
        answers(QStringLiteral("third"));
        answers(QStringLiteral("marker"));
        send(QStringLiteral("first"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        send(QStringLiteral("second"));
        send(QStringLiteral("third"));
        QTRY_VERIFY(chat().contains(queuedTogether(2)));

        // Plain /cancel stops only "first". The reply counts the two prompts still waiting and
        // points to both ways of handling them.
        send(QStringLiteral("/cancel"));
        QTRY_VERIFY(chat().contains(QStringLiteral(
            "Cancelled current operation.\n2 message(s) still waiting: /queue shows them, \"/cancel all\" clears "
            "them.")));
        // "second" starts on its own after the cancel, without a new message from the user.
        QTRY_COMPARE(_bot.claude->invocations().size(), 2);
        QTRY_VERIFY(_bot.service->claude().isRunning());

        send(QStringLiteral("/status"));
        // "Queue: 1 waiting" counts only "third", since "second" has left the queue and is
        // running.
        QTRY_VERIFY(chat().contains(QStringLiteral("Bot Status: Running\nClaude: Processing\nQueue: 1 waiting\n"
                                                   "Project: %1\nModel: Default")
                                        .arg(_bot.project->path())));
        // This cancels the held "second" and clears "third", which is why the message reports 1
        // cleared.
        send(QStringLiteral("/cancel all"));
        QTRY_VERIFY(chat().contains(QStringLiteral("Cancelled current operation and cleared 1 waiting message(s).")));
        QTRY_VERIFY(!_bot.service->claude().isRunning());
        // "marker" runs because the bot is idle again, which proves nothing else is waiting ahead
        // of it.
        send(QStringLiteral("marker"));
        QTRY_VERIFY(chat().contains(QStringLiteral("answer marker")));
        // "third" is missing from the runs: clearing it removed it for good.
        QCOMPARE(prompts(), (QStringList{"first", "second", "marker"}));
    }

    // /queue lists what waits with a button per prompt; a prompt dropped there never runs, and
    // "Clear all" empties the list.
    void aPromptDroppedFromTheListNeverRuns()
    {
        const QString go = holdRun(QStringLiteral("first"));
        // A multi-line prompt checks that the listing shows only its first line while the run
        // still gets every line.
        answers(QStringLiteral("second\nmore lines"));
        answers(QStringLiteral("third"));
        send(QStringLiteral("first"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        send(QStringLiteral("second\nmore lines"));
        send(QStringLiteral("third"));
        QTRY_VERIFY(chat().contains(queuedTogether(2)));
        send(QStringLiteral("/queue"));
        QTRY_VERIFY(!_bot.sentMessageStartingWith(QStringLiteral("Waiting (2):")).isEmpty());
        const QJsonObject listing = _bot.sentMessageStartingWith(QStringLiteral("Waiting (2):"));
        // Numbering starts at 1 in arrival order. "0m ago" holds because both prompts were
        // accepted moments earlier.
        QCOMPARE(listing.value(QStringLiteral("text")).toString(),
                 QStringLiteral("Waiting (2):\n1. second — 0m ago\n2. third — 0m ago"));
        const QJsonArray rows =
            listing.value(QStringLiteral("reply_markup")).toObject().value(QStringLiteral("inline_keyboard")).toArray();
        QCOMPARE(rows.size(), 2);
        // Row 0's second button drops item 2, "third", and row 1 holds "Clear all". Each button
        // carries its own callback_data.
        QCOMPARE(rows.at(0).toArray().at(1).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("❌ 2"));
        QCOMPARE(rows.at(1).toArray().at(0).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("Clear all"));
        const QString dropThird =
            rows.at(0).toArray().at(1).toObject().value(QStringLiteral("callback_data")).toString();

        // The click is sent as a callback query on the listing message, as Telegram would send it
        // when the user presses the button.
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, listing, dropThird);
        // A listing that now counts 1 confirms that "third" has left the queue before the held run
        // is released.
        QTRY_VERIFY(!_bot.sentMessageStartingWith(QStringLiteral("Waiting (1):")).isEmpty());
        _bot.claude->touch(go);
        QTRY_VERIFY(chat().contains(QStringLiteral("answer second\nmore lines")));
        QTRY_VERIFY(!_bot.service->claude().isRunning());
        send(QStringLiteral("/queue"));
        // Once "second" has run, nothing is left, so /queue reports an empty list instead of
        // sending an empty keyboard.
        QTRY_VERIFY(chat().contains(QStringLiteral("Nothing is waiting.")));
        QCOMPARE(prompts(), (QStringList{"first", "second\nmore lines"}));
    }

    // Twenty prompts wait at most; the next is refused and never runs.
    void theTwentyFirstWaitingPromptIsRefused()
    {
        holdRun(QStringLiteral("first"));
        send(QStringLiteral("first"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        // 21 sends against a limit of 20, so exactly the last one, p21, must be refused.
        for (int i = 1; i <= 21; ++i)
            send(QStringLiteral("p%1").arg(i));
        const QString full = QStringLiteral("⛔ Not queued: 20 messages are already waiting. Send /queue to see them, "
                                            "or \"/cancel all\" to clear them.");
        QTRY_VERIFY(chat().contains(full));
        // The single notice has been edited up to 20. The refused prompt neither bumps its count
        // nor starts a notice of its own.
        QTRY_VERIFY(chat().contains(queuedTogether(20)));
        QCOMPARE(chat().filter(QStringLiteral("⏳ Queued")).size(), 1);
        send(QStringLiteral("/cancel all"));
        // The count of 20 shows p21 was never added. Once the queue is cleared, nothing is left to
        // keep the journal.
        QTRY_VERIFY(chat().contains(QStringLiteral("Cancelled current operation and cleared 20 waiting message(s).")));
        QTRY_VERIFY(!QFile::exists(journal()));
    }

    // 👀 on acceptance, then 👍 for an answer or 👎 for an error; commands get none. A reaction
    // Telegram refuses changes nothing else.
    void receiptsOnTheUsersMessages()
    {
        answers(QStringLiteral("good"));
        // "bad" writes to stderr and exits with code 2. The bot reports that as "Error: it broke"
        // and marks the message with 👎.
        _bot.claude->setForPrompt(QStringLiteral("bad"),
                                  FakeClaudeScript().init().stderrText(QStringLiteral("it broke")).exitCode(2));
        const qint64 good = send(QStringLiteral("good"));
        QTRY_VERIFY(chat().contains(QStringLiteral("answer good")));
        const qint64 bad = send(QStringLiteral("bad"));
        QTRY_VERIFY(chat().contains(QStringLiteral("Error: it broke")));
        // A command is handled without a run, so no 👀 or verdict reaction should ever be set on
        // it.
        const qint64 status = send(QStringLiteral("/status"));
        QTRY_COMPARE(reactionsOn(good), (QStringList{"👀", "👍"}));
        QTRY_COMPARE(reactionsOn(bad), (QStringList{"👀", "👎"}));
        QTRY_VERIFY(!chat().filter(QStringLiteral("Bot Status")).isEmpty());
        QCOMPARE(reactionsOn(status), QStringList());

        // The fake refuses what Telegram refuses: ✅ is not a standard reaction.
        const auto refused =
            QCoro::waitFor(_bot.service->bot()->setMessageReaction(BotHarness::kChat, good, QStringLiteral("✅")));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().remote.description, QStringLiteral("Bad Request: REACTION_INVALID"));

        // From here every setMessageReaction fails with a 400. The next prompt must still run and
        // answer, so a reaction error does not abort a run.
        _bot.api->injectFault(QStringLiteral("setMessageReaction"),
                              orva::test::Fault::status(400, QStringLiteral("Bad Request: REACTION_INVALID"), -1));
        answers(QStringLiteral("again"));
        send(QStringLiteral("again"));
        QTRY_VERIFY(chat().contains(QStringLiteral("answer again")));
    }

    // Prompts left in the journal by a process that died: the one that was running is reported,
    // not run; one older than an hour is reported; the young one is announced and run.
    void leftOverPromptsAtStart()
    {
        // The bot is stopped first so the journal can be written by hand before the next start
        // reads it.
        _bot.stop();
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-02T10:00:00"), Qt::ISODate);
        // With the start time pinned to now, the entries are 120 s, 7200 s and 600 s old. Only the
        // 7200 s entry is over the hour.
        _bot.startWallTime = now;
        // A new project folder gives a new journal path, so no file from an earlier test is mixed
        // in.
        _bot.project = std::make_unique<QTemporaryDir>();
        {
            // The queue is scoped so it is gone before the bot starts and reads the same file.
            PromptQueue left(journal());
            RunPipeline::RunRequest running, old, young;
            running.chatId = old.chatId = young.chatId = BotHarness::kChat;
            running.prompt = QStringLiteral("was running\nsecond line");
            old.prompt = QStringLiteral("too old");
            young.prompt = QStringLiteral("young");
            left.accept(running, now.addSecs(-120));
            // markRunning is given the queueId of the request just accepted, which makes this
            // entry the one that was running when the process died.
            left.markRunning(running.queueId);
            left.accept(old, now.addSecs(-2 * 3600));
            left.accept(young, now.addSecs(-600));
        }
        QVERIFY(QFile::exists(journal()));
        // A fresh fake Claude starts its invocation count at zero, so prompts() lists only runs
        // made after the restart.
        _bot.claude = std::make_unique<FakeClaude>();
        _bot.claude->setForPrompt(QStringLiteral("young"), orva::test::answering(QStringLiteral("answer young")));
        QVERIFY(_bot.start());
        // The reports follow journal order. The interrupted prompt is quoted by its first line
        // only, and "young" is announced before it runs.
        QTRY_COMPARE(chat(),
                     (QStringList{
                         QStringLiteral("⚠️ The run of “was running” was interrupted by a restart; send it "
                                        "again to retry."),
                         QStringLiteral("⚠️ Not run, older than an hour: “too old”"),
                         QStringLiteral("▶️ Running your message from before the restart: “young”"),
                         QStringLiteral("answer young"),
                     }));
        QCOMPARE(prompts(), QStringList{"young"});
        // After the left-over entries are handled and "young" has finished, the journal is
        // deleted.
        QTRY_VERIFY(!QFile::exists(journal()));
    }

    // A journal that cannot be read is no reason not to start.
    void aDamagedJournalIsIgnored()
    {
        _bot.stop();
        _bot.project = std::make_unique<QTemporaryDir>();
        QFile file(journal());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The JSON is cut off before its closing brackets, and its entries have a string id, a
        // bare number and a zero chat.
        file.write("{\"entries\":[{\"id\":\"x\"}, 17, {\"id\":3,\"chat\":0,\"prompt\":\"p\"}");
        file.close();
        QVERIFY(_bot.start());
        answers(QStringLiteral("marker"));
        send(QStringLiteral("marker"));
        // The chat holds only the marker's answer: nothing from the damaged file is reported or
        // run, and the bot otherwise works as usual.
        QTRY_COMPARE(chat(), QStringList{QStringLiteral("answer marker")});
    }

    // The journal keeps the whole run: a prompt read back after a restart is the run that was
    // accepted, in everything that shapes it; an entry of an older journal gets the bot's mode.
    void theJournalKeepsTheWholeRun()
    {
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-02T10:00:00"), Qt::ISODate);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("queue.json"));
        RunPipeline::RunRequest plan;
        plan.chatId = -1001;
        plan.threadId = 5;
        plan.senderId = 77;
        plan.messageId = 900;
        plan.prompt = QStringLiteral("add storage\n\n[Replying to: the schema]");
        plan.mode = RunPipeline::RunRequest::Mode::resume;
        plan.sessionId = QStringLiteral("aaaaaaaa-1111-4000-8000-000000000001");
        plan.permission = orva::bot::PermissionMode::plan;
        plan.model = QStringLiteral("opus");
        {
            PromptQueue written(path);
            // The queue goes out of scope before a second queue reads the same path back.
            written.accept(plan, now.addSecs(-60));
        }
        PromptQueue read(path);
        // The entry is 60 s old, well under the hour, so it lands in toRun. The folder and
        // permission passed here are what takeLeftOver may apply to the entry.
        const PromptQueue::LeftOver left =
            read.takeLeftOver(now, QStringLiteral("/work/shop"), orva::bot::PermissionMode::skip);
        QCOMPARE(left.toRun.size(), 1);
        RunPipeline::RunRequest back = left.toRun.first().request;
        // The read-back request carries the folder given to takeLeftOver, so the plan gets the
        // same folder before the two are compared.
        plan.project = QStringLiteral("/work/shop");
        QVERIFY(back.sameRunAs(plan));
        QCOMPARE(back.prompt, plan.prompt);
        QCOMPARE(back.messageId, plan.messageId);
        // plan survives even though skip was passed in, because an entry that stored its own
        // permission keeps it.
        QVERIFY(back.permission == orva::bot::PermissionMode::plan);

        QFile older(path);
        QVERIFY(older.open(QIODevice::WriteOnly));
        // A version 1 entry with no permission field, standing for an older journal.
        older.write(QByteArrayLiteral("{\"version\":1,\"entries\":[{\"id\":3,\"chat\":42,\"prompt\":\"p\","
                                      "\"mode\":\"continue\",\"accepted\":")
                    + QByteArray::number(now.addSecs(-60).toMSecsSinceEpoch()) + "}]}");
        older.close();
        PromptQueue fromOlder(path);
        const PromptQueue::LeftOver olderLeft =
            fromOlder.takeLeftOver(now, QStringLiteral("/work/shop"), orva::bot::PermissionMode::skip);
        QCOMPARE(olderLeft.toRun.size(), 1);
        // An entry without a stored permission takes the mode passed to takeLeftOver, here skip.
        QVERIFY(olderLeft.toRun.first().request.permission == orva::bot::PermissionMode::skip);
    }

    // Two projects on one folder, each with its own bot, keep journals of their own; the journal
    // an older version named by the folder is taken over by one of them only.
    void twoProjectsOnOneFolderKeepTheirOwnJournals()
    {
        const QString folder = _bot.project->path();
        const QString first = PromptQueue::journalPathFor(QStringLiteral("111:secret-a"), folder);
        const QString second = PromptQueue::journalPathFor(QStringLiteral("222:secret-b"), folder);
        // Two bots on one folder must not share a journal, so the path depends on the token.
        QVERIFY(first != second);
        QVERIFY(!first.contains(QStringLiteral("secret")));
        // A token that differs only after the colon maps to the same path, and that part never
        // appears in the path.
        QCOMPARE(PromptQueue::journalPathFor(QStringLiteral("111:other-secret"), folder), first);
        const QString older = PromptQueue::folderJournalPathFor(folder);
        {
            QFile file(older);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
        }
        // The first takeover moves the folder-named file to the first bot's path. The second finds
        // nothing left to take, so the second bot gets no file.
        orva::bot::takeOverFolderFile(older, first);
        orva::bot::takeOverFolderFile(older, second);
        QVERIFY(QFile::exists(first));
        QVERIFY(!QFile::exists(second));
        QVERIFY(!QFile::exists(older));
        // The folder is shared by the harness's project, so the file is removed here rather than
        // left behind.
        QFile::remove(first);
    }

    // What the bot cannot take, from its owner, gets a short answer; service messages none.
    void unsupportedMessagesGetAWord_data()
    {
        // Each row is a message kind with no text, merged into the message through extra.
        QTest::addColumn<QJsonObject>("content");
        QTest::newRow("sticker") << QJsonObject{{"sticker", QJsonObject{{"file_id", "s1"}, {"emoji", "🙂"}}}};
        QTest::newRow("location") << QJsonObject{{"location", QJsonObject{{"latitude", 52.5}, {"longitude", 13.4}}}};
        QTest::newRow("voice note") << QJsonObject{{"voice", QJsonObject{{"file_id", "v1"}, {"duration", 3}}}};
        QTest::newRow("video note") << QJsonObject{{"video_note", QJsonObject{{"file_id", "n1"}}}};
    }

    void unsupportedMessagesGetAWord()
    {
        QFETCH(QJsonObject, content);
        FakeBotApi::IncomingMessage message;
        message.chatId = BotHarness::kChat;
        message.extra = content;
        _bot.api->pushMessage(BotHarness::kToken, message);
        // Exactly one reply per unsupported message, and it is the same for every kind.
        QTRY_COMPARE(chat(), QStringList{kUnsupported});
        FakeBotApi::IncomingMessage pinned;
        pinned.chatId = BotHarness::kChat;
        // A pinned_message is a service message. Because the chat is compared whole below, any
        // reply to it would fail the test.
        pinned.extra = QJsonObject{{"pinned_message", QJsonObject{{"message_id", 1}, {"date", 1}}}};
        _bot.api->pushMessage(BotHarness::kToken, pinned);
        answers(QStringLiteral("marker"));
        send(QStringLiteral("marker"));
        // The marker's answer follows the single notice, so the pinned message drew no reply and
        // neither message started a run.
        QTRY_COMPARE(chat(), (QStringList{kUnsupported, QStringLiteral("answer marker")}));
        QCOMPARE(_bot.claude->invocations().size(), 1);
    }

    // In a group, members other than the owner get no answer at all, commands included; a
    // stranger in a private chat still hears that the bot is not theirs.
    void strangersInAGroupGetNoAnswer()
    {
        constexpr qint64 kGroup = -100123;
        const QJsonObject group{{"id", kGroup}, {"type", "supergroup"}, {"title", "Team"}};
        // A plain text, a command and a service message with no text cover every kind of message a
        // group member could send.
        for (const QString &text : {QStringLiteral("hello all"), QStringLiteral("/status"), QString()}) {
            FakeBotApi::IncomingMessage message;
            message.chatId = kGroup;
            message.from = FakeBotApi::user(BotHarness::kStranger, QStringLiteral("Eve"), QStringLiteral("eve"));
            message.text = text;
            message.extra = QJsonObject{{"chat", group}};
            if (text.isEmpty())
                message.extra.insert("pinned_message", QJsonObject{{"message_id", 1}, {"date", 1}});
            _bot.api->pushMessage(BotHarness::kToken, message);
        }
        // Chat id equals the stranger's user id, which makes this a private chat with the
        // stranger.
        _bot.api->pushText(BotHarness::kToken, BotHarness::kStranger, BotHarness::kStranger, QStringLiteral("me too"));
        answers(QStringLiteral("marker"));
        send(QStringLiteral("marker"));
        // The owner's marker is sent after the stranger's messages and is waited for here before
        // the stranger and group chats are checked.
        QTRY_COMPARE(chat(), QStringList{QStringLiteral("answer marker")});
        QTRY_COMPARE(_bot.api->sentTexts(BotHarness::kToken, BotHarness::kStranger),
                     QStringList{orva::test::kNotAuthorizedText});
        // The group gets nothing at all, not even the not-authorized reply the private chat gets.
        QCOMPARE(_bot.api->sentTexts(BotHarness::kToken, kGroup), QStringList());
    }
};

// QTEST_GUILESS_MAIN runs the tests on a QCoreApplication, and the moc include below is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPromptQueue)
#include "test_prompt_queue.moc"
