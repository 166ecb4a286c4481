#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orva::bot {

// Where a status message is sent, edited and deleted. Edits and deletion ignore every failure:
// Telegram answers an unchanged text or a message that is already gone with an error that means
// nothing to the user.
class StatusMessageChannel
{
public:
    virtual ~StatusMessageChannel() = default;
    // Sends the message; its id, or none when it was not sent. `wanted` is asked right before the
    // request goes out (a send can wait for the connection): false leaves the message unsent.
    virtual QCoro::Task<std::optional<qint64>> send(QString text, std::function<bool()> wanted) = 0;
    // Sent without waiting for earlier edits to finish.
    virtual void edit(qint64 messageId, const QString &text) = 0;
    virtual QCoro::Task<> remove(qint64 messageId) = 0;
};

// The live status message of one CLI run: "Thinking..." sent the moment the run starts, without
// holding up the CLI, and kept edited while the CLI works. Until the CLI reports progress the text
// steps through phrases by elapsed time (checked every 5 seconds); after that it shows the newest
// progress line, edited at most once every 3 seconds counting from the last edit of any kind (the
// arrival of "Thinking..." counts), never the same text twice in a row. Progress that comes before
// "Thinking..." is out waits for it.
class DynamicStatusMessage final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPhraseInterval{5'000};
    static constexpr std::chrono::milliseconds kProgressInterval{3'000};

    // Starts sending "Thinking..." and returns at once.
    DynamicStatusMessage(std::shared_ptr<StatusMessageChannel> channel, std::shared_ptr<orva::core::Clock> clock);
    // A "Thinking..." that has not gone out stays unsent; one on its way is deleted on arrival.
    ~DynamicStatusMessage() override;

    // The message in the chat; none while "Thinking..." is on its way, or when it was not sent.
    std::optional<qint64> messageId() const;
    // "Thinking..." is on its way (or waits for the connection).
    bool sending() const;

    // A progress line of the CLI; may start a delayed edit that runs on its own.
    void updateProgress(const QString &line);
    // Stops every timer, and a "Thinking..." that has not gone out yet never goes; a message that
    // is out stays in the chat.
    void cancel();
    // Returns once "Thinking..." is no longer on its way: in the chat, refused, or left unsent.
    // What the caller sends next comes after it in the chat.
    QCoro::Task<> sent();
    // Stops every timer and deletes the message; one still on its way is deleted once it arrives.
    // Marks the message deleted before it waits, so a caller looking right after the call sees it;
    // a second call sends nothing.
    QCoro::Task<> deleteMessage();
    bool deleted() const;

    // The phrase shown after this many whole seconds without progress.
    static QString phraseFor(std::chrono::seconds elapsed);
    static QString progressText(const QString &line);

private:
    // What the send of "Thinking..." shares with the message: the send may outlive it.
    struct Delivery;
    static QCoro::Task<> _send(QPointer<DynamicStatusMessage> self, std::shared_ptr<Delivery> delivery);
    void _arrived();
    void _startUpdating();
    void _updateMessage();
    void _flushProgress();
    void _edit(const QString &text);

    std::shared_ptr<Delivery> _delivery;
    std::shared_ptr<orva::core::Clock> _clock;
    std::chrono::milliseconds _startedAt;
    std::chrono::milliseconds _lastEditAt;
    std::unique_ptr<orva::core::Clock::Timer> _phraseTimer;
    std::unique_ptr<orva::core::Clock::Timer> _flushTimer;
    bool _stopped = false;
    bool _showingProgress = false;
    QString _currentText;
    std::optional<QString> _pendingProgress;
};

}  // namespace orva::bot
