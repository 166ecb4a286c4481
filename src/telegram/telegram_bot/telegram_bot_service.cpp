/*
 * Runs the bot's lifecycle around one BotApiClient held in _bot: start() builds the client and
 * starts polling, a polling error or a failed health probe sets _isRestarting, and _rebuildClient
 * swaps in a new client after a growing pause, while stop() and _stopForGood end the bot. Each
 * client's signals are ignored once that client is no longer _bot, so a replaced client that is
 * still shutting down cannot drive the service. Senders wait on the clientChanged and
 * pollGotThrough signals through _clientForSending and _clientAfterRefusal, and both paths that
 * end the bot emit both signals so these waits return. _onUpdate routes each update to the button
 * handler, a registered command or the message handler, each started as its own detached
 * coroutine.
 */
#include "telegram/telegram_bot/telegram_bot_service.h"

#include "build_config.h"
#include "core/detached_task.h"
#include "core/log_service.h"
#include "telegram/download_folder.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>

namespace orva::telegram {

namespace {

const QString kTag = QStringLiteral("Bot");

orva::core::LogService &logger()
{
    return orva::core::LogService::instance();
}

}  // namespace

TelegramBotService::TelegramBotService(QList<qint64> allowedUserIds_, QString botToken_, LogCallback onLog,
                                       StatusCallback onStatusChanged, QString projectPath_, bool skipPermissions_,
                                       QObject *parent)
    : TelegramBotService(std::move(allowedUserIds_), std::move(botToken_), std::move(onLog),
                         std::move(onStatusChanged), std::move(projectPath_), skipPermissions_, Timing{}, parent)
{
}

TelegramBotService::TelegramBotService(QList<qint64> allowedUserIds_, QString botToken_, LogCallback onLog,
                                       StatusCallback onStatusChanged, QString projectPath_, bool skipPermissions_,
                                       Timing timing, QObject *parent)
    : QObject(parent)
    , allowedUserIds(std::move(allowedUserIds_))
    , botToken(std::move(botToken_))
    , projectPath(std::move(projectPath_))
    , skipPermissions(skipPermissions_)
    , _timing(std::move(timing))
    , _onLog(std::move(onLog))
    , _onStatusChanged(std::move(onStatusChanged))
    , _claude(std::make_unique<orva::claude::ClaudeSpawner>())
{
    // Null callbacks become no-ops so every later call can skip the check. _lastCleanup starts at
    // now, so the health check's first timed cleanup waits a full cleanupInterval; start() runs
    // one at once anyway.
    if (!_onLog)
        _onLog = [](const QString &) {};
    if (!_onStatusChanged)
        _onStatusChanged = [] {};
    _lastCleanup = _timing.now();
    _tempImageDir = QDir::toNativeSeparators(QDir(projectPath).filePath(QStringLiteral(".telegram-images")));
    // A folder that must not be used is reported by the cleanup and by each refused download.
    if (!projectPath.isEmpty())
        prepareDownloadFolder(_tempImageDir);
}

TelegramBotService::~TelegramBotService()
{
    if (_bot)
        delete _bot.data();
}

void TelegramBotService::_spawn(QCoro::Task<> task)
{
    orva::core::startDetached(std::move(task), this);
}

// ---- lifecycle ----------------------------------------------------------------------------

BotApiClient *TelegramBotService::_createClient()
{
    // The client is a child of the service. Each lambda captures its own client and compares it
    // with _bot, so signals from a client that has been replaced or cleared are ignored.
    auto *client = new BotApiClient(botToken, BotApiClient::baseUrlFromEnvironment(), _timing.clientTimeouts, this);
    connect(client, &BotApiClient::updateReceived, this, [this, client](const Update &update) {
        if (client == _bot)
            _onUpdate(update);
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
    // A poll that succeeds during a restart ends the restart; every success also raises
    // _pollsGotThrough, which _clientAfterRefusal waits on before repeating a refused call.
    connect(client, &BotApiClient::pollSucceeded, this, [this, client] {
        if (client != _bot)
            return;
        if (_isRestarting)
            _onReconnected();
        ++_pollsGotThrough;
        Q_EMIT pollGotThrough();
    });
    // Rebuilds the command table for every new client; _setupHandlers clears it first, so rebuilds
    // never add duplicates.
    _setupHandlers();
    return client;
}

QCoro::Task<bool> TelegramBotService::start()
{
    if (_isRunning) {
        _onLog(QStringLiteral("Bot is already running"));
        co_return false;
    }
    if (botToken.isEmpty()) {
        _onLog(QStringLiteral("Error: Bot token is empty"));
        logger().error(kTag, QStringLiteral("Start failed: Bot token is empty"));
        co_return false;
    }
    _onLog(QStringLiteral("Starting Telegram bot..."));
    logger().info(kTag, QStringLiteral("Starting Telegram bot..."));
    logger().info(kTag, QStringLiteral("Project: %1").arg(projectPath));

    BotApiClient *client = _createClient();
    // _bot is set before startPolling, so the first updates and the first poll result already pass
    // the client == _bot checks in _createClient.
    _bot = client;
    _isRunning = true;
    _onStatusChanged();
    _onLog(QStringLiteral("Telegram bot started"));
    logger().info(kTag, QStringLiteral("Telegram bot started successfully"));
    client->startPolling();
    // The health timer, the first cleanup and the command registration start only once the client
    // exists; the last two run detached and start() does not wait for them.
    _startHealthCheck();
    _spawn(_cleanupOldTempFiles());
    _spawn(_registerBotCommands());
    co_return true;
}

void TelegramBotService::_onPollingError(const Error &error)
{
    logger().error(kTag, QStringLiteral("Telegram polling error: %1").arg(error.message));
    _onLog(QStringLiteral("Telegram error: %1").arg(error.message));
    // An error from the running client starts a rebuild; _attemptRestart returns at once if one is
    // already under way.
    _spawn(_attemptRestart());
}

void TelegramBotService::_onRestartPollingError(const Error &error)
{
    logger().error(kTag, QStringLiteral("Restart polling error: %1").arg(error.message));
    // A revoked token or a second program polling the token does not pass with time.
    if (error.isTokenRejected() || error.isConflict()) {
        _stopForGood(error);
        return;
    }
    // _attemptRestart set the counter to 1, so the first failed rebuild makes it 2 and waits
    // reconnectPause(2), which is 6 s with the default Timing.
    ++_reconnectAttempt;
    const auto pause = reconnectPause(_reconnectAttempt);
    _onLog(QStringLiteral("Reconnect failed: %1").arg(error.message));
    _onLog(QStringLiteral("Reconnecting in %1 (attempt %2)...").arg(describePause(pause)).arg(_reconnectAttempt));
    _spawn(_rebuildClient(pause));
}

std::chrono::milliseconds TelegramBotService::reconnectPause(int attempt) const
{
    // 3 s, 6 s, 12 s ... doubling from the first pause, never longer than the cap.
    auto pause = _timing.restartPause;
    // Example with the default 3 s and 300 s cap: attempt 3 doubles twice to 12 s; attempt 8
    // reaches 384 s on its last pass, the loop ends, and std::min brings it back to 300 s. An
    // attempt of 1 or less gives the first pause.
    for (int i = 1; i < attempt && pause < _timing.restartPauseMax; ++i)
        pause *= 2;
    return std::min(pause, _timing.restartPauseMax);
}

QString TelegramBotService::describePause(std::chrono::milliseconds pause)
{
    // Whole seconds print without decimals, others with one: 3000 ms gives "3 s", 1500 ms gives
    // "1.5 s".
    if (pause.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(pause.count() / 1000);
    return QStringLiteral("%1 s").arg(double(pause.count()) / 1000.0, 0, 'f', 1);
}

// Called only from the pollSucceeded handler while _isRestarting is set, so the attempt counter
// returns to zero only once a rebuilt client has really got through.
void TelegramBotService::_onReconnected()
{
    _isRestarting = false;
    _reconnectAttempt = 0;
    logger().info(kTag, QStringLiteral("Auto-restart successful"));
    _onLog(QStringLiteral("Reconnected"));
}

// Ends the bot without waiting: the client goes by deleteLater instead of an awaited stopPolling,
// and the run in progress is not ended here. Both signals wake the waiting senders, which then
// find no client and a stopped bot.
void TelegramBotService::_stopForGood(const Error &error)
{
    logger().error(kTag, QStringLiteral("Bot stopped: %1").arg(error.message));
    _onLog(QStringLiteral("Telegram error: %1").arg(error.message));
    _onLog(QStringLiteral("Bot stopped: %1").arg(error.message));
    if (_healthCheckTimer) {
        _healthCheckTimer->stop();
        _healthCheckTimer->deleteLater();
        _healthCheckTimer = nullptr;
    }
    // _bot is cleared before deleteLater, so no handler treats the dying client as the current
    // one.
    if (QPointer<BotApiClient> client = _bot) {
        _bot = nullptr;
        client->deleteLater();
    }
    _isRunning = false;
    _isRestarting = false;
    _reconnectAttempt = 0;
    Q_EMIT clientChanged();
    Q_EMIT pollGotThrough();
    _onStatusChanged();
}

QCoro::Task<> TelegramBotService::stop()
{
    // While a rebuild pauses there is no client, but the bot still runs: the stop must end the
    // rebuild too.
    if (!_isRunning) {
        _onLog(QStringLiteral("Bot is not running"));
        co_return;
    }
    _onLog(QStringLiteral("Stopping Telegram bot..."));
    logger().info(kTag, QStringLiteral("Stopping Telegram bot..."));
    // The timer goes first, so no tick can start a rebuild while the stop waits for the run to
    // end.
    if (_healthCheckTimer) {
        _healthCheckTimer->stop();
        _healthCheckTimer->deleteLater();
        _healthCheckTimer = nullptr;
    }
    QPointer<TelegramBotService> self(this);
    // A run still going would go on unattended and its answer would find no bot: it ends here,
    // and the chat is told.
    co_await _endRunOnComputer();
    if (!self)
        co_return;
    // _bot and the flags are cleared, and both signals fire, before stopPolling is awaited, so
    // senders waiting in _clientForSending or _clientAfterRefusal return with no client, and a
    // rebuild in its pause finds the bot stopped.
    QPointer<BotApiClient> client = _bot;
    _bot = nullptr;
    _isRunning = false;
    _isRestarting = false;
    Q_EMIT clientChanged();
    Q_EMIT pollGotThrough();
    if (client) {
        co_await client->stopPolling();
        if (!self)
            co_return;
        // The client may already be gone after the wait, so the QPointer is checked again.
        if (client)
            client->deleteLater();
    }
    _onStatusChanged();
    _onLog(QStringLiteral("Telegram bot stopped"));
    logger().info(kTag, QStringLiteral("Telegram bot stopped"));
}

void TelegramBotService::dispose(std::function<void()> onStopped)
{
    if (_healthCheckTimer) {
        _healthCheckTimer->stop();
        _healthCheckTimer->deleteLater();
        _healthCheckTimer = nullptr;
    }
    // stop() does its own check: when the bot is not running it only logs, and onStopped still
    // runs once that task ends.
    QCoro::connect(stop(), this, [onStopped = std::move(onStopped)] {
        if (onStopped)
            onStopped();
    });
}

void TelegramBotService::setUpdateRequired()
{
    _updateRequired = true;
    _onLog(QStringLiteral("Update required - blocking all messages"));
}

// ---- connection watch ---------------------------------------------------------------------

void TelegramBotService::_startHealthCheck()
{
    // Starting the check again replaces any earlier timer, so only one source of ticks exists.
    if (_healthCheckTimer) {
        _healthCheckTimer->stop();
        _healthCheckTimer->deleteLater();
    }
    _healthCheckTimer = new QTimer(this);
    _healthCheckTimer->setInterval(_timing.healthCheckInterval);
    // Each tick runs as a detached coroutine, so a slow probe never holds the timer;
    // _healthCheckTick itself skips ticks while a rebuild is under way.
    connect(_healthCheckTimer, &QTimer::timeout, this, [this] { _spawn(_healthCheckTick()); });
    _healthCheckTimer->start();
}

QCoro::Task<> TelegramBotService::_healthCheckTick()
{
    // No probe without a running client or during a rebuild; the cleanup then also waits for a
    // later tick.
    if (!_isRunning || !_bot || _isRestarting)
        co_return;
    QPointer<TelegramBotService> self(this);
    QPointer<BotApiClient> client = _bot;
    // The probe has its own short limit: a dead connection must not hold the check for the
    // client's usual 30 seconds.
    const Result<User> me = co_await client->getMe(_timing.healthCheckTimeout);
    if (!self)
        co_return;
    if (!me.ok()) {
        logger().warn(kTag, QStringLiteral("Health check failed: %1").arg(me.error().message));
        _onLog(QStringLiteral("Connection lost, reconnecting..."));
        // Awaited, so the cleanup below runs only after the rebuild's pause has passed and a new
        // client has been put in place.
        co_await _attemptRestart();
        if (!self)
            co_return;
    }
    const QDateTime now = _timing.now();
    // With the defaults, the cleanup runs on the first tick at least 6 hours after the last one,
    // so with 5-minute ticks roughly every 6 hours.
    if (_lastCleanup.msecsTo(now) >= _timing.cleanupInterval.count()) {
        _lastCleanup = now;
        co_await _cleanupOldTempFiles();
    }
}

QCoro::Task<> TelegramBotService::_attemptRestart()
{
    if (_isRestarting)
        co_return;
    // The flag is set before any wait, so a second error or tick arriving meanwhile returns at the
    // check above instead of starting another rebuild.
    _isRestarting = true;
    _reconnectAttempt = 1;
    logger().warn(kTag, QStringLiteral("Attempting auto-restart..."));
    _onLog(QStringLiteral("Reconnecting..."));
    co_await _rebuildClient(_timing.restartPause);
}

QCoro::Task<> TelegramBotService::_rebuildClient(std::chrono::milliseconds pause)
{
    QPointer<TelegramBotService> self(this);
    if (QPointer<BotApiClient> old = _bot) {
        // The new client goes on where this one stopped: updates already handed out are not
        // handed out again.
        _carriedOffset = std::max(_carriedOffset, old->nextOffset());
        // Cleared before the old client stops, so its last signals are ignored and senders in
        // _clientForSending wait for the new client instead of using the old one.
        _bot = nullptr;
        co_await old->stopPolling();
        if (old)
            old->deleteLater();
        if (!self)
            co_return;
    }
    co_await sleepOn(_runClock, pause);
    if (!self)
        co_return;
    if (!_isRunning || _bot) {
        // Stopped while the pause ran (or already rebuilt): nothing to do.
        co_return;
    }

    BotApiClient *client = _createClient();
    // Set before polling starts, so the first request already asks from the carried offset.
    client->setNextOffset(_carriedOffset);
    _bot = client;
    client->startPolling();
    logger().info(kTag, QStringLiteral("Auto-restart: new connection started (attempt %1)").arg(_reconnectAttempt));
    // Messages of runs that waited for a client go out through this one.
    Q_EMIT clientChanged();
}

QCoro::Task<QPointer<BotApiClient>> TelegramBotService::_clientForSending()
{
    QPointer<TelegramBotService> self(this);
    // During a rebuild's pause there is no client; a message waits for the next one, which
    // comes within the longest pause, or for the bot's end.
    while (self && !_bot && _isRunning && _isRestarting)
        co_await qCoro(this, &TelegramBotService::clientChanged);
    if (!self)
        co_return QPointer<BotApiClient>();
    co_return QPointer<BotApiClient>(_bot);  // a copy: returning the member would move it out
}

QCoro::Task<QPointer<BotApiClient>> TelegramBotService::_clientAfterRefusal(quint64 pollsBefore)
{
    QPointer<TelegramBotService> self(this);
    // Returns once any poll has succeeded since pollsBefore was read, or once the bot has stopped;
    // stop() and _stopForGood both emit pollGotThrough, so this loop wakes and ends.
    while (self && _isRunning && _pollsGotThrough == pollsBefore)
        co_await qCoro(this, &TelegramBotService::pollGotThrough);
    if (!self)
        co_return QPointer<BotApiClient>();
    // Then the same wait as any sender, in case a rebuild began meanwhile.
    co_return co_await _clientForSending();
}

// Cancelled is the kind the senders treat as a dropped message when _bot is also null.
Error TelegramBotService::_notRunning()
{
    return Error{ErrorKind::cancelled, QStringLiteral("Bot is not running"), 0, 0, {}, {}};
}

QCoro::Task<> TelegramBotService::_cleanupOldTempFiles()
{
    if (_tempImageDir.isEmpty())
        co_return;
    // The cutoff lies tempFileMaxAge before now: with the defaults, 24 hours back.
    const QDateTime cutoff = _timing.now().addMSecs(-_timing.tempFileMaxAge.count());
    const CleanupOutcome outcome = cleanDownloadFolder(_tempImageDir, cutoff);
    if (outcome.refused) {
        // The folder is part of the user's repository: a link there could point at their sources.
        _onLog(QStringLiteral("Old downloads not cleaned: %1").arg(*outcome.refused));
        logger().warn(kTag, QStringLiteral("Temp cleanup skipped: %1").arg(*outcome.refused));
    }
    // Other errors go only to the debug log; the activity log hears only of a refused folder.
    if (outcome.error)
        logger().debug(kTag, QStringLiteral("Temp cleanup error: %1").arg(*outcome.error));
    co_return;
}

// ---- dispatch -----------------------------------------------------------------------------

void TelegramBotService::_setupHandlers()
{
    // Commands in the order they are tried; the message handler and the button handler come
    // after them (see _onUpdate).
    _commands.clear();
    _commands.push_back({QStringLiteral("start"), &TelegramBotService::_onStartCommand});
    _commands.push_back({QStringLiteral("status"), &TelegramBotService::_onStatusCommand});
    _commands.push_back({QStringLiteral("cancel"), &TelegramBotService::_onCancelCommand});
    _commands.push_back({QStringLiteral("context"), &TelegramBotService::_onContextCommand});
    _commands.push_back({QStringLiteral("session"), &TelegramBotService::_onSessionCommand});
    _commands.push_back({QStringLiteral("stub"), &TelegramBotService::_onStubCommand});
    _commands.push_back({QStringLiteral("help"), &TelegramBotService::_onHelpCommand});
}

QString TelegramBotService::_commandOf(const Message &message) const
{
    const QString text = message.text.value_or(QString());
    if (!text.startsWith(QLatin1Char('/')))
        return {};
    // Example: "/status@MyBot now" gives the word "status@MyBot", split at the '@' into "status"
    // and the addressee "MyBot"; "status" comes back only when the bot's own username matches
    // without regard to case, and an unknown own username also gives an empty result.
    const QString word = text.section(QLatin1Char(' '), 0, 0).mid(1);
    const int at = word.indexOf(QLatin1Char('@'));
    if (at < 0)
        return word;
    const auto me = _bot ? _bot->me() : std::nullopt;
    const QString addressee = word.mid(at + 1);
    if (me && me->username && addressee.compare(*me->username, Qt::CaseInsensitive) == 0)
        return word.left(at);
    return {};  // a command meant for another bot
}

void TelegramBotService::_onUpdate(const Update &update)
{
    if (update.kind == UpdateKind::callbackQuery) {
        // Only presses that carry data reach the handler; others are dropped unanswered.
        if (update.callbackQuery && update.callbackQuery->data)
            _spawn(_onCallbackQuery(*update.callbackQuery));
        return;
    }
    // Business messages are not requested; one that arrives anyway is a message between a
    // Business account's owner and a customer: neither a prompt nor a command.
    if (!update.message || update.kind == UpdateKind::businessMessage
        || update.kind == UpdateKind::editedBusinessMessage)
        return;
    const Message &message = *update.message;
    // A command addressed to another bot, or one not in _commands, falls through and, unless the
    // update is an edit or a channel post, becomes a prompt.
    if (const QString command = _commandOf(message); !command.isEmpty()) {
        for (const CommandHandler &entry : _commands) {
            if (entry.command == command) {
                // The arguments are the rest of the text split on single spaces: "/session  abc"
                // gives ["", "abc"], and a bare "/help" gives an empty list.
                QStringList args = message.text->split(QLatin1Char(' '));
                args.removeFirst();
                _spawn((this->*entry.handler)(message, args));
                return;
            }
        }
    }
    // Edits and channel posts may run the commands above, but are never sent to the CLI as
    // prompts.
    if (update.isEdit() || update.kind == UpdateKind::channelPost)
        return;
    _spawn(_onMessage(message, {}));
}

// ---- shared by the handlers ---------------------------------------------------------------

bool TelegramBotService::_isUserAllowed(const std::optional<User> &sender) const
{
    // An empty list admits nobody, and neither does an update without a sender.
    if (!sender || allowedUserIds.isEmpty())
        return false;
    return allowedUserIds.contains(sender->id);
}

QCoro::Task<Result<Message>> TelegramBotService::_reply(const Message &to, QString text, SendMessageOptions options)
{
    const auto chatId = to.chatId();
    if (!chatId)
        co_return Error{ErrorKind::cancelled, QStringLiteral("No chat to answer"), 0, 0, {}, {}};
    // Answers go to the message's own topic unless the caller chose one.
    if (!options.messageThreadId)
        options.messageThreadId = to.replyThreadId();
    const qint64 chat = *chatId;
    QPointer<TelegramBotService> self(this);
    // Waits for a client as _sendText does, but sends only once: a refused connection is reported,
    // not repeated.
    QPointer<BotApiClient> client = co_await _clientForSending();
    if (!self)
        co_return Error{ErrorKind::cancelled, QStringLiteral("Bot is not running"), 0, 0, {}, {}};
    if (!client) {
        _reportDropped(text);
        co_return Error{ErrorKind::cancelled, QStringLiteral("Bot is not running"), 0, 0, {}, {}};
    }
    Result<Message> sent = co_await client->sendMessage(chat, text, std::move(options));
    if (self && !sent.ok())
        _reportSendFailure(sent.error());
    co_return sent;
}

QCoro::Task<> TelegramBotService::_sendUpdateRequiredMessage(qint64 chatId, std::optional<qint64> threadId)
{
    // Without a client the notice is skipped at once instead of waiting for a rebuild; the
    // Markdown parse mode renders the starred heading.
    if (!_bot)
        co_return;
    QPointer<BotApiClient> client = _bot;
    SendMessageOptions options;
    options.parseMode = QStringLiteral("Markdown");
    options.messageThreadId = threadId;
    const QString text = QStringLiteral(
                             "🔄 *Update Required*\n\nA new version of Orva Tesk is required to continue.\n\n"
                             "Please update the desktop app to continue using the bot.\n\n👉 ")
        + QString::fromLatin1(orva::build::kDownloadUrl);
    const Result<Message> sent = co_await client->sendMessage(chatId, text, options);
    if (!sent.ok())
        logger().warn(kTag, QStringLiteral("Send failed: %1").arg(sent.error().message));
}

}  // namespace orva::telegram
