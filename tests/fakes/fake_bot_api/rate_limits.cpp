/*
 * Decides for each sending call whether the fake Bot API admits it, keeping one theoretical
 * arrival time per bucket and key on the test's clock. admit() first honours running bot and chat
 * waits, then checks all buckets before changing any, and only an admitted call advances them; a
 * refusal starts the wait it reports as retry_after.
 */
#include "rate_limits.h"

#include <algorithm>

namespace orva::test {

using std::chrono::milliseconds;

namespace {

// Rounds up to whole seconds, at least 1: 0 ms and 1 ms give 1, 1001 ms gives 2.
int wholeSecondsOf(milliseconds delay)
{
    return std::max(1, int((delay.count() + 999) / 1000));
}

}  // namespace

// A bucket takes a call once now reaches tat minus burst-1 intervals: for perChat (3, 1000 ms),
// after three calls at 0 the tat is 3000, so a fourth waits until 1000.
milliseconds TelegramRateLimiter::_delayOf(const TelegramLimits::Bucket &bucket, milliseconds tat) const
{
    const milliseconds allowedFrom = tat - bucket.interval * (bucket.burst - 1);
    return std::max(milliseconds(0), allowedFrom - now());
}

// An expired or never-set wait (until 0) lets the call go; a live one counts the call and, with
// extendWaitOnCall, pushes its end out by its full length before rounding.
std::optional<int> TelegramRateLimiter::_duringWait(Wait &wait)
{
    const milliseconds left = wait.until - now();
    if (left <= milliseconds(0))
        return std::nullopt;
    ++_callsDuringWait;
    if (_limits.extendWaitOnCall)
        wait.until += wait.length;
    return wholeSecondsOf(wait.until - now());
}

std::optional<int> TelegramRateLimiter::admit(const QString &token, qint64 chatId)
{
    const ChatKey key{token, chatId};
    if (const std::optional<int> retry = _duringWait(_botWait[token])) {
        ++_refused;
        return retry;
    }
    if (const std::optional<int> retry = _duringWait(_chatWait[key])) {
        ++_refused;
        return retry;
    }

    const milliseconds t = now();
    milliseconds &chatTat = _chatTat[key];
    milliseconds &overallTat = _overallTat[token];
    const milliseconds chatDelay = _delayOf(_limits.perChat, chatTat);
    const milliseconds groupDelay = chatId < 0 ? _delayOf(_limits.perGroup, _groupTat[key]) : milliseconds(0);
    const milliseconds overallDelay = _delayOf(_limits.overall, overallTat);
    if (overallDelay > milliseconds(0)) {
        ++_refused;
        const int seconds = wholeSecondsOf(overallDelay);
        _botWait[token] = Wait{t + std::chrono::seconds(seconds), std::chrono::seconds(seconds)};
        return seconds;
    }
    if (chatDelay > milliseconds(0) || groupDelay > milliseconds(0)) {
        ++_refused;
        const int seconds = wholeSecondsOf(std::max(chatDelay, groupDelay));
        startWait(token, chatId, seconds);
        return seconds;
    }
    chatTat = std::max(chatTat, t) + _limits.perChat.interval;
    overallTat = std::max(overallTat, t) + _limits.overall.interval;
    if (chatId < 0) {
        milliseconds &groupTat = _groupTat[key];
        groupTat = std::max(groupTat, t) + _limits.perGroup.interval;
    }
    return std::nullopt;
}

void TelegramRateLimiter::startWait(const QString &token, qint64 chatId, int retryAfterSeconds)
{
    const milliseconds length = std::chrono::seconds(retryAfterSeconds);
    _chatWait[ChatKey{token, chatId}] = Wait{now() + length, length};
}

}  // namespace orva::test
