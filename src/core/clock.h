#pragma once

#include <QCoroTask>
#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace orva::core {

// The one clock of the program: every timer, wait and time read that a test needs to control
// goes through it (a bot's runs, reconnects, health check and attachment groups, the Bot API
// client's flood waits, the CLI runner's measurement limit, the update check, log timestamps).
// The program uses Clock::system(); tests drive a manual clock and walk through hours at once.
// Classes take it as a std::shared_ptr<Clock>, the system clock when none (or a null one) is
// given.
class Clock
{
public:
    // A started timer. Destroying the handle stops it; its callback never runs afterwards.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };

    virtual ~Clock() = default;
    // Monotonic time since an arbitrary origin.
    virtual std::chrono::milliseconds now() const = 0;
    // Wall-clock time, to the clock's full precision (log timestamps carry microseconds).
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // Calls onTimeout once after `interval`, or every `interval` when repeating.
    virtual std::unique_ptr<Timer> start(std::chrono::milliseconds interval, bool repeating,
                                         std::function<void()> onTimeout) = 0;

    // wallNow() as local time, to the millisecond: download names, ages, plan files, cleanup.
    QDateTime localDateTime() const;

    // The steady clock, the system clock and Qt's precise timers (a coarse timer may fire up to
    // 5 % early, which would make a phrase tick see 4 instead of 5 elapsed seconds).
    static std::shared_ptr<Clock> system();
    // `clock`, or the system clock when it is null.
    static std::shared_ptr<Clock> orSystem(std::shared_ptr<Clock> clock);
};

// Waits `interval` on `clock`, so a manual clock in tests walks through long pauses at once.
QCoro::Task<> sleepOn(std::shared_ptr<Clock> clock, std::chrono::milliseconds interval);

}  // namespace orva::core
