#pragma once

#include "bot/bot_context.h"
#include "telegram/bot_api_client.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace orva::bot {

// The bot's link to Telegram: the Bot API client and its long polling, the periodic health
// check, and the rebuild of the client after a failure with growing pauses. A revoked token or
// a second program polling the same token stops the bot for good.
//
// The client is replaced on a rebuild; everything that sends asks for the client of the moment
// (client(), or clientForSending() to wait out a rebuild's pause).
class BotConnection final : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        std::chrono::milliseconds healthCheckInterval{300'000};
        std::chrono::milliseconds healthCheckTimeout{10'000};
        // The first rebuild waits restartPause; each further one in a row twice as long, up to
        // restartPauseMax. Counted on the bot's clock.
        std::chrono::milliseconds restartPause{3'000};
        std::chrono::milliseconds restartPauseMax{300'000};
        telegram::ClientTimeouts clientTimeouts{};
    };

    BotConnection(QString botToken, Timing timing, const BotContext &context, QObject *parent = nullptr);
    ~BotConnection() override;

    bool isRunning() const { return _isRunning; }
    bool isRestarting() const { return _isRestarting; }
    telegram::BotApiClient *client() const { return _bot; }
    // Deletes the client at once: every call still waiting on it ends as cancelled. The owner of
    // the components that wait on the connection calls it while they are whole; the destructor does it
    // otherwise.
    void destroyClient();

    // Makes the client, starts polling and the health check.
    void open();
    // The bot begins to stop: a chat Telegram holds is not waited for (telegram::Outbox::beginStop);
    // the messages it leaves unsent go to the project's UnsentMessages file.
    void beginStop();
    void stopHealthCheck();
    // Ends polling and lets the client go; the bot is then stopped.
    QCoro::Task<> close();

    // The client to send through now; while a rebuild is pending, the one it brings. None once
    // the bot has stopped.
    QCoro::Task<QPointer<telegram::BotApiClient>> clientForSending();
    // `call` through the client of the moment (waiting for it while a rebuild is pending); a
    // cancelled error once the bot has stopped. When the connection was refused the request never
    // left, which happens when a rebuilt client is used before the network is back: it runs again
    // once a poll has got through, a few times at most. A timeout or a reset is never repeated,
    // Telegram may have acted on it.
    template <typename T>
    QCoro::Task<core::Result<T>>
    callThroughOutage(std::function<QCoro::Task<core::Result<T>>(telegram::BotApiClient &)> call);

    QCoro::Task<> healthCheckTick();
    QCoro::Task<> attemptRestart();
    // The pause before the given rebuild in a row (1: the first).
    std::chrono::milliseconds reconnectPause(int attempt) const;

Q_SIGNALS:
    // An update from the client of the moment.
    void updateReceived(const orva::telegram::Update &update);
    // The client was replaced, or the bot ended: messages waiting for a client look again.
    void clientChanged();
    // A health check has ended with the connection in order or rebuilt.
    void healthChecked();
    // A poll of the client of the moment got through, or the bot ended: a message whose
    // connection was refused looks again.
    void pollGotThrough();

private:
    telegram::BotApiClient *_createClient();
    void _startHealthCheck();
    void _onPollingError(const core::Error &error);
    void _onRestartPollingError(const core::Error &error);
    void _onReconnected();
    // A revoked token or another program polling it: the bot stops until it is started again.
    void _stopForGood(const core::Error &error);
    // Replaces the client after `pause`, continuing from the old client's offset.
    QCoro::Task<> _rebuildClient(std::chrono::milliseconds pause);
    static QString describePause(std::chrono::milliseconds pause);
    // After a call whose connection was refused: the client to use once a poll has got through
    // since `pollsBefore`; none once the bot has stopped.
    QCoro::Task<QPointer<telegram::BotApiClient>> _clientAfterRefusal(quint64 pollsBefore);

    const QString _botToken;
    const Timing _timing;
    const BotContext &_context;
    QPointer<telegram::BotApiClient> _bot;
    std::shared_ptr<telegram::Outbox> _outbox;
    bool _isRunning = false;
    bool _isRestarting = false;
    int _reconnectAttempt = 0;
    // Polls of the client of the moment that got an answer, counted for messages that wait for
    // the connection to come back.
    quint64 _pollsGotThrough = 0;
    qint64 _carriedOffset = 0;
    std::unique_ptr<orva::core::Clock::Timer> _healthCheckTimer;
};

// The cancelled error of a call that found no bot to go through.
core::Error notRunningError();

template <typename T>
QCoro::Task<core::Result<T>>
BotConnection::callThroughOutage(std::function<QCoro::Task<core::Result<T>>(telegram::BotApiClient &)> call)
{
    // Enough for an outage that ends, and no loop when only these calls are refused.
    constexpr int kRepeatsAfterRefusal = 5;
    QPointer<BotConnection> self(this);
    QPointer<telegram::BotApiClient> client = co_await clientForSending();
    for (int repeat = 0;; ++repeat) {
        if (!self || !client)
            co_return notRunningError();
        const quint64 pollsBefore = _pollsGotThrough;
        core::Result<T> result = co_await call(*client);
        if (!self || result.ok() || !result.error().remote.neverSent || repeat == kRepeatsAfterRefusal)
            co_return result;
        client = co_await _clientAfterRefusal(pollsBefore);
    }
}

}  // namespace orva::bot
