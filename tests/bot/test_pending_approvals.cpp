#include "bot/pending_approvals.h"
#include "support/manual_clock.h"

#include <QtTest>

using namespace orva::bot;
using namespace std::chrono_literals;
using orva::claude::PermissionAnswer;
using orva::test::ManualClock;

namespace {

PendingApprovals::Question question(quint64 runId, const QString &tool, QList<PermissionAnswer> *answers = nullptr)
{
    PendingApprovals::Question q;
    q.runId = runId;
    q.request.requestId = QStringLiteral("req-") + tool;
    q.request.toolName = tool;
    q.chatId = 7;
    if (answers)
        q.answer = [answers](const PermissionAnswer &a) { answers->append(a); };
    return q;
}

}  // namespace

class TestPendingApprovals final : public QObject
{
    Q_OBJECT

private slots:
    void aQuestionLeavesExactlyOnce()
    {
        auto clock = std::make_shared<ManualClock>();
        PendingApprovals approvals(clock, 10min);
        int timeouts = 0;
        approvals.setOnTimeout([&](PendingApprovals::Question) { ++timeouts; });

        const QString key = approvals.add(question(1, QStringLiteral("Write")));
        QVERIFY(!key.isEmpty());
        QVERIFY(approvals.find(key));
        approvals.find(key)->messageId = 55;

        const auto taken = approvals.take(key);
        QVERIFY(taken);
        QCOMPARE(taken->key, key);
        QCOMPARE(taken->messageId, std::optional<qint64>(55));
        QCOMPARE(taken->request.toolName, QStringLiteral("Write"));
        // A second press, and the time limit after the answer, find nothing.
        QVERIFY(!approvals.take(key));
        clock->advance(11min);
        QCOMPARE(timeouts, 0);
        QCOMPARE(approvals.size(), 0);
        QCOMPARE(clock->activeTimers(), 0);
    }

    void anUnansweredQuestionTimesOutOnceAtTheLimit()
    {
        auto clock = std::make_shared<ManualClock>();
        PendingApprovals approvals(clock, 10min);
        QList<PendingApprovals::Question> timedOut;
        approvals.setOnTimeout([&](PendingApprovals::Question q) {
            // Gone from the registry before the callback sees it, so a press now is "expired".
            QVERIFY(!approvals.find(q.key));
            timedOut.append(std::move(q));
        });
        const QString early = approvals.add(question(1, QStringLiteral("Write")));
        clock->advance(4min);
        const QString late = approvals.add(question(1, QStringLiteral("Bash")));

        clock->advance(6min - 1ms);
        QVERIFY(timedOut.isEmpty());
        clock->advance(1ms);
        QCOMPARE(timedOut.size(), 1);
        QCOMPARE(timedOut.first().key, early);
        QVERIFY(!approvals.take(early));
        QVERIFY(approvals.find(late));

        clock->advance(4min);
        QCOMPARE(timedOut.size(), 2);
        QCOMPARE(timedOut.last().key, late);
        clock->advance(1h);
        QCOMPARE(timedOut.size(), 2);
    }

    void theEndOfARunTakesOnlyItsQuestionsInOrder()
    {
        auto clock = std::make_shared<ManualClock>();
        int keyNumber = 0;
        // Keys in reverse alphabetical order, so the order returned is the order of asking.
        PendingApprovals approvals(clock, 10min, [&] { return QStringLiteral("k%1").arg(9 - keyNumber++); });
        int timeouts = 0;
        approvals.setOnTimeout([&](PendingApprovals::Question) { ++timeouts; });
        approvals.add(question(1, QStringLiteral("Write")));
        approvals.add(question(2, QStringLiteral("Bash")));
        approvals.add(question(1, QStringLiteral("Edit")));
        approvals.allowEdits(1);
        approvals.allowEdits(2);
        QVERIFY(approvals.hasQuestions(1));
        QVERIFY(!approvals.hasQuestions(3));

        const auto ended = approvals.takeRun(1);
        QCOMPARE(ended.size(), 2);
        QCOMPARE(ended.at(0).request.toolName, QStringLiteral("Write"));
        QCOMPARE(ended.at(1).request.toolName, QStringLiteral("Edit"));
        QVERIFY(!approvals.editsAllowed(1));
        QVERIFY(approvals.editsAllowed(2));
        QVERIFY(!approvals.hasQuestions(1));
        QCOMPARE(approvals.size(), 1);

        clock->advance(10min);
        QCOMPARE(timeouts, 1);  // only run 2's question was still waiting
        QVERIFY(approvals.takeRun(1).isEmpty());
    }

    void takeAllEndsEveryRun()
    {
        auto clock = std::make_shared<ManualClock>();
        PendingApprovals approvals(clock, 10min);
        int timeouts = 0;
        approvals.setOnTimeout([&](PendingApprovals::Question) { ++timeouts; });
        approvals.add(question(1, QStringLiteral("Write")));
        approvals.add(question(2, QStringLiteral("Bash")));
        approvals.allowEdits(2);
        QCOMPARE(approvals.takeAll().size(), 2);
        QVERIFY(!approvals.editsAllowed(2));
        clock->advance(20min);
        QCOMPARE(timeouts, 0);
    }

    void aKeyInUseIsNeverHandedOutTwice()
    {
        auto clock = std::make_shared<ManualClock>();
        QStringList keys{"same", "same", "other"};
        PendingApprovals approvals(clock, 10min, [&] { return keys.takeFirst(); });
        QCOMPARE(approvals.add(question(1, QStringLiteral("Write"))), QStringLiteral("same"));
        QCOMPARE(approvals.add(question(1, QStringLiteral("Edit"))), QStringLiteral("other"));
    }

    void randomKeysAreShortAndVaried()
    {
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString key = PendingApprovals::randomKey();
            QCOMPARE(key.size(), 12);
            for (const QChar c : key)
                QVERIFY((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                        || (c >= QLatin1Char('a') && c <= QLatin1Char('z')));
            seen.insert(key);
        }
        QCOMPARE(seen.size(), 200);
    }

    void theAnswerTravelsWithTheQuestion()
    {
        auto clock = std::make_shared<ManualClock>();
        PendingApprovals approvals(clock, 10min);
        QList<PermissionAnswer> answers;
        const QString key = approvals.add(question(1, QStringLiteral("Write"), &answers));
        const auto taken = approvals.take(key);
        QVERIFY(taken && taken->answer);
        taken->answer(PermissionAnswer::deny(QStringLiteral("no")));
        QCOMPARE(answers.size(), 1);
        QVERIFY(!answers.first().allow);
        QCOMPARE(answers.first().message, QStringLiteral("no"));
    }

    void destroyingTheRegistryStopsItsTimers()
    {
        auto clock = std::make_shared<ManualClock>();
        int timeouts = 0;
        {
            PendingApprovals approvals(clock, 10min);
            approvals.setOnTimeout([&](PendingApprovals::Question) { ++timeouts; });
            approvals.add(question(1, QStringLiteral("Write")));
        }
        clock->advance(20min);
        QCOMPARE(timeouts, 0);
        QCOMPARE(clock->activeTimers(), 0);
    }
};

QTEST_APPLESS_MAIN(TestPendingApprovals)
#include "test_pending_approvals.moc"
