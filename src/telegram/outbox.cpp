/*
 * Grants callers their turn to send: one lane per chat, plus a shared list for calls bound to no
 * chat. A caller enters to get a Place, then awaits a TurnAwaiter whose answer tells whether its
 * ticket was granted or dropped; destroying the Place leaves, which frees the lane and pumps
 * again. _pump gives each lane at most one call in flight (messages first, then statuses, then the
 * action) once any hold is over and the pacing buckets allow it, and arms one timer for the next
 * time something could move. hold puts a refused call back in front and holds its lane, or, for a
 * call to no chat, everything. beginStop and close drop waiting calls and hand their kept payloads
 * to _onKept.
 */
#include "telegram/outbox.h"

#include <QTimer>

#include <algorithm>

namespace orva::telegram {

using std::chrono::milliseconds;

// One caller's turn, shared by its Place and by whichever queue holds it, so either side can
// outlive the other.
struct Outbox::Ticket
{
    // waiting until _pump grants it or something drops it; hold sets a granted ticket back to
    // waiting.
    enum class State { waiting, granted, dropped };

    std::optional<qint64> chatId;
    Importance importance = Importance::message;
    // Statuses with the same non-empty key replace one another; a message with the key removes
    // waiting statuses that carry it.
    QString mergeKey;
    milliseconds enteredAt{0};
    State state = State::waiting;
    QString dropReason;
    std::coroutine_handle<> waiter;
    // Handed to _onKept when the ticket is dropped for a stop, and only if it is not empty.
    QJsonObject keep;
    // Resumes the waiter from the event loop; null once the outbox is gone.
    QObject *resumer = nullptr;
};

namespace {

// Time until a bucket whose theoretical arrival time is `tat` takes one more call.
milliseconds bucketDelay(const SendLimits::Bucket &bucket, milliseconds tat, milliseconds now)
{
    // This is a theoretical-arrival-time bucket. Example: with interval 1000 ms and burst 3, three
    // calls at one moment push tat to now+3000, so the fourth waits 3000 - 2000 = 1000 ms.
    return std::max(milliseconds(0), tat - bucket.interval * (bucket.burst - 1) - now);
}

void takeFromBucket(const SendLimits::Bucket &bucket, milliseconds &tat, milliseconds now)
{
    // Starting from max(tat, now) means idle time earns no credit beyond the burst.
    tat = std::max(tat, now) + bucket.interval;
}

}  // namespace

Outbox::Place::Place(std::shared_ptr<Outbox> box, std::shared_ptr<Ticket> entered)
    : outbox(std::move(box))
    , ticket(std::move(entered))
{
}

// The Place holds the outbox by shared_ptr, so the outbox is still alive here. Leaving removes the
// ticket wherever it waits and lets the next call through.
Outbox::Place::~Place()
{
    outbox->_leave(ticket);
}

QString Outbox::Place::dropReason() const
{
    return ticket->dropReason;
}

bool Outbox::TurnAwaiter::await_ready() const noexcept
{
    // A ticket granted or dropped before the await runs does not suspend at all.
    return _ticket->state != Ticket::State::waiting;
}

void Outbox::TurnAwaiter::await_suspend(std::coroutine_handle<> waiter) noexcept
{
    _ticket->waiter = waiter;
}

bool Outbox::TurnAwaiter::await_resume() const noexcept
{
    // False means the ticket was dropped; Place::dropReason says why.
    return _ticket->state == Ticket::State::granted;
}

Outbox::Outbox(std::shared_ptr<core::Clock> clock, OutboxSettings settings)
    : _clock(core::Clock::orSystem(std::move(clock)))
    , _settings(std::move(settings))
    , _resumer(std::make_unique<QObject>())
{
}

Outbox::~Outbox() = default;

// Static and given the shared_ptr so the Place can keep the outbox alive. The Place exists before
// _admit, because admission may drop the ticket at once.
std::unique_ptr<Outbox::Place> Outbox::enter(const std::shared_ptr<Outbox> &outbox, std::optional<qint64> chatId,
                                             Importance importance, QString mergeKey, QJsonObject keep)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->keep = std::move(keep);
    ticket->chatId = chatId;
    ticket->importance = importance;
    ticket->mergeKey = std::move(mergeKey);
    ticket->enteredAt = outbox->_clock->now();
    ticket->resumer = outbox->_resumer.get();
    auto place = std::make_unique<Place>(outbox, ticket);
    outbox->_admit(ticket);
    outbox->_pump();
    return place;
}

void Outbox::_admit(const std::shared_ptr<Ticket> &ticket)
{
    // Once closed, a new call is dropped on entry, and its kept payload goes to _onKept.
    if (_closed) {
        _dropForStop(ticket);
        return;
    }
    if (!ticket->chatId) {
        _unbound.push_back(ticket);
        return;
    }
    Lane &lane = _lanes[*ticket->chatId];
    switch (ticket->importance) {
    case Importance::message:
        // When a lane is full, a new message pushes out the oldest waiting status first, then the
        // waiting action; it is refused itself only when the lane holds messages alone.
        if (lane.size() >= _settings.maxWaitingPerChat) {
            if (!lane.statuses.empty()) {
                _drop(lane.statuses.front(), QStringLiteral("Too many calls waiting for this chat"));
                lane.statuses.pop_front();
            } else if (lane.action) {
                _drop(std::exchange(lane.action, nullptr), QStringLiteral("Too many calls waiting for this chat"));
            } else {
                _drop(ticket, QStringLiteral("Too many messages waiting for this chat"));
                return;
            }
        }
        // A message with a key ends what waits under it (a deletion, the edits of its message).
        if (!ticket->mergeKey.isEmpty()) {
            // E.g. a deletion entering with its message's key drops that message's edits still
            // waiting, since they would go to a deleted message.
            std::erase_if(lane.statuses, [&](const auto &waiting) {
                if (waiting->mergeKey != ticket->mergeKey)
                    return false;
                _drop(waiting, QStringLiteral("Its message is being deleted"));
                return true;
            });
        }
        lane.messages.push_back(ticket);
        return;
    case Importance::status: {
        // Only the newest text matters: it takes the place of the one it replaces.
        const auto same = std::find_if(lane.statuses.begin(), lane.statuses.end(), [&](const auto &waiting) {
            // An empty key matches nothing here, so statuses without a key never replace each
            // other on entry.
            return !ticket->mergeKey.isEmpty() && waiting->mergeKey == ticket->mergeKey;
        });
        if (same != lane.statuses.end()) {
            // The newer status takes the older one's place in the queue instead of going to the
            // back.
            _drop(*same, QStringLiteral("Replaced by a newer one"));
            *same = ticket;
            return;
        }
        // A status never pushes out a message or an action: when the lane is full and holds no
        // status, the new status itself is refused.
        if (lane.size() >= _settings.maxWaitingPerChat) {
            if (lane.statuses.empty()) {
                _drop(ticket, QStringLiteral("Too many calls waiting for this chat"));
                return;
            }
            _drop(lane.statuses.front(), QStringLiteral("Too many calls waiting for this chat"));
            lane.statuses.pop_front();
        }
        lane.statuses.push_back(ticket);
        return;
    }
    case Importance::action:
        // At most one action waits per chat; a newer one replaces it.
        if (lane.action)
            _drop(lane.action, QStringLiteral("Replaced by a newer one"));
        lane.action = ticket;
        return;
    }
}

void Outbox::_drop(const std::shared_ptr<Ticket> &ticket, const QString &reason)
{
    // The state is set before _grant so that _grant does not turn it into granted.
    ticket->state = Ticket::State::dropped;
    ticket->dropReason = reason;
    _grant(ticket);
}

void Outbox::_dropForStop(const std::shared_ptr<Ticket> &ticket)
{
    if (!ticket->keep.isEmpty() && _onKept)
        _onKept(ticket->keep);
    _drop(ticket, QStringLiteral("The bot stopped"));
}

void Outbox::_dropLaneForStop(Lane &lane)
{
    // std::exchange empties each queue first, so the lane holds nothing waiting afterwards.
    for (const auto &ticket : std::exchange(lane.messages, {}))
        _dropForStop(ticket);
    for (const auto &ticket : std::exchange(lane.statuses, {}))
        _dropForStop(ticket);
    if (lane.action)
        _dropForStop(std::exchange(lane.action, nullptr));
}

void Outbox::beginStop()
{
    // Stopping but not closed: calls still enter and are granted when their lane is free to send,
    // but calls behind a hold are dropped by the next pump instead of waiting it out.
    _stopping = true;
    _pump();
}

void Outbox::close()
{
    _stopping = true;
    _closed = true;
    // Only waiting unbound tickets are dropped; granted ones stay until their Place leaves.
    // In-flight lane calls are not touched.
    for (const auto &ticket : _unbound) {
        if (ticket->state == Ticket::State::waiting)
            _dropForStop(ticket);
    }
    for (auto &[chatId, lane] : _lanes)
        _dropLaneForStop(lane);
}

void Outbox::reopen()
{
    _stopping = false;
    _closed = false;
    _pump();
}

void Outbox::_grant(const std::shared_ptr<Ticket> &ticket)
{
    if (ticket->state == Ticket::State::waiting)
        ticket->state = Ticket::State::granted;
    // A caller that has not suspended yet finds the state when await_ready runs.
    if (!ticket->waiter)
        return;  // not suspended yet: its await finds the decision at once
    // The resume is deferred to the event loop, so the caller's coroutine does not run inside
    // _pump or inside whoever called _grant.
    QTimer::singleShot(0, ticket->resumer, [waiter = std::exchange(ticket->waiter, {})] { waiter.resume(); });
}

void Outbox::_leave(const std::shared_ptr<Ticket> &ticket)
{
    // Removes the ticket from every list it might sit in; clearing inFlight is what lets the
    // lane's next call through.
    if (!ticket->chatId) {
        std::erase(_unbound, ticket);
    } else if (auto found = _lanes.find(*ticket->chatId); found != _lanes.end()) {
        Lane &lane = found->second;
        if (lane.inFlight == ticket)
            lane.inFlight.reset();
        std::erase(lane.messages, ticket);
        std::erase(lane.statuses, ticket);
        if (lane.action == ticket)
            lane.action.reset();
    }
    // Dropping the handle means no later grant can resume a coroutine that has already left.
    ticket->waiter = {};
    _pump();
}

void Outbox::hold(const Place &place, std::chrono::seconds retryAfter)
{
    const std::shared_ptr<Ticket> &ticket = place.ticket;
    // The hold always lasts at least 1 s plus waitMargin; e.g. a retry_after of 0 still holds for
    // 1 s + waitMargin.
    const milliseconds until = _clock->now() + std::max(retryAfter, std::chrono::seconds(1)) + _settings.waitMargin;
    // Back to waiting, so the caller awaits its turn again before resending.
    ticket->state = Ticket::State::waiting;
    if (!ticket->chatId) {
        // A hold on a call to no chat also holds every lane, since each lane waits for the later
        // of the two holds.
        _heldUntil = std::max(_heldUntil, until);
        if (std::find(_unbound.begin(), _unbound.end(), ticket) == _unbound.end())
            _unbound.push_front(ticket);
        _pump();
        return;
    }
    Lane &lane = _lanes[*ticket->chatId];
    lane.heldUntil = std::max(lane.heldUntil, until);
    if (lane.inFlight == ticket)
        lane.inFlight.reset();
    // What a chat action would show is over by the end of the wait.
    if (lane.action)
        _drop(std::exchange(lane.action, nullptr), QStringLiteral("Telegram asked to wait"));
    switch (ticket->importance) {
    case Importance::message:
        // The refused message goes to the front, so it is sent again before the rest.
        lane.messages.push_front(ticket);
        break;
    case Importance::status:
        // A status of the same key that is already waiting makes the refused one obsolete.
        if (std::any_of(lane.statuses.begin(), lane.statuses.end(),
                        [&](const auto &waiting) { return waiting->mergeKey == ticket->mergeKey; }))
            _drop(ticket, QStringLiteral("Replaced by a newer one"));
        else
            lane.statuses.push_front(ticket);
        break;
    case Importance::action:
        _drop(ticket, QStringLiteral("Telegram asked to wait"));
        break;
    }
    _pump();
}

int Outbox::waiting(qint64 chatId) const
{
    const auto found = _lanes.find(chatId);
    // A chat without a lane has nothing waiting.
    return found == _lanes.end() ? 0 : found->second.size();
}

bool Outbox::isHeld(qint64 chatId) const
{
    const auto found = _lanes.find(chatId);
    const milliseconds now = _clock->now();
    // The hold on no-chat calls counts here too, because it also stops every lane.
    return now < _heldUntil || (found != _lanes.end() && now < found->second.heldUntil);
}

void Outbox::_pump()
{
    // A grant may end a call at once (a local failure), which leaves and pumps again.
    if (_pumping) {
        _pumpAgain = true;
        return;
    }
    _pumping = true;
    do {
        _pumpAgain = false;
        _pumpOnce();
    } while (_pumpAgain);
    _pumping = false;
}

void Outbox::_pumpOnce()
{
    const milliseconds now = _clock->now();
    std::optional<milliseconds> wake;
    const auto wakeAt = [&wake](milliseconds at) { wake = wake ? std::min(*wake, at) : at; };

    // During a hold, a stop drops waiting unbound calls rather than waiting; otherwise the pump is
    // set to wake when the hold ends.
    if (now < _heldUntil) {
        for (const auto &ticket : _unbound) {
            if (_stopping && ticket->state == Ticket::State::waiting)
                _dropForStop(ticket);
        }
        if (!_unbound.empty() && !_stopping)
            wakeAt(_heldUntil);
    } else {
        // All waiting unbound calls are granted together, without pacing or a limit of one.
        for (const auto &ticket : _unbound) {
            if (ticket->state == Ticket::State::waiting)
                _grant(ticket);
        }
    }

    for (auto it = _lanes.begin(); it != _lanes.end();) {
        const qint64 chatId = it->first;
        Lane &lane = it->second;
        // A waiting action older than chatActionLife is dropped, since what it would show is out
        // of date.
        if (lane.action && lane.action->state == Ticket::State::waiting
            && now - lane.action->enteredAt > _settings.chatActionLife)
            _drop(std::exchange(lane.action, nullptr), QStringLiteral("No longer current"));
        // A lane with a call in flight, or with nothing waiting, grants nothing this pass.
        if (lane.inFlight || lane.size() == 0) {
            // A lane with nothing to do and nothing to remember is forgotten.
            const bool idle = !lane.inFlight && lane.size() == 0 && lane.heldUntil <= now && lane.chatTat <= now
                && lane.groupTat <= now;
            it = idle ? _lanes.erase(it) : std::next(it);
            continue;
        }
        ++it;
        // A lane waits for the later of the global hold and its own.
        const milliseconds heldUntil = std::max(_heldUntil, lane.heldUntil);
        if (now < heldUntil) {
            // A stop does not wait out Telegram's wait: what must arrive is kept for the next start.
            if (_stopping)
                _dropLaneForStop(lane);
            else
                wakeAt(heldUntil);
            continue;
        }
        if (_settings.pacing) {
            const SendLimits &limits = *_settings.pacing;
            milliseconds delay =
                std::max(bucketDelay(limits.perChat, lane.chatTat, now), bucketDelay(limits.overall, _overallTat, now));
            // Negative ids, which Telegram uses for groups and channels, also pass through the
            // per-group bucket.
            if (chatId < 0)
                delay = std::max(delay, bucketDelay(limits.perGroup, lane.groupTat, now));
            if (delay > milliseconds(0)) {
                wakeAt(now + delay);
                continue;
            }
            // Tokens are taken only when a call is actually granted in this pass.
            takeFromBucket(limits.perChat, lane.chatTat, now);
            takeFromBucket(limits.overall, _overallTat, now);
            if (chatId < 0)
                takeFromBucket(limits.perGroup, lane.groupTat, now);
        }
        std::shared_ptr<Ticket> next;
        // Messages go before statuses, and statuses before the action.
        if (!lane.messages.empty()) {
            next = lane.messages.front();
            lane.messages.pop_front();
        } else if (!lane.statuses.empty()) {
            next = lane.statuses.front();
            lane.statuses.pop_front();
        } else {
            next = std::exchange(lane.action, nullptr);
        }
        // The lane stays busy until this ticket's Place leaves or hold sends it back to waiting.
        lane.inFlight = next;
        _grant(next);
    }

    // A single timer serves the earliest time any lane or the unbound list could move.
    if (wake)
        _wakeAt(*wake);
}

void Outbox::_wakeAt(milliseconds at)
{
    // A pending wake no later than `at` already covers it; otherwise a new timer is started for
    // the earlier time.
    if (_wake && _wakeTime <= at)
        return;
    _wakeTime = at;
    _wake = _clock->start(std::max(milliseconds(0), at - _clock->now()), false, [this] {
        // Cleared before pumping, so the pump can arm a new wake.
        _wake.reset();
        _pump();
    });
}

}  // namespace orva::telegram
