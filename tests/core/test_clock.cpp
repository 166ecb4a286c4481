#include "core/clock.h"
#include "support/manual_clock.h"

#include <QCoroTask>
#include <QtTest>

using orva::core::Clock;
using orva::test::ManualClock;
using namespace std::chrono_literals;

class TestClock final : public QObject
{
    Q_OBJECT

private slots:
    // The real clock runs timers on Qt's timers; a dropped handle never fires, also when it is
    // dropped from inside its own callback.
    void runsOnTheSystemClock()
    {
        auto clock = Clock::system();
        int fired = 0;
        auto once = clock->start(10ms, false, [&] { ++fired; });
        auto dropped = clock->start(10ms, true, [&] { fired += 100; });
        dropped.reset();
        std::unique_ptr<Clock::Timer> selfDropping;
        selfDropping = clock->start(10ms, true, [&] {
            fired += 10;
            selfDropping.reset();
        });
        // Timers of one interval fire in the order they were started: once this later one has
        // fired, the others would have too.
        bool later = false;
        auto marker = clock->start(10ms, false, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(fired, 11);
        QVERIFY(!selfDropping);
        // A second interval: the repeating timer that dropped itself stays quiet.
        later = false;
        marker = clock->start(30ms, false, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(fired, 11);
        QVERIFY(clock->now() > 0ms);
    }

    void systemWallTimeIsTheSystemClock()
    {
        const auto before = std::chrono::system_clock::now();
        const auto wall = Clock::system()->wallNow();
        const QDateTime local = Clock::system()->localDateTime();
        const auto after = std::chrono::system_clock::now();
        QVERIFY(before <= wall && wall <= after);
        const auto msecs = [](auto time) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
        };
        QVERIFY(msecs(before) <= local.toMSecsSinceEpoch() && local.toMSecsSinceEpoch() <= msecs(after));
        QCOMPARE(local.timeSpec(), Qt::LocalTime);
    }

    // A wait on a manual clock ends when the clock has walked its whole length, not before.
    void sleepOnWaitsForTheClock()
    {
        auto clock = std::make_shared<ManualClock>();
        bool woke = false;
        auto sleeper = [&]() -> QCoro::Task<> {
            co_await orva::core::sleepOn(clock, 90s);
            woke = true;
        };
        QCoro::Task<> waiting = sleeper();
        QCOMPARE(clock->activeTimers(), 1);
        clock->advance(90s - 1ms);
        QVERIFY(!woke);
        clock->advance(1ms);
        QVERIFY(woke);
        QCOMPARE(clock->activeTimers(), 0);
    }

    // The manual clock's wall time goes with its steps and can be set anywhere.
    void manualWallTimeMovesWithTheClock()
    {
        ManualClock clock;
        const QDateTime fixed = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
        clock.setWallTime(fixed);
        QCOMPARE(clock.localDateTime(), fixed);
        clock.advance(90min);
        QCOMPARE(clock.localDateTime(), fixed.addSecs(90 * 60));
        QVERIFY(clock.wallNow()
                == std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123) + 90min));
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "test_clock.moc"
