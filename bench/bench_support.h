#pragma once

// What the benchmarks that drive the bridge share: a monotonic time stamp, the median of their
// samples, and a wait that lets the event loop run.

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

namespace orva::bench {

inline qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs the event loop until done() holds or the limit has passed; whether it holds. The time stamps
// are taken where things happen, so a relaxed check costs no precision, and a busy spin would take
// a core from the bridge and the CLI it starts.
template <typename Predicate> bool spinUntil(Predicate done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

}  // namespace orva::bench
