#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orva::telegram {
class BotApiClient;
}

namespace orva::bot {

// The clock and timers one CLI run lives by: its status message's phrase and progress timers and
// its typing indicator. The program uses RunClock::system(); tests drive a manual clock and walk
// through ten minutes of a run in milliseconds.
class RunClock
{
public:
    // A started timer. Destroying the handle stops it; its callback never runs afterwards.
    class Timer
    {
    public:
        virtual ~Timer() = default;
    };

    virtual ~RunClock() = default;
    // Monotonic time since an arbitrary origin.
    virtual std::chrono::milliseconds now() const = 0;
    // Calls onTimeout once after `interval`, or every `interval` when repeating.
    virtual std::unique_ptr<Timer> start(std::chrono::milliseconds interval, bool repeating,
                                         std::function<void()> onTimeout) = 0;

    // The steady clock and Qt's precise timers (a coarse timer may fire up to 5 % early, which
    // would make a phrase tick see 4 instead of 5 elapsed seconds).
    static std::shared_ptr<RunClock> system();
};

// Waits `interval` on `clock`, so a manual clock in tests walks through long pauses at once.
QCoro::Task<> sleepOn(std::shared_ptr<RunClock> clock, std::chrono::milliseconds interval);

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

    // The Bot API: editMessageText / deleteMessage on the given message, plain text. A client that
    // is gone by then makes both do nothing.
    static std::unique_ptr<StatusMessageChannel> botApi(QPointer<telegram::BotApiClient> bot, qint64 chatId,
                                                        qint64 messageId);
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

    DynamicStatusMessage(QPointer<telegram::BotApiClient> bot, qint64 chatId, qint64 messageId,
                         std::shared_ptr<RunClock> clock = RunClock::system());
    DynamicStatusMessage(std::unique_ptr<StatusMessageChannel> channel, qint64 chatId, qint64 messageId,
                         std::shared_ptr<RunClock> clock);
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
    std::shared_ptr<RunClock> _clock;
    std::chrono::milliseconds _startedAt;
    std::chrono::milliseconds _lastEditAt;
    std::unique_ptr<RunClock::Timer> _phraseTimer;
    std::unique_ptr<RunClock::Timer> _flushTimer;
    bool _stopped = false;
    bool _deleted = false;
    bool _showingProgress = false;
    QString _currentText;
    std::optional<QString> _pendingProgress;
};

}  // namespace orva::bot
