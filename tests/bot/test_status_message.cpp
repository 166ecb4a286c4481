#include "bot/status_message.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QTest>

using namespace orva::bot;
using namespace std::chrono_literals;
using orva::test::ManualClock;

namespace {

// (milliseconds after the message was created, progress line)
using Lines = QList<std::pair<int, QString>>;

struct Edit
{
    qint64 atSeconds;  // whole seconds after the message was created
    QString text;
    bool operator==(const Edit &) const = default;
};

QDebug operator<<(QDebug debug, const Edit &edit)
{
    return debug << edit.atSeconds << edit.text;
}

// What the status message asked of Telegram, stamped with the manual clock's time.
struct Record : QObject
{
    Q_OBJECT

public:
    QList<Edit> edits;
    int sends = 0;  // "Thinking..." requests that went out
    int removes = 0;
    int removesFinished = 0;
    bool wrongIds = false;  // a remove of another message than the one sent

signals:
    void releaseRemove();
    void releaseSend();
};

// Where the send of "Thinking..." waits for the test: for a connection before its request goes
// out, or for Telegram's answer after it went.
enum class HoldSend { no, beforeRequest, answer };

constexpr qint64 kMessageId = 7;

class RecordingChannel final : public StatusMessageChannel
{
public:
    RecordingChannel(Record *record, ManualClock *clock, std::chrono::milliseconds origin, bool holdRemove,
                     HoldSend holdSend)
        : _record(record)
        , _clock(clock)
        , _origin(origin)
        , _holdRemove(holdRemove)
        , _holdSend(holdSend)
    {
    }

    QCoro::Task<std::optional<qint64>> send(QString text, std::function<bool()> wanted) override
    {
        QPointer<Record> record = _record;
        if (text != QStringLiteral("Thinking..."))
            co_return std::nullopt;
        if (_holdSend == HoldSend::beforeRequest)
            co_await qCoro(record.data(), &Record::releaseSend);
        if (!wanted())
            co_return std::nullopt;
        ++record->sends;
        if (_holdSend == HoldSend::answer)
            co_await qCoro(record.data(), &Record::releaseSend);
        co_return kMessageId;
    }

    void edit(qint64 messageId, const QString &text) override
    {
        QCOMPARE(messageId, kMessageId);
        const auto at = std::chrono::duration_cast<std::chrono::seconds>(_clock->now() - _origin).count();
        _record->edits.append({at, text});
    }

    QCoro::Task<> remove(qint64 messageId) override
    {
        QPointer<Record> record = _record;
        if (messageId != kMessageId)
            record->wrongIds = true;
        ++record->removes;
        if (_holdRemove)
            co_await qCoro(record.data(), &Record::releaseRemove);
        if (record)
            ++record->removesFinished;
    }

private:
    Record *_record;
    ManualClock *_clock;
    std::chrono::milliseconds _origin;
    bool _holdRemove;
    HoldSend _holdSend;
};

QString progress(const QString &line)
{
    return QStringLiteral("💭 Working…\n└ ") + line;
}

}  // namespace

Q_DECLARE_METATYPE(HoldSend)

class TestStatusMessage final : public QObject
{
    Q_OBJECT

    std::shared_ptr<ManualClock> _clock;
    std::unique_ptr<Record> _record;

    std::unique_ptr<DynamicStatusMessage> makeMessage(bool holdRemove = false, HoldSend holdSend = HoldSend::no)
    {
        auto channel =
            std::make_shared<RecordingChannel>(_record.get(), _clock.get(), _clock->now(), holdRemove, holdSend);
        return std::make_unique<DynamicStatusMessage>(std::move(channel), _clock);
    }

    // Moves the clock to this many milliseconds after the message was created (made at origin 0).
    std::chrono::milliseconds _origin{};
    void at(std::chrono::milliseconds sinceStart) { _clock->advanceTo(_origin + sinceStart); }

private slots:
    void init()
    {
        _clock = std::make_shared<ManualClock>();
        _record = std::make_unique<Record>();
        _origin = _clock->now();
    }

    // QCoro resumes a wait for a signal through the event loop: a release the test emitted last is
    // carried out here, before the record goes, or the waiting coroutine frames would be left
    // behind. (Emitting again instead would resume the same wait twice.)
    void cleanup()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Ten minutes without any progress: one edit per phrase change, at the tick after each
    // threshold, nothing in between.
    void stepsThroughThePhrases()
    {
        auto message = makeMessage();
        at(700s);
        const QList<Edit> expected{
            {5, QStringLiteral("Working on it...")},
            {15, QStringLiteral("Still working...")},
            {30, QStringLiteral("This might take a moment...")},
            {60, QStringLiteral("Processing... complex task!")},
            {120, QStringLiteral("Still at it... hang tight!")},
            {300, QStringLiteral("This is taking a while...")},
            {600,
             QStringLiteral("This is taking very long. If it seems unreasonable for your request, you can "
                            "send /cancel")},
        };
        QCOMPARE(_record->edits, expected);
    }

    void throttlesProgress_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QList<Edit>>("expected");

        QTest::newRow("two lines 1 s apart: only the newest, 3 s after the last edit")
            << Lines{{1000, QStringLiteral("📖 Reading a.cpp")}, {2000, QStringLiteral("⚡ Running make")}}
            << QList<Edit>{{3, progress(QStringLiteral("⚡ Running make"))}};
        QTest::newRow("a line after 3 quiet seconds is written at once")
            << Lines{{3500, QStringLiteral("first")}} << QList<Edit>{{3, progress(QStringLiteral("first"))}};
        QTest::newRow("the next line waits 3 s after the previous edit")
            << Lines{{3000, QStringLiteral("a")}, {4000, QStringLiteral("b")}}
            << QList<Edit>{{3, progress(QStringLiteral("a"))}, {6, progress(QStringLiteral("b"))}};
        QTest::newRow("a phrase edit counts as an edit")
            << Lines{{6000, QStringLiteral("late")}}
            << QList<Edit>{{5, QStringLiteral("Working on it...")}, {8, progress(QStringLiteral("late"))}};
        QTest::newRow("the line on display is not written again, trimmed or not")
            << Lines{{3000, QStringLiteral("same")}, {7000, QStringLiteral("  same \n")}}
            << QList<Edit>{{3, progress(QStringLiteral("same"))}};
        QTest::newRow("whitespace-only progress is ignored and the phrases go on")
            << Lines{{1000, QStringLiteral(" \t\n")}}
            << QList<Edit>{{5, QStringLiteral("Working on it...")}, {15, QStringLiteral("Still working...")}};
    }

    void throttlesProgress()
    {
        QFETCH(Lines, lines);
        QFETCH(QList<Edit>, expected);
        auto message = makeMessage();
        for (const auto &[ms, line] : lines) {
            at(std::chrono::milliseconds(ms));
            message->updateProgress(line);
        }
        at(20s);
        QCOMPARE(_record->edits, expected);
    }

    // Once progress has been shown, no phrase comes back, not even the ten-minute one.
    void progressEndsThePhrases()
    {
        auto message = makeMessage();
        at(1s);
        message->updateProgress(QStringLiteral("🔍 Searching TODO"));
        at(900s);
        QCOMPARE(_record->edits, (QList<Edit>{{3, progress(QStringLiteral("🔍 Searching TODO"))}}));
    }

    void cancelStopsEverything()
    {
        auto message = makeMessage();
        at(1s);
        message->updateProgress(QStringLiteral("pending"));
        message->cancel();
        message->updateProgress(QStringLiteral("after cancel"));
        at(700s);
        QVERIFY(_record->edits.isEmpty());
        QVERIFY(!message->deleted());
        QCOMPARE(_clock->activeTimers(), 0);
        QCOMPARE(_record->removes, 0);
    }

    // delete marks the message before it waits for Telegram, drops the pending flush, and a
    // second delete sends nothing.
    void deleteMarksBeforeWaiting()
    {
        auto message = makeMessage(/*holdRemove=*/true);
        at(1s);
        message->updateProgress(QStringLiteral("pending"));
        auto deletion = message->deleteMessage();
        QVERIFY(message->deleted());
        QCOMPARE(_record->removes, 1);
        QCOMPARE(_record->removesFinished, 0);

        message->updateProgress(QStringLiteral("after delete"));
        at(700s);
        QVERIFY(_record->edits.isEmpty());
        QCOMPARE(_clock->activeTimers(), 0);

        QCoro::waitFor(message->deleteMessage());
        QCOMPARE(_record->removes, 1);

        // The message may be gone before Telegram answers.
        message.reset();
        emit _record->releaseRemove();
        QCoro::waitFor(std::move(deletion));
        QCOMPARE(_record->removesFinished, 1);
    }

    // Progress that comes while "Thinking..." is on its way waits for it: no edit of a message
    // that is not there, no phrase for it, and the newest line 3 s after it arrived.
    void progressWaitsForThinking()
    {
        auto message = makeMessage(false, HoldSend::answer);
        QVERIFY(message->sending());
        QCoro::Task<> sent = message->sent();
        at(1s);
        message->updateProgress(QStringLiteral("📖 Reading a.cpp"));
        at(2s);
        message->updateProgress(QStringLiteral("⚡ Running make"));
        at(6s);
        QVERIFY(_record->edits.isEmpty());
        QVERIFY(!message->messageId());

        emit _record->releaseSend();
        QCoro::waitFor(std::move(sent));
        QCOMPARE(message->messageId(), std::optional<qint64>(kMessageId));
        at(20s);
        QCOMPARE(_record->edits, (QList<Edit>{{9, progress(QStringLiteral("⚡ Running make"))}}));
    }

    // A status message deleted while "Thinking..." is on its way: deleted once it arrives (the
    // deletion returns after that), or never sent when its request had not gone out; the same when
    // the message's run is gone meanwhile.
    void deletedOnItsWay_data()
    {
        QTest::addColumn<HoldSend>("hold");
        QTest::addColumn<bool>("destroyed");
        QTest::addColumn<int>("sends");

        QTest::newRow("answer pending: removed on arrival") << HoldSend::answer << false << 1;
        QTest::newRow("request not out: never sent") << HoldSend::beforeRequest << false << 0;
        QTest::newRow("answer pending, message gone: removed on arrival") << HoldSend::answer << true << 1;
        QTest::newRow("request not out, message gone: never sent") << HoldSend::beforeRequest << true << 0;
    }

    void deletedOnItsWay()
    {
        QFETCH(HoldSend, hold);
        QFETCH(bool, destroyed);
        QFETCH(int, sends);
        auto message = makeMessage(false, hold);
        std::optional<QCoro::Task<>> deletion;
        if (destroyed) {
            message.reset();
        } else {
            deletion = message->deleteMessage();
            QVERIFY(message->deleted());
        }
        QCOMPARE(_record->removes, 0);

        emit _record->releaseSend();
        if (deletion)
            QCoro::waitFor(std::move(*deletion));
        QTRY_COMPARE(_record->removesFinished, sends);
        QCOMPARE(_record->sends, sends);
        QVERIFY(!_record->wrongIds);
        QVERIFY(_record->edits.isEmpty());
    }

    // The outcome of a run cancels the status message before "Thinking..." went out: it is never
    // sent, and whoever waits for it goes on.
    void cancelBeforeTheRequestLeavesItUnsent()
    {
        auto message = makeMessage(false, HoldSend::beforeRequest);
        message->cancel();
        QCoro::Task<> sent = message->sent();
        emit _record->releaseSend();
        QCoro::waitFor(std::move(sent));
        QVERIFY(!message->sending());
        QVERIFY(!message->messageId());
        QCOMPARE(_record->sends, 0);
        QCoro::waitFor(message->deleteMessage());
        QCOMPARE(_record->removes, 0);
    }
};

QTEST_GUILESS_MAIN(TestStatusMessage)
#include "test_status_message.moc"
