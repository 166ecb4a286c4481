#pragma once

#include <QMap>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orva::test {

// Telegram's flood control as the fake Bot API plays it. Telegram documents only rough figures:
// about one message a second to one chat with short bursts tolerated, 20 a minute to a group, about
// 30 a second in all. Each is modelled as a token bucket (kept as the "theoretical arrival time" of
// the generic cell rate algorithm): `burst` calls at once, then one per `interval`. A call over a
// limit is refused 429 with parameters.retry_after, the whole seconds until the bucket takes it
// again, and the chat (or, for the overall limit, the bot) must then wait that long.
struct TelegramLimits
{
    struct Bucket
    {
        int burst = 1;
        std::chrono::milliseconds interval{1000};
    };
    Bucket perChat{3, std::chrono::milliseconds(1000)};
    // Chats with a negative id (groups and channels), besides perChat.
    Bucket perGroup{20, std::chrono::milliseconds(3000)};
    Bucket overall{30, std::chrono::milliseconds(34)};
    // A call during a wait is refused and lengthens the wait by its whole length again, as
    // Telegram does to bots that keep calling while told to wait.
    bool extendWaitOnCall = false;
};

// The limits' state for every bot and chat, on a time source the test gives (its manual clock).
class TelegramRateLimiter
{
public:
    TelegramRateLimiter(TelegramLimits limits, std::function<std::chrono::milliseconds()> now)
        : _limits(limits)
        , _now(std::move(now))
    {
    }

    std::chrono::milliseconds now() const { return _now(); }

    // A sending call of `token` to `chatId` arrives: empty when it may go, else the retry_after in
    // seconds to answer with.
    std::optional<int> admit(const QString &token, qint64 chatId);
    // A refusal that did not come from the limits (an injected 429) starts the chat's wait too.
    void startWait(const QString &token, qint64 chatId, int retryAfterSeconds);

    int callsDuringWait() const { return _callsDuringWait; }
    int refused() const { return _refused; }

private:
    struct Wait
    {
        std::chrono::milliseconds until{0};
        std::chrono::milliseconds length{0};
    };
    using ChatKey = QPair<QString, qint64>;

    // Time until `tat` takes one more call under `bucket`; zero when it takes it now.
    std::chrono::milliseconds _delayOf(const TelegramLimits::Bucket &bucket, std::chrono::milliseconds tat) const;
    std::optional<int> _duringWait(Wait &wait);

    TelegramLimits _limits;
    std::function<std::chrono::milliseconds()> _now;
    QMap<ChatKey, std::chrono::milliseconds> _chatTat;
    QMap<ChatKey, std::chrono::milliseconds> _groupTat;
    QMap<QString, std::chrono::milliseconds> _overallTat;
    QMap<ChatKey, Wait> _chatWait;
    QMap<QString, Wait> _botWait;
    int _callsDuringWait = 0;
    int _refused = 0;
};

}  // namespace orva::test
