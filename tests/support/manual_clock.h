#pragma once

#include "core/clock.h"

#include <QDateTime>

#include <algorithm>
#include <memory>
#include <vector>

namespace orva::test {

// A clock that only moves when told: advance() steps to each due timer in turn and runs it, so
// a test walks through ten minutes of a run, a day between update checks or a flood wait without
// waiting. Its wall time starts at the real time of its making (files the test writes then look
// as new as they are) and moves with advance(); setWallTime() puts it anywhere.
class ManualClock final : public orva::core::Clock
{
public:
    std::chrono::milliseconds now() const override { return _now; }

    std::chrono::system_clock::time_point wallNow() const override { return _wallAtStart + (_now - kStart); }

    std::unique_ptr<Timer> start(std::chrono::milliseconds interval, bool repeating,
                                 std::function<void()> onTimeout) override
    {
        auto entry =
            std::make_shared<Entry>(Entry{_nextId++, _now + interval, interval, repeating, std::move(onTimeout), true});
        _entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Moves time forward by `by`, running every timer that falls due on the way, in time order.
    void advance(std::chrono::milliseconds by)
    {
        const auto target = _now + by;
        for (;;) {
            std::erase_if(_entries, [](const auto &e) { return !e->alive; });
            auto next = std::min_element(_entries.begin(), _entries.end(), [](const auto &a, const auto &b) {
                return a->due < b->due || (a->due == b->due && a->id < b->id);
            });
            if (next == _entries.end() || (*next)->due > target)
                break;
            const std::shared_ptr<Entry> entry = *next;  // kept alive while its callback runs
            _now = entry->due;
            if (entry->repeating)
                entry->due += entry->interval;
            else
                entry->alive = false;
            auto callback = entry->onTimeout;
            ++_timeoutsRun;
            callback();
        }
        _now = target;
    }

    void advanceTo(std::chrono::milliseconds time) { advance(time - _now); }

    // From now on wallNow() goes on from `time`; the monotonic time and the timers are untouched.
    void setWallTime(std::chrono::system_clock::time_point time) { _wallAtStart = time - (_now - kStart); }
    void setWallTime(const QDateTime &time)
    {
        setWallTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch())));
    }

    // A clock whose local time of day starts at `time`, today.
    static std::shared_ptr<ManualClock> at(const QTime &time)
    {
        auto clock = std::make_shared<ManualClock>();
        clock->setWallTime(QDateTime(QDate::currentDate(), time));
        return clock;
    }

    // How many timer callbacks advance() has run. Callbacks run inside advance(), so an unchanged
    // count right after it proves that the step woke nothing, without waiting to see.
    int timeoutsRun() const { return _timeoutsRun; }

    int activeTimers() const
    {
        return int(std::count_if(_entries.begin(), _entries.end(), [](const auto &e) { return e->alive; }));
    }

private:
    static constexpr std::chrono::milliseconds kStart{1'000'000};
    int _timeoutsRun = 0;

    struct Entry
    {
        quint64 id;
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;
        bool repeating;
        std::function<void()> onTimeout;
        bool alive;
    };

    class Handle final : public Timer
    {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) { }
        ~Handle() override { _entry->alive = false; }

    private:
        std::shared_ptr<Entry> _entry;
    };

    std::chrono::milliseconds _now = kStart;
    std::chrono::system_clock::time_point _wallAtStart = std::chrono::system_clock::now();
    quint64 _nextId = 0;
    std::vector<std::shared_ptr<Entry>> _entries;
};

}  // namespace orva::test
