// The client's outbox against the fake Bot API playing Telegram's limits on a manual clock: the
// pace per chat, per group and in all; one wait for a chat or for the whole bot; the order of
// importance while a chat waits; its bound.

#include "telegram/bot_api_client.h"

#include "fake_bot_api.h"
#include "support/manual_clock.h"

#include <QCoroTask>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using namespace orva::telegram;
using orva::core::ErrorKind;
using orva::core::Result;
using orva::test::FakeBotApi;
using orva::test::Fault;
using orva::test::RecordedCall;
using namespace std::chrono_literals;

namespace {

const QString kOutboxToken = QStringLiteral("777:outbox");
constexpr qint64 kPrivateChat = 42;
constexpr qint64 kGroupChat = -100'42;

// Sends `count` texts "<prefix> n" to `chatId`, all at once; yields how many went out.
QCoro::Task<int> sendBurst(BotApiClient *bot, qint64 chatId, QString prefix, int count)
{
    std::vector<QCoro::Task<Result<Message>>> sending;
    for (int i = 1; i <= count; ++i)
        sending.push_back(bot->sendMessage(chatId, QStringLiteral("%1 %2").arg(prefix).arg(i)));
    int sent = 0;
    for (auto &task : sending)
        sent += (co_await task).ok() ? 1 : 0;
    co_return sent;
}

}  // namespace

class TestOutbox final : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeBotApi> _api;
    std::shared_ptr<orva::test::ManualClock> _clock;

    std::unique_ptr<BotApiClient> client(OutboxSettings outbox = {})
    {
        ClientTimeouts timeouts;
        timeouts.outbox = outbox;
        return std::make_unique<BotApiClient>(kOutboxToken, QUrl(_api->baseUrl()), timeouts, _clock);
    }

    // Walks the clock in steps until `done` holds (see test_flood_control).
    bool walkUntil(const std::function<bool()> &done, std::chrono::milliseconds step = 250ms, int steps = 2000)
    {
        for (int i = 0; i < steps; ++i) {
            if (QTest::qWaitFor(done, 10))
                return true;
            _clock->advance(step);
        }
        return done();
    }

    QStringList textsOf(const QString &method) const
    {
        QStringList texts;
        for (const RecordedCall &call : _api->calls(method))
            texts.append(call.text(QStringLiteral("text")));
        return texts;
    }

    // The methods and texts of the sending calls in the order they arrived.
    QStringList arrivals() const
    {
        QStringList seen;
        for (const RecordedCall &call : _api->calls()) {
            if (call.has(QStringLiteral("chat_id")))
                seen.append(call.method + QLatin1Char(' ') + call.text(QStringLiteral("text")));
        }
        return seen;
    }

private Q_SLOTS:
    void init()
    {
        _api = std::make_unique<FakeBotApi>();
        _api->addBot(kOutboxToken);
        _clock = std::make_shared<orva::test::ManualClock>();
        orva::test::TelegramLimits limits;
        limits.extendWaitOnCall = true;
        _api->limitRates(limits, [clock = _clock] { return clock->now(); });
    }
    void cleanup() { _api.reset(); }

    // Bursts to a private chat and to a group at once go out in order, at the pace Telegram
    // takes: nothing is refused, and the group gets no more than 20 in its first minute.
    void burstsArePacedBelowTheLimits()
    {
        auto bot = client();
        auto privateBurst = sendBurst(bot.get(), kPrivateChat, QStringLiteral("private"), 12);
        auto groupBurst = sendBurst(bot.get(), kGroupChat, QStringLiteral("group"), 25);
        QVERIFY(walkUntil([this] { return _api->callCount(QStringLiteral("sendMessage")) == 37; }));
        QCOMPARE(QCoro::waitFor(std::move(privateBurst)), 12);
        QCOMPARE(QCoro::waitFor(std::move(groupBurst)), 25);
        QCOMPARE(_api->rateRefusals(), 0);

        QStringList expected;
        for (int i = 1; i <= 25; ++i)
            expected.append(QStringLiteral("group %1").arg(i));
        QCOMPARE(_api->sentTexts(kOutboxToken, kGroupChat), expected);
        // No minute holds more than 20 of the group's.
        QList<std::chrono::milliseconds> groupTimes;
        for (const RecordedCall &call : _api->calls(QStringLiteral("sendMessage"))) {
            if (call.integer(QStringLiteral("chat_id")) == kGroupChat)
                groupTimes.append(call.at);
        }
        for (qsizetype i = 0; i + 20 < groupTimes.size(); ++i)
            QVERIFY(groupTimes.at(i + 20) - groupTimes.at(i) >= 60s);
    }

    // A 429 on one chat holds that chat alone; a 429 on a call to no chat holds every chat.
    void oneWaitHoldsTheChatOrTheWholeBot()
    {
        auto bot = client();
        _api->injectFault(QStringLiteral("sendMessage"), Fault::floodWait(4));
        auto refused = bot->sendMessage(kPrivateChat, QStringLiteral("refused first"));
        QTRY_VERIFY(bot->outbox()->isHeld(kPrivateChat));
        auto behind = bot->sendMessage(kPrivateChat, QStringLiteral("behind it"));
        auto elsewhere = bot->sendMessage(7, QStringLiteral("other chat"));
        QVERIFY(QCoro::waitFor(std::move(elsewhere)).ok());
        _clock->advance(4s);
        QTest::qWait(20);
        QCOMPARE(_api->callCount(QStringLiteral("sendMessage")), 2);
        QVERIFY(walkUntil([this] { return _api->callCount(QStringLiteral("sendMessage")) == 4; }));
        QVERIFY(QCoro::waitFor(std::move(refused)).ok());
        QVERIFY(QCoro::waitFor(std::move(behind)).ok());
        QCOMPARE(textsOf(QStringLiteral("sendMessage")),
                 (QStringList{QStringLiteral("refused first"), QStringLiteral("other chat"),
                              QStringLiteral("refused first"), QStringLiteral("behind it")}));

        _api->clearCalls();
        _api->injectFault(QStringLiteral("answerCallbackQuery"), Fault::floodWait(3));
        auto button = bot->answerCallbackQuery(QStringLiteral("q"));
        QTRY_VERIFY(bot->outbox()->isHeld(kPrivateChat));
        auto first = bot->sendMessage(kPrivateChat, QStringLiteral("held"));
        auto second = bot->sendMessage(7, QStringLiteral("held too"));
        QTest::qWait(20);
        QCOMPARE(_api->callCount(QStringLiteral("sendMessage")), 0);
        QVERIFY(walkUntil([this] { return _api->callCount(QStringLiteral("sendMessage")) == 2; }));
        QVERIFY(QCoro::waitFor(std::move(button)).ok());
        QVERIFY(QCoro::waitFor(std::move(first)).ok());
        QVERIFY(QCoro::waitFor(std::move(second)).ok());
        for (const RecordedCall &call : _api->calls(QStringLiteral("sendMessage")))
            QVERIFY(call.at >= 3s);
        QCOMPARE(_api->callsDuringWait(), 0);
    }

    // While a chat waits, messages keep their order and go first; of a status message's edits
    // and a message's reactions only the newest goes; an edit of a message being deleted and a
    // stale chat action are dropped.
    void whileAChatWaitsTheNewestStatusGoesAfterTheMessages()
    {
        auto bot = client();
        const Result<Message> status = QCoro::waitFor(bot->sendMessage(kPrivateChat, QStringLiteral("Thinking...")));
        const Result<Message> other = QCoro::waitFor(bot->sendMessage(kPrivateChat, QStringLiteral("other")));
        QVERIFY(status.ok() && other.ok());
        _clock->advance(10s);
        _api->clearCalls();
        _api->injectFault(QStringLiteral("sendMessage"), Fault::floodWait(8));
        auto refused = bot->sendMessage(kPrivateChat, QStringLiteral("answer 1"));
        QTRY_VERIFY(bot->outbox()->isHeld(kPrivateChat));

        EditMessageOptions replaceable;
        replaceable.replaceable = true;
        const qint64 id = status->messageId;
        auto typing = bot->sendChatAction(kPrivateChat, QStringLiteral("typing"));
        auto oldStatus = bot->editMessageText(kPrivateChat, id, QStringLiteral("Working on it..."), replaceable);
        auto answer2 = bot->sendMessage(kPrivateChat, QStringLiteral("answer 2"));
        auto eyes = bot->setMessageReaction(kPrivateChat, 1, QStringLiteral("👀"));
        auto newStatus = bot->editMessageText(kPrivateChat, id, QStringLiteral("Still working..."), replaceable);
        auto thumbs = bot->setMessageReaction(kPrivateChat, 1, QStringLiteral("👍"));
        auto doomed = bot->editMessageText(kPrivateChat, other->messageId, QStringLiteral("gone soon"), replaceable);
        auto removal = bot->deleteMessage(kPrivateChat, other->messageId);

        const auto replaced = QCoro::waitFor(std::move(oldStatus));
        QVERIFY(!replaced.ok());
        QCOMPARE(replaced.error().kind, ErrorKind::cancelled);
        QVERIFY(!QCoro::waitFor(std::move(eyes)).ok());
        QVERIFY(!QCoro::waitFor(std::move(doomed)).ok());
        QVERIFY(walkUntil([&] { return _api->callCount(QStringLiteral("setMessageReaction")) == 1; }));
        QVERIFY(QCoro::waitFor(std::move(refused)).ok());
        QVERIFY(QCoro::waitFor(std::move(answer2)).ok());
        QVERIFY(QCoro::waitFor(std::move(removal)).ok());
        QVERIFY(QCoro::waitFor(std::move(newStatus)).ok());
        QVERIFY(QCoro::waitFor(std::move(thumbs)).ok());
        // Typing entered before an 8 s wait shows nothing useful after it.
        QVERIFY(!QCoro::waitFor(std::move(typing)).ok());

        QCOMPARE(arrivals(),
                 (QStringList{
                     QStringLiteral("sendMessage answer 1"),
                     QStringLiteral("sendMessage answer 1"),
                     QStringLiteral("sendMessage answer 2"),
                     QStringLiteral("deleteMessage "),
                     QStringLiteral("editMessageText Still working..."),
                     QStringLiteral("setMessageReaction "),
                 }));
        QCOMPARE(_api->lastCall(QStringLiteral("setMessageReaction"))
                     .array(QStringLiteral("reaction"))
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("emoji"))
                     .toString(),
                 QStringLiteral("👍"));
        QCOMPARE(_api->callsDuringWait(), 0);
    }

    // The outbox of a chat is bounded: past it the oldest status edit makes room, and with only
    // messages waiting a new one is refused rather than kept without end.
    void aFullOutboxDropsStatusEditsFirst()
    {
        OutboxSettings settings;
        settings.maxWaitingPerChat = 3;
        auto bot = client(settings);
        _api->injectFault(QStringLiteral("sendMessage"), Fault::floodWait(5));
        auto refused = bot->sendMessage(kPrivateChat, QStringLiteral("first"));
        QTRY_VERIFY(bot->outbox()->isHeld(kPrivateChat));

        EditMessageOptions replaceable;
        replaceable.replaceable = true;
        auto statusA = bot->editMessageText(kPrivateChat, 1, QStringLiteral("a"), replaceable);
        auto statusB = bot->editMessageText(kPrivateChat, 2, QStringLiteral("b"), replaceable);
        auto second = bot->sendMessage(kPrivateChat, QStringLiteral("second"));
        auto third = bot->sendMessage(kPrivateChat, QStringLiteral("third"));
        auto fourth = bot->sendMessage(kPrivateChat, QStringLiteral("fourth"));

        // "first" (back in the queue), "second" and status b left room for "third"; "fourth" found
        // only messages.
        QVERIFY(!QCoro::waitFor(std::move(statusA)).ok());
        QVERIFY(!QCoro::waitFor(std::move(statusB)).ok());
        const auto tooMany = QCoro::waitFor(std::move(fourth));
        QVERIFY(!tooMany.ok());
        QVERIFY(tooMany.error().message.contains(QStringLiteral("Too many messages waiting")));
        QVERIFY(walkUntil([this] { return _api->callCount(QStringLiteral("sendMessage")) == 4; }));
        QVERIFY(QCoro::waitFor(std::move(refused)).ok());
        QVERIFY(QCoro::waitFor(std::move(second)).ok());
        QVERIFY(QCoro::waitFor(std::move(third)).ok());
        QCOMPARE(_api->sentTexts(kOutboxToken, kPrivateChat),
                 (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    }
};

QTEST_GUILESS_MAIN(TestOutbox)
#include "test_outbox.moc"
