#include "bot/bot_connection.h"

#include "bot/bot_log.h"
#include "bot/reply_texts.h"
#include "bot/unsent_messages.h"
#include "core/detached_task.h"

#include <QCoroSignal>

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

BotConnection::BotConnection(QString botToken, Timing timing, const BotContext &context, QObject *parent)
    : QObject(parent)
    , _botToken(std::move(botToken))
    , _timing(std::move(timing))
    , _context(context)
{
}

BotConnection::~BotConnection()
{
    destroyClient();
}

void BotConnection::destroyClient()
{
    if (_bot)
        delete _bot.data();
}

BotApiClient *BotConnection::_createClient()
{
    auto *client = new BotApiClient(_botToken, BotApiClient::baseUrlFromEnvironment(), _timing.clientTimeouts,
                                    _context.clock, this);
    // Every client of the bot shares one outbox: a rebuild keeps the chats' waits and pace.
    if (!_outbox) {
        _outbox = client->outbox();
        // Written at once: a message may be dropped by the stop after the bot is gone.
        if (!_context.projectPath.isEmpty()) {
            _outbox->setOnKept(
                [path = UnsentMessages::pathFor(_botToken, _context.projectPath)](const QJsonObject &kept) {
                    if (const std::optional<QString> problem = UnsentMessages::add(path, {kept}))
                        logger().warn(kBotLogTag, QStringLiteral("Unsent message not kept: %1").arg(*problem));
                    else
                        logger().info(kBotLogTag, QStringLiteral("Unsent message kept for the next start"));
                });
        }
    }
    client->setOutbox(_outbox);
    connect(client, &BotApiClient::updateReceived, this, [this, client](const Update &update) {
        if (client == _bot)
            Q_EMIT updateReceived(update);
    });
    // A client that fails while a rebuild is under way is a rebuilt one that never got through.
    connect(client, &BotApiClient::pollingFailed, this, [this, client](const Error &error) {
        if (client != _bot)
            return;
        if (_isRestarting)
            _onRestartPollingError(error);
        else
            _onPollingError(error);
    });
    connect(client, &BotApiClient::pollSucceeded, this, [this, client] {
        if (client != _bot)
            return;
        if (_isRestarting)
            _onReconnected();
        ++_pollsGotThrough;
        Q_EMIT pollGotThrough();
    });
    return client;
}

void BotConnection::open()
{
    BotApiClient *client = _createClient();
    _outbox->reopen();
    _bot = client;
    _isRunning = true;
    _context.statusChanged();
    _context.log(QStringLiteral("Telegram bot started"));
    logger().info(kBotLogTag, QStringLiteral("Telegram bot started successfully"));
    client->startPolling();
    _startHealthCheck();
}

void BotConnection::beginStop()
{
    if (_outbox)
        _outbox->beginStop();
}

QCoro::Task<> BotConnection::close()
{
    QPointer<BotConnection> self(this);
    QPointer<BotApiClient> client = _bot;
    // Nothing waits any more; what the user must see is kept for the next start.
    if (_outbox)
        _outbox->close();
    _bot = nullptr;
    _isRunning = false;
    _isRestarting = false;
    Q_EMIT clientChanged();
    Q_EMIT pollGotThrough();
    if (client) {
        co_await client->stopPolling();
        if (!self)
            co_return;
        if (client)
            client->deleteLater();
    }
}

void BotConnection::_onPollingError(const Error &error)
{
    logger().error(kBotLogTag, QStringLiteral("Telegram polling error: %1").arg(error.message));
    _context.log(QStringLiteral("Telegram error: %1").arg(error.message));
    orva::core::startDetached(attemptRestart(), this);
}

void BotConnection::_onRestartPollingError(const Error &error)
{
    logger().error(kBotLogTag, QStringLiteral("Restart polling error: %1").arg(error.message));
    // A revoked token or a second program polling the token does not pass with time.
    if (isTokenRejected(error) || isConflict(error)) {
        _stopForGood(error);
        return;
    }
    ++_reconnectAttempt;
    const auto pause = reconnectPause(_reconnectAttempt);
    _context.log(QStringLiteral("Reconnect failed: %1").arg(error.message));
    _context.log(QStringLiteral("Reconnecting in %1 (attempt %2)...").arg(describePause(pause)).arg(_reconnectAttempt));
    orva::core::startDetached(_rebuildClient(pause), this);
}

std::chrono::milliseconds BotConnection::reconnectPause(int attempt) const
{
    // 3 s, 6 s, 12 s ... doubling from the first pause, never longer than the cap.
    auto pause = _timing.restartPause;
    for (int i = 1; i < attempt && pause < _timing.restartPauseMax; ++i)
        pause *= 2;
    return std::min(pause, _timing.restartPauseMax);
}

QString BotConnection::describePause(std::chrono::milliseconds pause)
{
    if (pause.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(pause.count() / 1000);
    return QStringLiteral("%1 s").arg(double(pause.count()) / 1000.0, 0, 'f', 1);
}

void BotConnection::_onReconnected()
{
    _isRestarting = false;
    _reconnectAttempt = 0;
    logger().info(kBotLogTag, QStringLiteral("Auto-restart successful"));
    _context.log(QStringLiteral("Reconnected"));
}

void BotConnection::_stopForGood(const Error &error)
{
    logger().error(kBotLogTag, QStringLiteral("Bot stopped: %1").arg(error.message));
    _context.log(QStringLiteral("Telegram error: %1").arg(error.message));
    _context.log(QStringLiteral("Bot stopped: %1").arg(error.message));
    stopHealthCheck();
    if (QPointer<BotApiClient> client = _bot) {
        _bot = nullptr;
        client->deleteLater();
    }
    _isRunning = false;
    _isRestarting = false;
    _reconnectAttempt = 0;
    Q_EMIT clientChanged();
    Q_EMIT pollGotThrough();
    _context.statusChanged();
}

// ---- health check -------------------------------------------------------------------------

void BotConnection::stopHealthCheck()
{
    _healthCheckTimer.reset();
}

void BotConnection::_startHealthCheck()
{
    _healthCheckTimer = _context.clock->start(_timing.healthCheckInterval, true,
                                              [this] { orva::core::startDetached(healthCheckTick(), this); });
}

QCoro::Task<> BotConnection::healthCheckTick()
{
    if (!_isRunning || !_bot || _isRestarting)
        co_return;
    QPointer<BotConnection> self(this);
    QPointer<BotApiClient> client = _bot;
    // The probe has its own short limit: a dead connection must not hold the check for the
    // client's usual 30 seconds.
    const Result<User> me = co_await client->getMe(_timing.healthCheckTimeout);
    if (!self)
        co_return;
    if (!me.ok()) {
        logger().warn(kBotLogTag, QStringLiteral("Health check failed: %1").arg(me.error().message));
        _context.log(QStringLiteral("Connection lost, reconnecting..."));
        co_await attemptRestart();
        if (!self)
            co_return;
    }
    Q_EMIT healthChecked();
}

// ---- rebuilds -----------------------------------------------------------------------------

QCoro::Task<> BotConnection::attemptRestart()
{
    if (_isRestarting)
        co_return;
    _isRestarting = true;
    _reconnectAttempt = 1;
    logger().warn(kBotLogTag, QStringLiteral("Attempting auto-restart..."));
    _context.log(QStringLiteral("Reconnecting..."));
    co_await _rebuildClient(_timing.restartPause);
}

QCoro::Task<> BotConnection::_rebuildClient(std::chrono::milliseconds pause)
{
    QPointer<BotConnection> self(this);
    if (QPointer<BotApiClient> old = _bot) {
        // The new client goes on where this one stopped: updates already handed out are not
        // handed out again.
        _carriedOffset = std::max(_carriedOffset, old->nextOffset());
        _bot = nullptr;
        co_await old->stopPolling();
        if (old)
            old->deleteLater();
        if (!self)
            co_return;
    }
    co_await orva::core::sleepOn(_context.clock, pause);
    if (!self)
        co_return;
    if (!_isRunning || _bot) {
        // Stopped while the pause ran (or already rebuilt): nothing to do.
        co_return;
    }

    BotApiClient *client = _createClient();
    client->setNextOffset(_carriedOffset);
    _bot = client;
    client->startPolling();
    logger().info(kBotLogTag,
                  QStringLiteral("Auto-restart: new connection started (attempt %1)").arg(_reconnectAttempt));
    // Messages of runs that waited for a client go out through this one.
    Q_EMIT clientChanged();
}

QCoro::Task<QPointer<BotApiClient>> BotConnection::clientForSending()
{
    QPointer<BotConnection> self(this);
    // During a rebuild's pause there is no client; a message waits for the next one, which
    // comes within the longest pause, or for the bot's end.
    while (self && !_bot && _isRunning && _isRestarting)
        co_await qCoro(this, &BotConnection::clientChanged);
    if (!self)
        co_return QPointer<BotApiClient>();
    co_return QPointer<BotApiClient>(_bot);  // a copy: returning the member would move it out
}

QCoro::Task<QPointer<BotApiClient>> BotConnection::_clientAfterRefusal(quint64 pollsBefore)
{
    QPointer<BotConnection> self(this);
    while (self && _isRunning && _pollsGotThrough == pollsBefore)
        co_await qCoro(this, &BotConnection::pollGotThrough);
    if (!self)
        co_return QPointer<BotApiClient>();
    co_return co_await clientForSending();
}

Error notRunningError()
{
    return Error{ErrorKind::cancelled, kBotNotRunningError};
}

}  // namespace orva::bot
