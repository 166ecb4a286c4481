// Telegram's flood control met by the bot: a burst paced so that nothing is refused, a refused
// answer sent once after its wait, status edits merged while the chat waits. The fake Bot API
// plays Telegram's limits on the bot's manual clock, which the test walks.

#include "bot/reply_texts.h"
#include "bot/unsent_messages.h"
#include "bot_harness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace orva::test;
using namespace std::chrono_literals;

namespace {

// The calls of `method` whose text is `text`, in the order they arrived.
QList<RecordedCall> callsWithText(const FakeBotApi &api, const QString &method, const QString &text)
{
    QList<RecordedCall> found;
    for (const RecordedCall &call : api.calls(method)) {
        if (call.text(QStringLiteral("text")) == text)
            found.append(call);
    }
    return found;
}

}  // namespace

class TestFloodControl final : public QObject
{
    Q_OBJECT

    BotHarness _bot;

    // Walks the bot's clock in steps until `done` holds, letting the bot's calls and the fake CLI
    // work between the steps. How far each step gets in real time does not matter: the limits and
    // the outbox count on the same clock.
    bool walkUntil(const std::function<bool()> &done, std::chrono::milliseconds step = 500ms, int steps = 3000)
    {
        for (int i = 0; i < steps; ++i) {
            if (QTest::qWaitFor(done, 20))
                return true;
            _bot.clock->advance(step);
        }
        return done();
    }

    bool startLimited(bool extendWaitOnCall = true)
    {
        TelegramLimits limits;
        limits.extendWaitOnCall = extendWaitOnCall;
        _bot.telegramLimits = limits;
        return _bot.start();
    }

private Q_SLOTS:
    void cleanup() { _bot.stop(); }

    // 21 messages in a second while a run goes, under limits that lengthen a wait when called
    // during it: every message gets its outcome and Telegram never has to refuse a call.
    void burstWhileRunningEndsWithEveryAnswerDelivered()
    {
        QVERIFY(startLimited());
        const QString released = _bot.claude->scratchPath(QStringLiteral("go"));
        _bot.claude->setForPrompt(QStringLiteral("first"),
                                  FakeClaudeScript()
                                      .init()
                                      .waitForFile(released)
                                      .text(QStringLiteral("first done"))
                                      .result(QStringLiteral("first done")));
        constexpr int kBurst = 21;
        for (int i = 1; i <= kBurst; ++i)
            _bot.claude->setForPrompt(QStringLiteral("burst %1").arg(i), answering(QStringLiteral("answer %1").arg(i)));

        _bot.send(QStringLiteral("first"));
        QVERIFY(walkUntil([this] { return _bot.claude->invocations().size() == 1; }));
        for (int i = 1; i <= kBurst; ++i)
            _bot.send(QStringLiteral("burst %1").arg(i));
        QVERIFY(_bot.allTaken());
        _bot.claude->touch(released);

        // The queue holds 20: the 21st is told the queue is full, the others are answered.
        const auto everyOutcome = [this] {
            const QStringList chat = _bot.chat();
            if (!chat.contains(QStringLiteral("first done")) || !chat.contains(orva::bot::kQueueFullText))
                return false;
            for (int i = 1; i < kBurst; ++i) {
                if (!chat.contains(QStringLiteral("answer %1").arg(i)))
                    return false;
            }
            return true;
        };
        QVERIFY2(walkUntil(everyOutcome), qPrintable(_bot.chat().join(QLatin1Char('\n'))));
        QCOMPARE(_bot.api->rateRefusals(), 0);
        QCOMPARE(_bot.api->callsDuringWait(), 0);
        for (int i = 1; i < kBurst; ++i)
            QCOMPARE(_bot.chat().count(QStringLiteral("answer %1").arg(i)), 1);
        QCOMPARE(_bot.claude->invocations().size(), kBurst);
        // The burst read as one notice, counting the 20 queued.
        QCOMPARE(_bot.chat().filter(QStringLiteral("⏳ Queued")),
                 QStringList{orva::bot::queuedTogetherText(kBurst - 1, 1)});
    }

    // Messages queued together behind a run of their chat share one notice, and its "➕ Tell Claude
    // now" hands every one of them to the running turn.
    void aBurstReadsAsOneNoticeWhoseButtonTellsThemAll()
    {
        QVERIFY(_bot.start());
        const QString go = _bot.claude->scratchPath(QStringLiteral("go"));
        _bot.claude->setForPrompt(
            QStringLiteral("build it"),
            FakeClaudeScript().init().waitForFile(go).text(QStringLiteral("built")).result(QStringLiteral("built")));
        _bot.claude->setForPrompt(QStringLiteral("and test it"), answering(QStringLiteral("tested")));
        _bot.claude->setForPrompt(QStringLiteral("and lint it"), answering(QStringLiteral("linted")));
        _bot.send(QStringLiteral("build it"));
        QTRY_COMPARE(_bot.claude->invocations().size(), 1);
        _bot.send(QStringLiteral("and test it"));
        _bot.send(QStringLiteral("and lint it"));

        const QString together = QStringLiteral("⏳ Queued — 2 messages, run after the current one (1 ahead).");
        QTRY_VERIFY(_bot.chat().contains(together));
        QCOMPARE(_bot.chat().filter(QStringLiteral("⏳ Queued")).size(), 1);
        const QJsonObject notice = _bot.sentMessageStartingWith(together);
        const QJsonObject button = notice.value(QStringLiteral("reply_markup"))
                                       .toObject()
                                       .value(QStringLiteral("inline_keyboard"))
                                       .toArray()
                                       .at(0)
                                       .toArray()
                                       .at(0)
                                       .toObject();
        QCOMPARE(button.value(QStringLiteral("text")).toString(), QStringLiteral("➕ Tell Claude now"));
        _bot.api->pushCallbackQuery(BotHarness::kToken, BotHarness::kUser, notice,
                                    button.value(QStringLiteral("callback_data")).toString());
        QTRY_VERIFY(_bot.chat().contains(QStringLiteral("Sent to the running task.")));

        _bot.claude->touch(go);
        QTRY_COMPARE(_bot.runsEnded(), 1);
        QVERIFY(_bot.sendMarker());
        QStringList told;
        for (const FakeClaudeTurn &turn : _bot.claude->turns())
            told.append(turn.prompt);
        QVERIFY(told.contains(QStringLiteral("and test it")));
        QVERIFY(told.contains(QStringLiteral("and lint it")));
        // Neither ran on its own.
        for (int i = 0; i < _bot.claude->invocations().size(); ++i)
            QVERIFY(!_bot.promptOfRun(i).startsWith(QStringLiteral("and ")));
    }

    // Telegram refuses the answer with retry_after 5: nothing reaches the chat during the wait,
    // then the answer goes once, before the status message is removed.
    void answerRefusedWithRetryAfterIsDeliveredOnceAfterTheWait()
    {
        QVERIFY(startLimited());
        const QString released = _bot.claude->scratchPath(QStringLiteral("go"));
        _bot.claude->setStream(FakeClaudeScript()
                                   .init()
                                   .waitForFile(released)
                                   .text(QStringLiteral("the answer"))
                                   .result(QStringLiteral("the answer")));
        _bot.send(QStringLiteral("question"));
        QVERIFY(walkUntil([this] { return _bot.chat().contains(QStringLiteral("Thinking...")); }));
        _bot.api->injectFault(QStringLiteral("sendMessage"), Fault::floodWait(5));
        _bot.claude->touch(released);

        QVERIFY(QTest::qWaitFor(
            [this] {
                return !callsWithText(*_bot.api, QStringLiteral("sendMessage"), QStringLiteral("the answer")).isEmpty();
            },
            BotHarness::kWait));
        const RecordedCall refused =
            callsWithText(*_bot.api, QStringLiteral("sendMessage"), QStringLiteral("the answer")).first();
        QVERIFY(walkUntil([this] { return _bot.chat() == QStringList{QStringLiteral("the answer")}; }, 250ms));

        const QList<RecordedCall> attempts =
            callsWithText(*_bot.api, QStringLiteral("sendMessage"), QStringLiteral("the answer"));
        QCOMPARE(attempts.size(), 2);
        QVERIFY(attempts.last().at - refused.at >= 5s);
        QCOMPARE(_bot.api->callsDuringWait(), 0);
        // Nothing else went to the chat during the wait either.
        for (const RecordedCall &call : _bot.api->calls()) {
            if (call.has(QStringLiteral("chat_id")) && call.sequence > refused.sequence
                && call.sequence < attempts.last().sequence)
                QFAIL(qPrintable(QStringLiteral("%1 during the wait").arg(call.method)));
        }
        QVERIFY(_bot.api->lastCall(QStringLiteral("deleteMessage")).sequence > attempts.last().sequence);
    }

    // An answer that Telegram still holds when the bot stops does not hold up the stop: it is
    // kept beside the journal and goes at the next start, once the wait is over.
    void anAnswerHeldAtStopIsSentAtTheNextStart()
    {
        QVERIFY(startLimited());
        const QString released = _bot.claude->scratchPath(QStringLiteral("go"));
        _bot.claude->setStream(FakeClaudeScript()
                                   .init()
                                   .waitForFile(released)
                                   .text(QStringLiteral("the answer"))
                                   .result(QStringLiteral("the answer")));
        _bot.send(QStringLiteral("question"));
        QVERIFY(walkUntil([this] { return _bot.chat().contains(QStringLiteral("Thinking...")); }));
        _bot.api->injectFault(QStringLiteral("sendMessage"), Fault::floodWait(300));
        _bot.claude->touch(released);
        QTRY_VERIFY_WITH_TIMEOUT(_bot.service->bot()->outbox()->isHeld(BotHarness::kChat), BotHarness::kWait);

        QCoro::waitFor(_bot.service->stop());
        const QString unsent = orva::bot::UnsentMessages::pathFor(BotHarness::kToken, _bot.project->path());
        const auto keptMethods = [&unsent] {
            QFile file(unsent);
            QStringList methods;
            if (file.open(QIODevice::ReadOnly)) {
                const QJsonArray kept =
                    QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("unsent")).toArray();
                for (const QJsonValue &entry : kept)
                    methods.append(entry.toObject().value(QStringLiteral("method")).toString());
            }
            return methods;
        };
        QTRY_COMPARE(keptMethods().value(0), QStringLiteral("sendMessage"));
        QCOMPARE(QFile::permissions(unsent) & 0x0077, QFileDevice::Permissions());
        QVERIFY(!_bot.chat().contains(QStringLiteral("the answer")));

        QVERIFY(QCoro::waitFor(_bot.service->start()));
        QVERIFY(walkUntil([this] { return _bot.chat().contains(QStringLiteral("the answer")); }, 2s));
        QVERIFY(!QFile::exists(unsent));
        QCOMPARE(_bot.chat().count(QStringLiteral("the answer")), 1);
        QCOMPARE(callsWithText(*_bot.api, QStringLiteral("sendMessage"), QStringLiteral("the answer")).size(), 2);
        QCOMPARE(_bot.api->callsDuringWait(), 0);
    }

    // While the chat waits, the status message's edits wait as one: only the newest text goes
    // when the wait is over.
    void statusEditsDuringAWaitAreMergedIntoOne()
    {
        QVERIFY(startLimited());
        const QString released = _bot.claude->scratchPath(QStringLiteral("go"));
        _bot.claude->setStream(FakeClaudeScript().init().waitForFile(released).result(QStringLiteral("done")));
        _bot.send(QStringLiteral("a long job"));
        QVERIFY(walkUntil([this] { return _bot.chat().contains(QStringLiteral("Thinking...")); }));
        _bot.api->injectFault(QStringLiteral("editMessageText"), Fault::floodWait(30));

        // The first phrase edit is refused and the chat waits 30 s, through six more phrases.
        QVERIFY(walkUntil([this] { return _bot.api->callCount(QStringLiteral("editMessageText")) == 1; }));
        const RecordedCall refused = _bot.api->lastCall(QStringLiteral("editMessageText"));
        QTRY_VERIFY_WITH_TIMEOUT(_bot.service->bot()->outbox()->isHeld(BotHarness::kChat), BotHarness::kWait);
        const auto waitEnds = refused.at + 30s;
        while (_bot.clock->now() < waitEnds) {
            _bot.clock->advance(1s);
            QTest::qWait(5);
        }
        QCOMPARE(_bot.api->callCount(QStringLiteral("editMessageText")), 1);

        QVERIFY(walkUntil([this] { return _bot.api->callCount(QStringLiteral("editMessageText")) >= 2; }, 100ms));
        const RecordedCall merged = _bot.api->lastCall(QStringLiteral("editMessageText"));
        QVERIFY(merged.at - refused.at < 31s);
        QVERIFY(merged.text(QStringLiteral("text")) != refused.text(QStringLiteral("text")));
        QCOMPARE(_bot.api->callsDuringWait(), 0);

        _bot.claude->touch(released);
        QVERIFY(walkUntil([this] { return _bot.chat() == QStringList{QStringLiteral("done")}; }));
    }
};

QTEST_MAIN(TestFloodControl)
#include "test_flood_control.moc"
