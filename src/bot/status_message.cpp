#include "bot/status_message.h"

#include "core/detached_task.h"

#include <QCoroSignal>
#include <QPointer>

#include <array>
#include <utility>

namespace orva::bot {

using namespace std::chrono_literals;

namespace {

struct Phrase
{
    std::chrono::seconds from;
    const char *text;
};

constexpr std::array<Phrase, 8> kPhrases{{
    {0s, "Thinking..."},
    {5s, "Working on it..."},
    {15s, "Still working..."},
    {30s, "This might take a moment..."},
    {60s, "Processing... complex task!"},
    {120s, "Still at it... hang tight!"},
    {300s, "This is taking a while..."},
    {600s, "This is taking very long. If it seems unreasonable for your request, you can send /cancel"},
}};

}  // namespace

// Tells those who wait that the send of "Thinking..." is over.
class StatusDeliverySignal final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void settled();
};

struct DynamicStatusMessage::Delivery
{
    std::shared_ptr<StatusMessageChannel> channel;
    std::optional<qint64> messageId;
    // cancel(): a "Thinking..." that has not gone out yet stays unsent.
    bool unwanted = false;
    bool deleted = false;
    // The send is over, and so is the deletion it owed when the message was deleted on its way.
    bool settled = false;
    StatusDeliverySignal signal;
};

DynamicStatusMessage::DynamicStatusMessage(std::shared_ptr<StatusMessageChannel> channel,
                                           std::shared_ptr<orva::core::Clock> clock)
    : _delivery(std::make_shared<Delivery>())
    , _clock(orva::core::Clock::orSystem(std::move(clock)))
    , _startedAt(_clock->now())
    , _lastEditAt(_startedAt)
{
    _delivery->channel = std::move(channel);
    _startUpdating();
    orva::core::startDetached(_send(QPointer<DynamicStatusMessage>(this), _delivery), this);
}

// A message whose run is gone is not sent any more; one already on its way is removed on arrival.
DynamicStatusMessage::~DynamicStatusMessage()
{
    _delivery->unwanted = true;
}

QCoro::Task<> DynamicStatusMessage::_send(QPointer<DynamicStatusMessage> self, std::shared_ptr<Delivery> delivery)
{
    std::function<bool()> wanted = [delivery] { return !delivery->unwanted; };
    const std::optional<qint64> id = co_await delivery->channel->send(QStringLiteral("Thinking..."), std::move(wanted));
    delivery->messageId = id;
    // Deleted while on its way, or its run is gone: it leaves the chat at once.
    if (id && (delivery->deleted || !self)) {
        delivery->deleted = true;
        co_await delivery->channel->remove(*id);
    }
    delivery->settled = true;
    if (self && id && !delivery->deleted)
        self->_arrived();
    Q_EMIT delivery->signal.settled();
}

void DynamicStatusMessage::_arrived()
{
    _lastEditAt = _clock->now();
    if (_pendingProgress && !_stopped && !_flushTimer)
        _flushTimer = _clock->start(kProgressInterval, false, [this] { _flushProgress(); });
}

std::optional<qint64> DynamicStatusMessage::messageId() const
{
    return _delivery->settled ? _delivery->messageId : std::nullopt;
}

bool DynamicStatusMessage::sending() const
{
    return !_delivery->settled;
}

bool DynamicStatusMessage::deleted() const
{
    return _delivery->deleted;
}

QString DynamicStatusMessage::phraseFor(std::chrono::seconds elapsed)
{
    const char *text = kPhrases.front().text;
    for (const Phrase &phrase : kPhrases) {
        if (phrase.from <= elapsed)
            text = phrase.text;
    }
    return QString::fromUtf8(text);
}

QString DynamicStatusMessage::progressText(const QString &line)
{
    return QStringLiteral("💭 Working…\n└ ") + line;
}

void DynamicStatusMessage::_startUpdating()
{
    _phraseTimer = _clock->start(kPhraseInterval, true, [this] {
        if (!_stopped)
            _updateMessage();
    });
}

void DynamicStatusMessage::_updateMessage()
{
    // A phrase due while "Thinking..." is on its way is written at the next tick.
    if (_showingProgress || !messageId())
        return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(_clock->now() - _startedAt);
    const QString phrase = phraseFor(elapsed);
    if (phrase == _currentText)
        return;
    _currentText = phrase;
    _edit(phrase);
}

void DynamicStatusMessage::updateProgress(const QString &line)
{
    if (_stopped || deleted())
        return;
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed == _currentText)
        return;
    _showingProgress = true;
    _pendingProgress = trimmed;
    // Shown once "Thinking..." is there to be edited.
    if (!messageId())
        return;
    const auto since = _clock->now() - _lastEditAt;
    if (since >= kProgressInterval) {
        _flushProgress();
        return;
    }
    // A flush already waiting will write the newest line; lines in between are dropped.
    if (!_flushTimer)
        _flushTimer = _clock->start(kProgressInterval - since, false, [this] { _flushProgress(); });
}

void DynamicStatusMessage::_flushProgress()
{
    _flushTimer.reset();
    if (!_pendingProgress || _stopped || deleted() || !messageId() || *_pendingProgress == _currentText)
        return;
    _currentText = *_pendingProgress;
    _edit(progressText(_currentText));
}

void DynamicStatusMessage::_edit(const QString &text)
{
    _lastEditAt = _clock->now();
    _delivery->channel->edit(*_delivery->messageId, text);
}

void DynamicStatusMessage::cancel()
{
    _stopped = true;
    _delivery->unwanted = true;
    _phraseTimer.reset();
    _flushTimer.reset();
}

QCoro::Task<> DynamicStatusMessage::sent()
{
    // The delivery, not this object, is waited on: it stays while the send goes on.
    const std::shared_ptr<Delivery> delivery = _delivery;
    while (!delivery->settled)
        co_await qCoro(&delivery->signal, &StatusDeliverySignal::settled);
}

QCoro::Task<> DynamicStatusMessage::deleteMessage()
{
    const std::shared_ptr<Delivery> delivery = _delivery;
    const bool alreadyDeleted = delivery->deleted;
    cancel();
    delivery->deleted = true;
    if (alreadyDeleted)
        co_return;
    // Only the delivery's own tasks run past this point; this object may be gone when they end.
    if (!delivery->settled) {
        // The send removes what arrives after the deletion was asked for.
        while (!delivery->settled)
            co_await qCoro(&delivery->signal, &StatusDeliverySignal::settled);
        co_return;
    }
    if (delivery->messageId)
        co_await delivery->channel->remove(*delivery->messageId);
}

}  // namespace orva::bot

#include "status_message.moc"
