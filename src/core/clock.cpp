#include "core/clock.h"

#include <QTimer>

#include <coroutine>
#include <utility>

namespace orva::core {

namespace {

class QtTimer final : public Clock::Timer
{
public:
    QtTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> onTimeout)
        : _timer(new QTimer)
        , _firing(std::make_shared<bool>(false))
    {
        _timer->setTimerType(Qt::PreciseTimer);
        _timer->setSingleShot(!repeating);
        _timer->setInterval(interval);
        QObject::connect(_timer, &QTimer::timeout, _timer, [firing = _firing, onTimeout = std::move(onTimeout)] {
            // The slot outlives a handle dropped inside it: the timer goes only by deleteLater then.
            *firing = true;
            onTimeout();
            *firing = false;
        });
        _timer->start();
    }

    ~QtTimer() override
    {
        _timer->stop();
        // Dropped from inside the timer's own callback: freed once that callback has returned.
        // Otherwise now, so that a handle dropped after the event loop has ended leaves nothing.
        if (*_firing)
            _timer->deleteLater();
        else
            delete _timer;
    }

private:
    QTimer *_timer;
    std::shared_ptr<bool> _firing;
};

class SystemClock final : public Clock
{
public:
    std::chrono::milliseconds now() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }

    std::unique_ptr<Timer> start(std::chrono::milliseconds interval, bool repeating,
                                 std::function<void()> onTimeout) override
    {
        return std::make_unique<QtTimer>(interval, repeating, std::move(onTimeout));
    }
};

// Suspends a coroutine until a one-shot timer of the clock fires.
struct ClockAwaiter
{
    Clock &clock;
    std::chrono::milliseconds interval;
    std::unique_ptr<Clock::Timer> timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        timer = clock.start(interval, false, [waiting] { waiting.resume(); });
    }
    void await_resume() noexcept { }
};

}  // namespace

QDateTime Clock::localDateTime() const
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(wallNow().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(sinceEpoch.count(), Qt::LocalTime);
}

std::shared_ptr<Clock> Clock::system()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<Clock> Clock::orSystem(std::shared_ptr<Clock> clock)
{
    return clock ? std::move(clock) : system();
}

QCoro::Task<> sleepOn(std::shared_ptr<Clock> clock, std::chrono::milliseconds interval)
{
    // The clock is held by this frame for as long as the wait lasts.
    co_await ClockAwaiter{*clock, interval, nullptr};
}

}  // namespace orva::core
