#include "bot/status_message.h"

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

DynamicStatusMessage::DynamicStatusMessage(std::unique_ptr<StatusMessageChannel> channel, qint64 chatId_,
                                           qint64 messageId_, std::shared_ptr<orva::core::Clock> clock)
    : chatId(chatId_)
    , messageId(messageId_)
    , _channel(std::move(channel))
    , _clock(orva::core::Clock::orSystem(std::move(clock)))
    , _startedAt(_clock->now())
    , _lastEditAt(_startedAt)
{
    _startUpdating();
}

DynamicStatusMessage::~DynamicStatusMessage() = default;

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
    if (_showingProgress)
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
    if (_stopped || _deleted)
        return;
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed == _currentText)
        return;
    _showingProgress = true;
    _pendingProgress = trimmed;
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
    if (!_pendingProgress || _stopped || _deleted || *_pendingProgress == _currentText)
        return;
    _currentText = *_pendingProgress;
    _edit(progressText(_currentText));
}

void DynamicStatusMessage::_edit(const QString &text)
{
    _lastEditAt = _clock->now();
    _channel->edit(text);
}

void DynamicStatusMessage::cancel()
{
    _stopped = true;
    _phraseTimer.reset();
    _flushTimer.reset();
}

QCoro::Task<> DynamicStatusMessage::deleteMessage()
{
    const bool alreadyDeleted = _deleted;
    _stopped = true;
    _deleted = true;
    _phraseTimer.reset();
    _flushTimer.reset();
    if (alreadyDeleted)
        co_return;
    // Only the channel's own task runs past this point; this object may be gone when it ends.
    co_await _channel->remove();
}

}  // namespace orva::bot
