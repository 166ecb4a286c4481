#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orva::bot {

// Where a status message's edits and its deletion go. Both ignore every failure: Telegram
// answers an unchanged text or a message that is already gone with an error that means nothing
// to the user.
class StatusMessageChannel
{
public:
    virtual ~StatusMessageChannel() = default;
    // Sent without waiting for earlier edits to finish.
    virtual void edit(const QString &text) = 0;
    virtual QCoro::Task<> remove() = 0;
};

// The live status message of one CLI run: the "Thinking..." message the caller sent, kept
// edited while the CLI works. Until the CLI reports progress the text steps through phrases by
// elapsed time (checked every 5 seconds); after that it shows the newest progress line, edited at
// most once every 3 seconds counting from the last edit of any kind, never the same text twice
// in a row.
class DynamicStatusMessage final
{
public:
    static constexpr std::chrono::milliseconds kPhraseInterval{5'000};
    static constexpr std::chrono::milliseconds kProgressInterval{3'000};

    DynamicStatusMessage(std::unique_ptr<StatusMessageChannel> channel, qint64 chatId, qint64 messageId,
                         std::shared_ptr<orva::core::Clock> clock);
    ~DynamicStatusMessage();
    DynamicStatusMessage(const DynamicStatusMessage &) = delete;
    DynamicStatusMessage &operator=(const DynamicStatusMessage &) = delete;

    const qint64 chatId;
    const qint64 messageId;

    // A progress line of the CLI; may start a delayed edit that runs on its own.
    void updateProgress(const QString &line);
    // Stops every timer; the message stays in the chat.
    void cancel();
    // Stops every timer and deletes the message. Marks the message deleted before it waits, so a
    // caller looking right after the call sees it; a second call sends nothing.
    QCoro::Task<> deleteMessage();
    bool deleted() const { return _deleted; }

    // The phrase shown after this many whole seconds without progress.
    static QString phraseFor(std::chrono::seconds elapsed);
    static QString progressText(const QString &line);

private:
    void _startUpdating();
    void _updateMessage();
    void _flushProgress();
    void _edit(const QString &text);

    std::unique_ptr<StatusMessageChannel> _channel;
    std::shared_ptr<orva::core::Clock> _clock;
    std::chrono::milliseconds _startedAt;
    std::chrono::milliseconds _lastEditAt;
    std::unique_ptr<orva::core::Clock::Timer> _phraseTimer;
    std::unique_ptr<orva::core::Clock::Timer> _flushTimer;
    bool _stopped = false;
    bool _deleted = false;
    bool _showingProgress = false;
    QString _currentText;
    std::optional<QString> _pendingProgress;
};

}  // namespace orva::bot
