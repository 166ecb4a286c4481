#include "bot/telegram_bot_service.h"

#include "bot/attachments.h"
#include "bot/bot_connection.h"
#include "bot/bot_log.h"
#include "bot/commands.h"
#include "bot/download_folder.h"
#include "bot/permission_questions.h"
#include "bot/prompt_queue.h"
#include "bot/quoted_words.h"
#include "bot/reply_texts.h"
#include "bot/response_delivery.h"
#include "bot/session_choice.h"
#include "bot/session_picker_view.h"
#include "bot/ship/ship_room.h"
#include "bot/text_helpers.h"
#include "bot/unsent_messages.h"
#include "bot/usage_tally.h"
#include "claude/claude_spawner.h"
#include "core/detached_task.h"
#include "core/shown_text.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <exception>

namespace orva::bot {

using namespace orva::telegram;

TelegramBotService::TelegramBotService(QList<qint64> allowedUserIds_, QString botToken_, LogCallback onLog,
                                       StatusCallback onStatusChanged, QString projectPath_, bool skipPermissions_,
                                       QObject *parent)
    : TelegramBotService(std::move(allowedUserIds_), std::move(botToken_), std::move(onLog), std::move(onStatusChanged),
                         std::move(projectPath_), skipPermissions_, Timing{}, parent)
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
    , _claude(std::make_unique<orva::claude::ClaudeSpawner>())
{
    _context.projectPath = projectPath;
    _context.skipPermissions = skipPermissions;
    _context.claude = _claude.get();
    // With "Start Claude with the bot", one is always ready: a new one follows each that waited
    // its idle time.
    _claude->setOnIdleEnd([this](const QString &) { QTimer::singleShot(0, this, [this] { _prepareClaude(); }); });
    // Activity lines quote the CLI's output, and a terminal shows them in headless mode: its
    // escape sequences must not reach one.
    _context.log = onLog
        ? LogCallback([log = std::move(onLog)](const QString &line) { log(orva::core::terminalSafe(line)); })
        : LogCallback([](const QString &) {});
    _context.statusChanged = onStatusChanged ? std::move(onStatusChanged) : StatusCallback([] {});
    _context.transcriptionTimeLimit = _timing.transcriptionTimeLimit;
    _lastCleanup = _context.clock->localDateTime();
    _tempImageDir = QDir::toNativeSeparators(QDir(projectPath).filePath(QStringLiteral(".telegram-images")));
    // A folder that must not be used is reported by the cleanup and by each refused download.
    if (!projectPath.isEmpty())
        prepareDownloadFolder(_tempImageDir);

    _connection = std::make_unique<BotConnection>(botToken, _timing.connection, _context);
    _delivery = std::make_unique<ResponseDelivery>(*_connection, _context);
    _questions = std::make_unique<PermissionQuestions>(*_connection, _context);
    _pipeline = std::make_unique<RunPipeline>(*_connection, *_delivery, *_questions, _context);
    _sessions = std::make_unique<SessionChoice>(*_connection, *_delivery, *_pipeline, _context);
    _attachments = std::make_unique<AttachmentCollector>(_tempImageDir, *_connection, *_delivery, *_pipeline,
                                                         *_sessions, _context);
    _commands = std::make_unique<BotCommands>(*_connection, *_delivery, *_sessions, *_questions, *_pipeline, _context);
    _ship = std::make_unique<ship::ShipRoom>(*_connection, *_delivery, *_pipeline, _context);
    QPointer<ship::ShipRoom> ship = _ship.get();
    _pipeline->setRunHooks(
        [ship](qint64, std::optional<qint64>) {
            return ship ? ship->noteTreeBeforeRun() : []() -> QCoro::Task<> { co_return; }();
        },
        [ship](qint64 chatId, std::optional<qint64> threadId) {
            return ship ? ship->showChangesAfterRun(chatId, threadId) : []() -> QCoro::Task<> { co_return; }();
        });
    _commands->setModelSetter([this](const QString &model) {
        _context.model = model;
        if (_onModelChosen)
            _onModelChosen(model);
    });
    if (!projectPath.isEmpty()) {
        const QString journal = PromptQueue::journalPathFor(botToken, projectPath);
        const QString usage = UsageTally::pathFor(botToken, projectPath);
        takeOverFolderFile(PromptQueue::folderJournalPathFor(projectPath), journal);
        takeOverFolderFile(UsageTally::folderPathFor(projectPath), usage);
        _pipeline->setJournalPath(journal);
        _pipeline->setUsagePath(usage);
    }

    QPointer<SessionChoice> sessions = _sessions.get();
    _pipeline->setOnContextFull([sessions](RunPipeline::RunRequest request) {
        if (!sessions)
            return []() -> QCoro::Task<> { co_return; }();
        return sessions->offerSessions(std::move(request));
    });
    connect(_connection.get(), &BotConnection::updateReceived, this, &TelegramBotService::_onUpdate);
    connect(_connection.get(), &BotConnection::clientChanged, this, &TelegramBotService::clientChanged);
    connect(_connection.get(), &BotConnection::healthChecked, this, &TelegramBotService::_cleanupIfDue);
}

TelegramBotService::~TelegramBotService()
{
    // The client goes first, while every component that may still wait on it is whole.
    _connection->destroyClient();
}

void TelegramBotService::setClock(std::shared_ptr<orva::core::Clock> clock)
{
    _context.clock = orva::core::Clock::orSystem(std::move(clock));
    _claude->setClock(_context.clock);
    _lastCleanup = _context.clock->localDateTime();
}

void TelegramBotService::setVoiceTranscription(orva::core::VoiceTranscription voice)
{
    _context.voiceTranscription = std::move(voice);
}

void TelegramBotService::setKeepClaudeReady(std::chrono::milliseconds idleLimit)
{
    if (idleLimit == _context.keepClaudeReady)
        return;
    _context.keepClaudeReady = idleLimit;
    // The CLIs kept so far were kept for the old time; a new one is kept from the next run on.
    _claude->endReady();
    _prepareClaude();
}

QCoro::Task<> TelegramBotService::_onTellButton(Message queued)
{
    QPointer<TelegramBotService> self(this);
    const std::optional<qint64> chatId = queued.chatId();
    if (!chatId)
        co_return;
    QPointer<BotApiClient> client = co_await _connection->clientForSending();
    if (!self || !client)
        co_return;
    // The button has done its work: it goes from the notice.
    EditMessageOptions edit;
    edit.replyMarkup = InlineKeyboardMarkup{};
    (void)co_await client->editMessageText(*chatId, queued.messageId, queued.text.value_or(QString()), edit);
    if (!self || !client)
        co_return;
    // The reply goes to the user's message, which the notice answered.
    SendMessageOptions options;
    options.messageThreadId = queued.replyThreadId();
    if (queued.replyToMessage)
        options.replyToMessageId = queued.replyToMessage->messageId;
    const orva::core::Result<Message> sent = co_await client->sendMessage(*chatId, kSentToRunningText, options);
    if (self && !sent.ok())
        _delivery->reportSendFailure(sent.error());
}

void TelegramBotService::_spawn(QCoro::Task<> task)
{
    orva::core::startDetached(std::move(task), this);
}

bool TelegramBotService::isRunning() const
{
    return _connection->isRunning();
}

bool TelegramBotService::isRestarting() const
{
    return _connection->isRestarting();
}

BotApiClient *TelegramBotService::bot() const
{
    return _connection->client();
}

std::chrono::milliseconds TelegramBotService::reconnectPause(int attempt) const
{
    return _connection->reconnectPause(attempt);
}

QCoro::Task<> TelegramBotService::healthCheckTick()
{
    return _connection->healthCheckTick();
}

// ---- lifecycle ----------------------------------------------------------------------------

QCoro::Task<bool> TelegramBotService::start()
{
    if (_connection->isRunning()) {
        _context.log(QStringLiteral("Bot is already running"));
        co_return false;
    }
    if (botToken.isEmpty()) {
        _context.log(QStringLiteral("Error: Bot token is empty"));
        logger().error(kBotLogTag, QStringLiteral("Start failed: Bot token is empty"));
        co_return false;
    }
    _context.activity(QStringLiteral("Starting Telegram bot..."));
    logger().info(kBotLogTag, QStringLiteral("Project: %1").arg(projectPath));

    _pipeline->setClosing(false);
    _connection->open();
    _spawn(_sendUnsent());
    // Before the first update is dispatched: prompts from before go first.
    _pipeline->resumeLeftOver();
    _spawn(cleanupOldDownloads());
    _spawn(_commands->registerMenu());
    _prepareClaude();
    co_return true;
}

void TelegramBotService::setStartClaudeWithBot(bool start)
{
    _startClaudeWithBot = start;
    if (start)
        _prepareClaude();
}

void TelegramBotService::_prepareClaude()
{
    if (!_startClaudeWithBot || !_connection->isRunning() || _context.keepClaudeReady.count() <= 0)
        return;
    // The allowed user's private chat: where the next message comes from.
    for (const qint64 user : std::as_const(allowedUserIds)) {
        _spawn(_claude->prepareReady(projectPath, skipPermissions,
                                     {RunPipeline::readyChatKey(user, std::nullopt), _context.keepClaudeReady}));
    }
}

QCoro::Task<> TelegramBotService::stop()
{
    // While a rebuild pauses there is no client, but the bot still runs: the stop must end the
    // rebuild too.
    if (!_connection->isRunning()) {
        _context.log(QStringLiteral("Bot is not running"));
        co_return;
    }
    _context.activity(QStringLiteral("Stopping Telegram bot..."));
    _connection->stopHealthCheck();
    QPointer<TelegramBotService> self(this);
    // A run still going would go on unattended and its answer would find no bot: it ends here,
    // and the chat is told. Messages still arriving meanwhile are not run, and are told so
    // before the connection goes.
    _pipeline->setClosing(true);
    // A chat Telegram makes wait does not hold up the stop: its messages are kept for the next start.
    _connection->beginStop();
    // The CLIs kept for the chats go with the bot.
    _claude->endReady();
    co_await _pipeline->endRunOnComputer();
    if (!self)
        co_return;
    co_await _pipeline->notRunAnswersSent();
    if (!self)
        co_return;
    co_await _connection->close();
    if (!self)
        co_return;
    _context.statusChanged();
    _context.activity(QStringLiteral("Telegram bot stopped"));
}

QCoro::Task<> TelegramBotService::_sendUnsent()
{
    if (projectPath.isEmpty())
        co_return;
    QPointer<TelegramBotService> self(this);
    const QString path = UnsentMessages::pathFor(botToken, projectPath);
    if (!QFile::exists(path))
        co_return;
    QPointer<BotApiClient> client = co_await _connection->clientForSending();
    if (!self || !client)
        co_return;
    const QList<QJsonObject> unsent = UnsentMessages::take(path);
    _context.log(QStringLiteral("Sending %1 message(s) kept from before the stop").arg(unsent.size()));
    // Entered all at once and in order: the outbox sends them in that order, before what comes later.
    for (const QJsonObject &kept : unsent)
        orva::core::startDetached(client->sendKept(kept), this);
}

void TelegramBotService::dispose(std::function<void()> onStopped)
{
    _connection->stopHealthCheck();
    QCoro::connect(stop(), this, [onStopped = std::move(onStopped)] {
        if (onStopped)
            onStopped();
    });
}

void TelegramBotService::setUpdateRequired()
{
    _updateRequired = true;
    _context.log(QStringLiteral("Update required - blocking all messages"));
}

// ---- old downloads ------------------------------------------------------------------------

void TelegramBotService::_cleanupIfDue()
{
    const QDateTime now = _context.clock->localDateTime();
    if (_lastCleanup.msecsTo(now) >= _timing.cleanupInterval.count()) {
        _lastCleanup = now;
        _spawn(cleanupOldDownloads());
    }
}

QCoro::Task<> TelegramBotService::cleanupOldDownloads()
{
    if (_tempImageDir.isEmpty())
        co_return;
    const QDateTime cutoff = _context.clock->localDateTime().addMSecs(-_timing.tempFileMaxAge.count());
    const orva::core::Result<int> removed = cleanDownloadFolder(_tempImageDir, cutoff);
    if (!removed) {
        // A refusal means the folder is part of the user's repository and a link there could point
        // at their sources; a file that cannot be deleted fills the disk slowly. Both are told.
        _context.log(QStringLiteral("Old downloads not cleaned: %1").arg(removed.error().message));
        logger().warn(kBotLogTag, QStringLiteral("Temp cleanup failed: %1").arg(removed.error().message));
    }
    co_return;
}

// ---- dispatch -----------------------------------------------------------------------------

bool TelegramBotService::_isUserAllowed(const std::optional<User> &sender) const
{
    if (!sender || allowedUserIds.isEmpty())
        return false;
    return allowedUserIds.contains(sender->id);
}

QString TelegramBotService::_commandOf(const Message &message) const
{
    const QString text = message.text.value_or(QString());
    if (!text.startsWith(QLatin1Char('/')))
        return {};
    const QString word = text.section(QLatin1Char(' '), 0, 0).mid(1);
    const int at = word.indexOf(QLatin1Char('@'));
    if (at < 0)
        return word;
    const auto me = bot() ? bot()->me() : std::nullopt;
    const QString addressee = word.mid(at + 1);
    if (me && me->username && addressee.compare(*me->username, Qt::CaseInsensitive) == 0)
        return word.left(at);
    return {};  // a command meant for another bot
}

void TelegramBotService::_onUpdate(const Update &update)
{
    // Every handler below runs for the allowed user only; this is the one place that checks.
    if (update.kind == UpdateKind::callbackQuery) {
        // Only presses that carry data, on a message in a chat, reach a handler; the others are
        // answered all the same, or the phone's spinner runs until Telegram gives up.
        if (!update.callbackQuery)
            return;
        const CallbackQuery &query = *update.callbackQuery;
        if (!_isUserAllowed(query.from)) {
            _spawn(_refuseButton(query.id));
            return;
        }
        if (!query.data || !query.message || !query.message->chatId()) {
            _spawn(_answerButton(query.id, kExpiredButtonText));
            return;
        }
        _spawn(_onCallbackQuery(query));
        return;
    }
    // Business messages are not requested; one that arrives anyway is a message between a
    // Business account's owner and a customer: neither a prompt nor a command.
    if (!update.message || update.kind == UpdateKind::businessMessage
        || update.kind == UpdateKind::editedBusinessMessage)
        return;
    const Message &message = *update.message;
    // In a group the bot answers its owner only: members talking among themselves, pinned
    // messages and topic events are none of its business.
    const bool inGroup = message.chat
        && (message.chat->type == QLatin1String("group") || message.chat->type == QLatin1String("supergroup"));
    if (inGroup && !_isUserAllowed(message.from))
        return;
    if (const QString command = _commandOf(message);
        !command.isEmpty() && (_commands->handles(command) || ship::ShipRoom::handles(command))) {
        if (!_isUserAllowed(message.from)) {
            orva::core::startDetached(_delivery->reply(message, kNotAuthorizedText), this);
            return;
        }
        // /plan runs a prompt: like a message, it waits for the update.
        if (command == u"plan" && _updateRequired && message.chatId()) {
            _spawn(_delivery->sendUpdateRequiredMessage(*message.chatId(), message.replyThreadId()));
            return;
        }
        QStringList args = message.text->split(QLatin1Char(' '));
        args.removeFirst();
        _spawn(ship::ShipRoom::handles(command) ? _ship->run(command, message, args)
                                                : _commands->run(command, message, args));
        return;
    }
    if (update.isEdit() || update.kind == UpdateKind::channelPost)
        return;
    // A command this bot does not have, or one meant for another bot, is no prompt, and nobody
    // gets an answer to it.
    if (message.text.value_or(QString()).startsWith(QLatin1Char('/')))
        return;
    if (!_isUserAllowed(message.from)) {
        orva::core::startDetached(_delivery->reply(message, kNotAuthorizedText), this);
        return;
    }
    _spawn(_onMessage(message));
}

QCoro::Task<> TelegramBotService::_refuseButton(QString queryId)
{
    co_await _answerButton(std::move(queryId), kNotAuthorizedButtonText);
}

QCoro::Task<> TelegramBotService::_answerButton(QString queryId, QString text)
{
    QPointer<TelegramBotService> self(this);
    QPointer<BotApiClient> client = co_await _connection->clientForSending();
    if (self && client)
        (void)co_await client->answerCallbackQuery(queryId, text);
}

void TelegramBotService::setDailyBudget(double usd)
{
    _context.dailyBudget = usd;
    if (_pipeline)
        _pipeline->startNext();
}

QCoro::Task<> TelegramBotService::_onBudgetButton(CallbackQuery query, QString action)
{
    QPointer<TelegramBotService> self(this);
    const qint64 chatId = *query.message->chatId();
    bool done = false;
    if (action.startsWith(QLatin1String("run:"))) {
        done = _pipeline->runAnyway(action.mid(4), chatId);
    } else if (action.startsWith(QLatin1String("raise:"))) {
        const double raised = raisedBudget(_context.dailyBudget);
        done = _context.dailyBudget > 0;
        if (done) {
            _context.dailyBudget = raised;
            _context.log(QStringLiteral("Daily budget raised to %1").arg(budgetDollars(raised)));
            if (_onBudgetRaised)
                _onBudgetRaised(raised);
            _pipeline->startNext();
        }
    }
    co_await _answerButton(query.id, done ? QString() : kExpiredButtonText);
}

QCoro::Task<> TelegramBotService::_onCallbackQuery(CallbackQuery query)
{
    QPointer<TelegramBotService> self(this);
    const qint64 chatId = *query.message->chatId();
    const QString data = *query.data;
    _context.log(QStringLiteral("Button pressed: %1").arg(data));
    // A question's buttons answer differently (an expired one gets a notice of its own).
    if (const std::optional<PermissionCallback> pressed = parsePermissionCallback(data)) {
        co_await _questions->onButton(std::move(query), *pressed);
        co_return;
    }
    if (const std::optional<AskCallback> pressed = parseAskCallback(data)) {
        co_await _questions->onAskButton(std::move(query), *pressed);
        co_return;
    }
    if (const std::optional<PlanCallback> pressed = parsePlanCallback(data)) {
        co_await _questions->onPlanButton(std::move(query), *pressed);
        co_return;
    }
    if (ship::ShipRoom::isButton(data)) {
        co_await _ship->onButton(std::move(query));
        co_return;
    }
    if (data.startsWith(QStringLiteral("rules:"))) {
        co_await _commands->onRulesButton(std::move(query), data.mid(6));
        co_return;
    }
    if (data.startsWith(QStringLiteral("budget:"))) {
        co_await _onBudgetButton(std::move(query), data.mid(7));
        co_return;
    }
    if (data.startsWith(QStringLiteral("model:"))) {
        co_await _commands->onModelButton(std::move(query), data.mid(6));
        co_return;
    }
    if (data.startsWith(QStringLiteral("queue:tell:"))) {
        const bool sent =
            _pipeline->tellRunning(data.mid(11), chatId, query.message->replyThreadId(), query.message->messageId);
        co_await _answerButton(query.id, sent ? QString() : kExpiredButtonText);
        if (self && sent)
            co_await _onTellButton(*query.message);
        co_return;
    }
    const std::optional<qint64> threadId = query.message->replyThreadId();
    // Only what the picker offered this chat is a session choice; anything else is answered and
    // otherwise ignored.
    const bool offered = data.startsWith(kSessionDataPrefix) && _sessions->wasOffered(chatId, data.mid(8));
    co_await _answerButton(query.id, offered ? QString() : kExpiredButtonText);
    if (!self)
        co_return;
    if (offered)
        co_await _sessions->choose(chatId, data.mid(8), threadId);
    else if (data.startsWith(QStringLiteral("queue:")))
        co_await _commands->onQueueButton(*query.message, data.mid(6));
}

// ---- messages -----------------------------------------------------------------------------

QCoro::Task<> TelegramBotService::_onMessage(Message message)
{
    QPointer<TelegramBotService> self(this);

    bool failed = false;
    QString failure;
    try {
        const auto chatId = message.chatId();
        if (!chatId || !message.from)
            co_return;
        if (_updateRequired) {
            co_await _delivery->sendUpdateRequiredMessage(*chatId, message.replyThreadId());
            co_return;
        }
        // A reply to one of Claude's questions answers it; it is no prompt.
        const bool answeredQuestion = co_await _questions->onReply(message);
        if (answeredQuestion || !self)
            co_return;
        // A reply to a drafted commit message is the message to commit with.
        const bool answeredDraft = co_await _ship->onReply(message);
        if (answeredDraft || !self)
            co_return;

        // A forwarded file's caption is someone else's words too.
        const qint64 ownerId = message.from->id;
        Message routed = message;
        if (routed.caption)
            routed.caption = forwardedWords(routed, *routed.caption, ownerId);
        if (co_await _attachments->route(routed, *chatId))
            co_return;
        if (!self)
            co_return;

        const QString body = message.text ? *message.text : message.caption.value_or(QString());
        if (body.isEmpty()) {
            // A sticker, a location, a voice note and the like without a caption: the owner
            // learns what the bot takes. Service messages (a pin, a topic event) get nothing.
            if (message.voice || !message.otherContent.isEmpty())
                (void)co_await _delivery->reply(message, kUnsupportedMessageText);
            co_return;
        }

        const QString prompt = promptForMessage(message, body, ownerId);
        if (const auto &quoted = message.replyToMessage;
            quoted && (message.quote || !quoted->text.value_or(quoted->caption.value_or(QString())).isEmpty())) {
            const WordsAuthor author = authorOfMessage(*quoted, ownerId);
            const QString who = author.kind == WordsAuthor::Kind::owner ? QStringLiteral("the owner")
                : author.kind == WordsAuthor::Kind::claude              ? QStringLiteral("Claude")
                                                                        : author.name;
            logger().info(kBotLogTag, QStringLiteral("Inline reply to %1, added context").arg(who));
        }

        const QString name = senderName(message.from, QStringLiteral("unknown"));
        _context.log(QStringLiteral("Message from @%1: \"%2\"").arg(name, truncateText(prompt, 50)));
        logger().info(kBotLogTag, QStringLiteral("Message from @%1 (user %2)").arg(name).arg(message.from->id));
        logger().info(kBotLogTag, QStringLiteral("Content: \"%1\"").arg(truncateText(prompt, 100)));

        RunPipeline::RunRequest request = newRunRequest(_context, *chatId, message.replyThreadId());
        request.senderId = message.from->id;
        request.messageId = message.messageId;
        request.prompt = prompt;
        if (const std::optional<QString> selected = _sessions->selected(*chatId)) {
            request.mode = RunPipeline::RunRequest::Mode::resume;
            request.sessionId = *selected;
            request.startActivity = QStringLiteral("Using selected session: %1").arg(*selected);
            request.errorLabel = QStringLiteral("session");
        } else {
            request.errorLabel = QStringLiteral("continue");
        }
        co_await _pipeline->run(std::move(request));
    } catch (const std::exception &error) {
        failed = true;
        failure = QStringLiteral("Exception: %1").arg(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        failed = true;
        failure = QStringLiteral("Exception: unknown error");
    }
    if (!failed || !self)
        co_return;
    _context.log(QStringLiteral("Error handling message: %1").arg(failure));
    logger().exception(failure, QStringLiteral("(not available)"));
    (void)co_await _delivery->reply(message, kSomethingWentWrongText);
}

}  // namespace orva::bot
