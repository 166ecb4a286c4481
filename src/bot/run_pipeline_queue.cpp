// How prompts reach a run: accepted into the bot's queue and journal, run one after another in
// arrival order, and marked on the user's message with a reaction.

#include "bot/bot_log.h"
#include "bot/prompt_queue.h"
#include "bot/reply_texts.h"
#include "bot/run_pipeline.h"
#include "claude/claude_spawner.h"
#include "core/detached_task.h"

#include <QTimeZone>

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Result;

void RunPipeline::setJournalPath(const QString &path)
{
    _queue = std::make_unique<PromptQueue>(path);
}

bool RunPipeline::isBusy() const
{
    return _active || _context.claude->isRunning();
}

void RunPipeline::release(qint64 chatId)
{
    if (_heldChats.remove(chatId))
        startNext();
}

QCoro::Task<> RunPipeline::run(RunRequest request)
{
    QPointer<RunPipeline> self(this);
    if (request.project.isEmpty())
        request.project = _context.projectPath;
    if (request.chosenSession)
        _heldChats.remove(request.chatId);
    if (request.messageId && _queue->holds(request.chatId, *request.messageId)) {
        _context.log(QStringLiteral("Message already accepted; not run twice"));
        co_return;
    }
    if (!request.chosenSession && _queue->waitingCount() >= PromptQueue::kMaxWaiting) {
        _context.log(QStringLiteral("Message not queued: the queue is full"));
        co_await _replyTo(request, kQueueFullText);
        co_return;
    }
    _queue->accept(request, _context.clock->localDateTime());
    if (const std::optional<QString> problem = _queue->writeError())
        logger().warn(kBotLogTag, QStringLiteral("Prompt journal not written: %1").arg(*problem));
    _react(request, kReactionAccepted);

    if (_closing) {
        // It stays in the journal and runs at the next start.
        _context.log(kHeldWhileStoppingActivity);
        ++_notRunAnswersInFlight;
        co_await _replyTo(request, kHeldWhileStoppingText);
        if (self && --_notRunAnswersInFlight == 0)
            Q_EMIT notRunAnswerDone();
        co_return;
    }

    if (budgetUsed()) {
        const double spent = _usage->day(_context.clock->localDateTime().date()).costUsd;
        _context.log(QStringLiteral("Message held: today's budget is used"));
        _holdUntilTomorrow();
        std::optional<InlineKeyboardMarkup> keyboard;
        for (const QueuedPrompt &entry : _queue->waiting(request.chatId)) {
            if (entry.request.queueId != request.queueId)
                continue;
            InlineKeyboardButton run;
            run.text = kRunAnywayButton;
            run.callbackData = QStringLiteral("budget:run:%1").arg(entry.key);
            InlineKeyboardButton raise;
            raise.text = raiseBudgetButton(_context.dailyBudget);
            raise.callbackData = QStringLiteral("budget:raise:%1").arg(entry.key);
            keyboard = InlineKeyboardMarkup{{{run, raise}}};
        }
        co_await _replyTo(request, budgetUsedText(_context.dailyBudget, spent), std::move(keyboard));
        co_return;
    }
    if (!isBusy()) {
        // Runs at once unless older prompts may run first (then it waits behind them).
        const auto held = [this](qint64 chatId) { return _heldChats.contains(chatId); };
        if (std::optional<RunRequest> next = _queue->takeNext(held)) {
            if (next->queueId == request.queueId) {
                co_await _execute(std::move(*next));
                co_return;
            }
            orva::core::startDetached(_execute(std::move(*next)), this);
        }
    }
    if (!self)
        co_return;
    const QList<QueuedPrompt> waiting = _queue->waiting();
    // The current run, or the kept prompt of a picker waiting in the chat, goes first.
    int ahead = isBusy() || _heldChats.contains(request.chatId) ? 1 : 0;
    for (const QueuedPrompt &entry : waiting) {
        if (entry.request.queueId == request.queueId)
            break;
        ++ahead;
    }
    _context.log(QStringLiteral("Message queued (%1 ahead)").arg(ahead));
    // Behind a turn of the same run (its chat, session and modes) it may also go into that turn
    // at once; a /plan behind a plain turn, or the reverse, may not.
    const bool tellable = _runsLike(request);
    co_await _noteQueued(std::move(request), ahead, tellable);
}

namespace {

// The "➕ Tell Claude now" button of a notice, named by the key of the first prompt it stands for.
std::optional<InlineKeyboardMarkup> tellKeyboard(bool tellable, const QString &firstKey)
{
    if (!tellable || firstKey.isEmpty())
        return std::nullopt;
    InlineKeyboardButton tell;
    tell.text = kTellClaudeNowButton;
    tell.callbackData = QStringLiteral("queue:tell:%1").arg(firstKey);
    return InlineKeyboardMarkup{{{tell}}};
}

}  // namespace

QString RunPipeline::_queueKeyOf(quint64 queueId) const
{
    for (const QueuedPrompt &entry : _queue->waiting()) {
        if (entry.request.queueId == queueId)
            return entry.key;
    }
    return {};
}

QCoro::Task<> RunPipeline::_noteQueued(RunRequest request, int ahead, bool tellable)
{
    QPointer<RunPipeline> self(this);
    const QString key = readyChatKey(request.chatId, request.threadId);
    // Messages that arrive together (a forwarded batch, what Telegram kept during an outage) read
    // as one notice: the one of this run, edited with the count. Only prompts that may go into
    // the running turn alike share one notice, as its button stands for all of them.
    QueuedNotice &open = _queuedNotices[key];
    if (open.runId == _lastRunId && !open.queueIds.isEmpty() && open.tellable == tellable) {
        open.queueIds.append(request.queueId);
        if (open.messageId) {
            _queue->setNotice(request.queueId, *open.messageId);
            _editQueuedNotice(key);
        }
        co_return;
    }
    open = QueuedNotice{_lastRunId, std::nullopt, {request.queueId}, ahead, tellable};
    const quint64 first = request.queueId;
    QPointer<BotApiClient> client = co_await _connection.clientForSending();
    if (!self)
        co_return;
    const QString text = queuedText(ahead);
    if (!client) {
        _delivery.reportDropped(text);
        co_return;
    }
    SendMessageOptions options;
    options.messageThreadId = request.threadId;
    options.replyToMessageId = request.messageId;
    options.replyMarkup = tellKeyboard(tellable, _queueKeyOf(first));
    const Result<Message> sent = co_await client->sendMessage(request.chatId, text, options);
    if (!self)
        co_return;
    if (!sent.ok())
        _delivery.reportSendFailure(sent.error());
    const auto notice = _queuedNotices.find(key);
    if (notice == _queuedNotices.end() || notice->queueIds.value(0) != first)
        co_return;
    if (!sent.ok()) {
        _queuedNotices.erase(notice);
        co_return;
    }
    notice->messageId = sent->messageId;
    // The button counts only on this notice.
    for (const quint64 id : std::as_const(notice->queueIds))
        _queue->setNotice(id, sent->messageId);
    // Those that came while it was on its way.
    if (notice->queueIds.size() > 1)
        _editQueuedNotice(key);
}

void RunPipeline::_editQueuedNotice(const QString &chatKey)
{
    const auto notice = _queuedNotices.constFind(chatKey);
    QPointer<BotApiClient> client = _connection.client();
    if (notice == _queuedNotices.cend() || !notice->messageId || !client)
        return;
    const qint64 chatId = chatKey.section(QLatin1Char('/'), 0, 0).toLongLong();
    EditMessageOptions options;
    // Only the newest count matters while the edits wait their turn.
    options.replaceable = true;
    options.replyMarkup = tellKeyboard(notice->tellable, _queueKeyOf(notice->queueIds.first()));
    orva::core::startDetached(
        client->editMessageText(chatId, *notice->messageId,
                                queuedTogetherText(int(notice->queueIds.size()), notice->firstAhead), options),
        this);
}

QString RunPipeline::readyChatKey(qint64 chatId, std::optional<qint64> threadId)
{
    return threadId ? QStringLiteral("%1/%2").arg(chatId).arg(*threadId) : QString::number(chatId);
}

bool RunPipeline::tellRunning(const QString &key, qint64 chatId, std::optional<qint64> threadId, qint64 noticeMessageId)
{
    const std::optional<QueuedPrompt> pressed = _queue->waitingWithKey(key);
    // The button counts only in its own chat and topic, and on its own notice once that is known.
    const auto belongs = [&](const QueuedPrompt &entry) {
        return entry.request.chatId == chatId && entry.request.threadId == threadId
            && (!entry.noticeMessageId || *entry.noticeMessageId == noticeMessageId) && _runsLike(entry.request);
    };
    if (!pressed || !belongs(*pressed))
        return false;
    // A notice's button stands for every prompt it counts; the notice closes with its button.
    QList<quint64> ids{pressed->request.queueId};
    for (auto notice = _queuedNotices.begin(); notice != _queuedNotices.end(); ++notice) {
        if (notice->queueIds.value(0) == pressed->request.queueId) {
            ids = notice->queueIds;
            _queuedNotices.erase(notice);
            break;
        }
    }
    bool told = false;
    for (const quint64 id : std::as_const(ids)) {
        const QList<QueuedPrompt> waiting = _queue->waiting();
        const auto entry = std::find_if(waiting.cbegin(), waiting.cend(),
                                        [id](const QueuedPrompt &e) { return e.request.queueId == id; });
        if (entry == waiting.cend() || !belongs(*entry))
            continue;
        if (!_context.claude->sendToRunning(entry->request.prompt))
            continue;
        _queue->drop(id);
        _context.log(QStringLiteral("Queued message sent to the running task"));
        told = true;
    }
    return told;
}

void RunPipeline::startNext()
{
    if (_closing || isBusy())
        return;
    const auto held = [this](qint64 chatId) { return _heldChats.contains(chatId); };
    // Over the day's budget only the prompts let through run; the others wait for the next day.
    std::function<bool(const RunRequest &)> allowed;
    if (budgetUsed()) {
        allowed = [this](const RunRequest &r) { return _overBudget.contains(r.queueId); };
        if (_queue->waitingCount() > 0)
            _holdUntilTomorrow();
    }
    if (std::optional<RunRequest> next = _queue->takeNext(held, allowed)) {
        _overBudget.remove(next->queueId);
        orva::core::startDetached(_execute(std::move(*next)), this);
    }
}

bool RunPipeline::budgetUsed() const
{
    return _context.dailyBudget > 0
        && _usage->day(_context.clock->localDateTime().date()).costUsd >= _context.dailyBudget;
}

bool RunPipeline::runAnyway(const QString &key, qint64 chatId)
{
    const std::optional<QueuedPrompt> entry = _queue->waitingWithKey(key);
    if (!entry || entry->request.chatId != chatId)
        return false;
    _overBudget.insert(entry->request.queueId);
    _context.log(QStringLiteral("Held message runs over the budget"));
    startNext();
    return true;
}

void RunPipeline::_holdUntilTomorrow()
{
    const QDateTime now = _context.clock->localDateTime();
    if (_nextDayTimer && _heldDay == now.date())
        return;
    _heldDay = now.date();
    const QDateTime tomorrow(now.date().addDays(1), QTime(0, 0), now.timeZone());
    // A second into the new day, so that the day's tally is the new one.
    const auto wait = std::chrono::milliseconds(now.msecsTo(tomorrow)) + std::chrono::seconds(1);
    QPointer<RunPipeline> self(this);
    _nextDayTimer = _context.clock->start(wait, false, [self] {
        if (!self)
            return;
        self->_context.log(QStringLiteral("A new day: held messages run"));
        self->startNext();
    });
}

QString RunPipeline::_budgetNote() const
{
    if (_context.dailyBudget <= 0)
        return {};
    const double spent = _usage->day(_context.clock->localDateTime().date()).costUsd;
    if (spent < 0.8 * _context.dailyBudget)
        return {};
    return spent < _context.dailyBudget ? budgetNearlyUsedText(_context.dailyBudget, spent)
                                        : budgetUsedText(_context.dailyBudget, spent);
}

void RunPipeline::resumeLeftOver()
{
    const PromptQueue::LeftOver left =
        _queue->takeLeftOver(_context.clock->localDateTime(), _context.projectPath,
                             _context.skipPermissions ? PermissionMode::skip : PermissionMode::ask);
    QList<RunRequest> interrupted;
    QList<RunRequest> tooOld;
    for (const QueuedPrompt &entry : left.interrupted)
        interrupted.append(entry.request);
    for (const QueuedPrompt &entry : left.tooOld)
        tooOld.append(entry.request);
    if (!left.interrupted.isEmpty() || !left.tooOld.isEmpty() || !left.toRun.isEmpty())
        _context.log(QStringLiteral("Messages from before the restart: %1 to run, %2 interrupted, %3 too old")
                         .arg(left.toRun.size())
                         .arg(left.interrupted.size())
                         .arg(left.tooOld.size()));
    // The notices go out before the first of the others runs: they are older.
    QPointer<RunPipeline> self(this);
    QCoro::connect(_tellLeftOver(std::move(interrupted), std::move(tooOld)), this, [self] {
        if (self)
            self->startNext();
    });
}

QCoro::Task<> RunPipeline::_tellLeftOver(QList<RunRequest> interrupted, QList<RunRequest> tooOld)
{
    QPointer<RunPipeline> self(this);
    // Until the notices are out nothing starts: the prompts kept wait behind this flag.
    _active = !interrupted.isEmpty() || !tooOld.isEmpty();
    for (const RunRequest &request : std::as_const(interrupted)) {
        co_await _replyTo(request, interruptedByRestartText(request.prompt));
        if (!self)
            co_return;
        _react(request, kReactionFailed);
    }
    for (const RunRequest &request : std::as_const(tooOld)) {
        co_await _replyTo(request, tooOldAfterRestartText(request.prompt));
        if (!self)
            co_return;
    }
    _active = false;
}

QCoro::Task<std::optional<qint64>> RunPipeline::_replyTo(RunRequest request, QString text,
                                                         std::optional<InlineKeyboardMarkup> keyboard)
{
    QPointer<RunPipeline> self(this);
    QPointer<BotApiClient> client = co_await _connection.clientForSending();
    if (!self)
        co_return std::nullopt;
    if (!client) {
        _delivery.reportDropped(text);
        co_return std::nullopt;
    }
    SendMessageOptions options;
    options.messageThreadId = request.threadId;
    options.replyToMessageId = request.messageId;
    options.replyMarkup = std::move(keyboard);
    const Result<Message> sent = co_await client->sendMessage(request.chatId, text, options);
    if (self && !sent.ok())
        _delivery.reportSendFailure(sent.error());
    if (!sent.ok())
        co_return std::nullopt;
    co_return sent->messageId;
}

void RunPipeline::_react(const RunRequest &request, const QString &emoji)
{
    if (request.messageId)
        orva::core::startDetached(_setReaction(request.chatId, *request.messageId, emoji), this);
}

QCoro::Task<> RunPipeline::_setReaction(qint64 chatId, qint64 messageId, QString emoji)
{
    QPointer<RunPipeline> self(this);
    QPointer<BotApiClient> client = _connection.client();
    if (!client)
        co_return;
    const Result<void> set = co_await client->setMessageReaction(chatId, messageId, emoji);
    if (!self || set.ok() || _reactionRefusalLogged)
        co_return;
    // A receipt is a courtesy: a chat that refuses reactions (or an old server) must not fill the
    // log with one entry per message.
    _reactionRefusalLogged = true;
    logger().warn(kBotLogTag, QStringLiteral("Reaction %1 not set: %2").arg(emoji, set.error().message));
}

}  // namespace orva::bot
