#pragma once

#include "core/clock.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orva::telegram {

// The pace the outbox keeps, a little under Telegram's limits. Telegram documents rough figures
// only: about one message a second to one chat (short bursts tolerated), 20 a minute to a group,
// about 30 a second in all. Each is kept as a token bucket (the generic cell rate algorithm):
// `burst` calls at once, then one per `interval`. The bursts are below Telegram's figures, so a
// call that reaches Telegram a little late after one that was early still fits.
struct SendLimits
{
    struct Bucket
    {
        int burst = 1;
        std::chrono::milliseconds interval{1000};
    };
    Bucket perChat{2, std::chrono::milliseconds(1000)};
    // Chats with a negative id (groups, supergroups, channels), besides perChat: 5 at once, then one
    // every 4 s, which is at most 20 in any minute.
    Bucket perGroup{5, std::chrono::milliseconds(4000)};
    Bucket overall{25, std::chrono::milliseconds(40)};
};

struct OutboxSettings
{
    // Empty: calls are not paced (only ordered and held during Telegram's waits).
    std::optional<SendLimits> pacing = SendLimits{};
    // Added to every retry_after: Telegram's seconds are rounded, and a call one moment too early
    // would be refused again and lengthen the wait.
    std::chrono::milliseconds waitMargin{500};
    // Calls waiting for one chat; past it the oldest status edit is dropped first, then a chat
    // action, and only then is a new message refused.
    int maxWaitingPerChat = 200;
    // A chat action ("typing") shows for about 5 s: one that waited longer is dropped.
    std::chrono::milliseconds chatActionLife{5000};
};

// How a call to a chat is treated while it waits.
enum class Importance {
    // Answers, questions, notices, deletions: never dropped, sent in the order they came.
    message,
    // A status edit or a reaction: only the newest of its kind for its message matters, so a newer
    // one replaces it while it waits. Goes after every waiting message.
    status,
    // A chat action: one per chat, goes last, dropped when stale or when a wait begins.
    action,
};

// Every call the bot makes to a chat passes through one outbox: one call at a time per chat, in
// the order of importance, paced to Telegram's limits on the client's clock. When Telegram answers
// 429 with retry_after, the chat (or, for a call to no chat, the whole bot) is held until the wait
// has passed: nothing calls during it, and the refused call goes first afterwards.
//
// A caller enters a call, awaits its turn, makes the call and leaves (the Place does that when it
// goes), or reports a refusal with hold() and awaits its turn again.
class Outbox final
{
public:
    struct Ticket;

    // A call's place in the outbox; letting it go lets the chat's next call go.
    class Place
    {
    public:
        Place(std::shared_ptr<Outbox> outbox, std::shared_ptr<Ticket> ticket);
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

        // Why the call was dropped, once turn() yielded false.
        QString dropReason() const;

        std::shared_ptr<Outbox> outbox;
        std::shared_ptr<Ticket> ticket;
    };

    class TurnAwaiter
    {
    public:
        explicit TurnAwaiter(std::shared_ptr<Ticket> ticket) : _ticket(std::move(ticket)) { }
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter) noexcept;
        // True: the call may go now. False: it was dropped and must not be made.
        bool await_resume() const noexcept;

    private:
        std::shared_ptr<Ticket> _ticket;
    };

    explicit Outbox(std::shared_ptr<core::Clock> clock, OutboxSettings settings = {});
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // A new call; no chat: a call that only a wait of the whole bot holds. `mergeKey` names what a
    // status call replaces (the same key of the same chat); a message with a key drops the status
    // calls waiting under it (a deletion drops its message's edits).
    // `keep` is what to keep of a message when the bot stops before it went (its method and
    // parameters); empty for calls worth nothing later.
    static std::unique_ptr<Place> enter(const std::shared_ptr<Outbox> &outbox, std::optional<qint64> chatId,
                                        Importance importance, QString mergeKey = {}, QJsonObject keep = {});
    // Resumes when the call may go (true) or has been dropped (false).
    static TurnAwaiter turn(const Place &place) { return TurnAwaiter(place.ticket); }
    // Telegram refused the call with retry_after: its chat (the whole bot for a call to no chat)
    // waits, and the call waits for its turn again at the head of its kind.
    void hold(const Place &place, std::chrono::seconds retryAfter);

    // The bot is stopping: a chat Telegram holds is not waited for any more. Its calls are
    // dropped, those with something to keep handed to setOnKept's receiver; other chats go on as
    // usual.
    void beginStop();
    // The bot has stopped: every call still waiting, and every call entered from now on, is
    // dropped, those with something to keep kept.
    void close();
    // The bot starts again: calls wait and go as usual.
    void reopen();
    // Receives what a stop keeps, in the order the calls came (per chat), as soon as it is dropped.
    void setOnKept(std::function<void(const QJsonObject &)> onKept) { _onKept = std::move(onKept); }

    // Calls waiting (not yet made) for `chatId`.
    int waiting(qint64 chatId) const;
    // Whether Telegram's wait holds the chat now.
    bool isHeld(qint64 chatId) const;

private:
    struct Lane
    {
        std::deque<std::shared_ptr<Ticket>> messages;
        std::deque<std::shared_ptr<Ticket>> statuses;
        std::shared_ptr<Ticket> action;
        std::shared_ptr<Ticket> inFlight;
        std::chrono::milliseconds heldUntil{0};
        std::chrono::milliseconds chatTat{0};
        std::chrono::milliseconds groupTat{0};
        int size() const { return int(messages.size() + statuses.size()) + (action ? 1 : 0); }
    };

    void _leave(const std::shared_ptr<Ticket> &ticket);
    void _admit(const std::shared_ptr<Ticket> &ticket);
    void _drop(const std::shared_ptr<Ticket> &ticket, const QString &reason);
    // Drops a call because the bot stops, keeping what it asked to keep.
    void _dropForStop(const std::shared_ptr<Ticket> &ticket);
    void _dropLaneForStop(Lane &lane);
    void _grant(const std::shared_ptr<Ticket> &ticket);
    void _pump();
    void _pumpOnce();
    void _wakeAt(std::chrono::milliseconds at);

    std::shared_ptr<core::Clock> _clock;
    OutboxSettings _settings;
    std::map<qint64, Lane> _lanes;
    std::deque<std::shared_ptr<Ticket>> _unbound;
    std::chrono::milliseconds _heldUntil{0};
    std::chrono::milliseconds _overallTat{0};
    std::unique_ptr<core::Clock::Timer> _wake;
    std::chrono::milliseconds _wakeTime{0};
    // Resumes waiting calls from the event loop, never from inside another call's step.
    std::unique_ptr<QObject> _resumer;
    bool _pumping = false;
    bool _pumpAgain = false;
    bool _stopping = false;
    bool _closed = false;
    std::function<void(const QJsonObject &)> _onKept;
};

}  // namespace orva::telegram
