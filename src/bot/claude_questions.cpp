// Claude's own questions to the user (AskUserQuestion) and its plans (ExitPlanMode), asked in the
// run's chat with buttons; a reply to their message answers in the user's words. The time limit,
// the end of the run, /cancel and the CLI withdrawing the request end them as they end permission
// questions.

#include "bot/bot_log.h"
#include "bot/permission_questions.h"
#include "bot/permission_view.h"
#include "bot/reply_texts.h"
#include "bot/telegram_format.h"
#include "bot/view_support.h"
#include "core/detached_task.h"

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

using orva::claude::PermissionAnswer;

namespace {

const QString kChooseFirstText = QStringLiteral("Choose at least one option first");

}  // namespace

bool PermissionQuestions::_pressedOn(const CallbackQuery &query, qint64 chatId, std::optional<qint64> &messageId)
{
    if (!query.message || query.message->chatId() != std::optional<qint64>(chatId))
        return false;
    if (messageId)
        return query.message->messageId == *messageId;
    messageId = query.message->messageId;
    _pressedEarly.insert({chatId, query.message->messageId});
    return true;
}

QCoro::Task<> PermissionQuestions::_answerQuery(QString queryId, QString text)
{
    QPointer<PermissionQuestions> self(this);
    if (QPointer<BotApiClient> client = co_await _connection.clientForSending(); self && client)
        (void)co_await client->answerCallbackQuery(queryId, text);
}

QCoro::Task<> PermissionQuestions::_edit(qint64 chatId, qint64 messageId, QString text,
                                         std::optional<InlineKeyboardMarkup> keyboard, QList<MessageEntity> entities)
{
    QPointer<BotApiClient> client = _connection.client();
    if (!client)
        co_return;
    EditMessageOptions options;
    options.replyMarkup = std::move(keyboard);
    options.entities = std::move(entities);
    (void)co_await client->editMessageText(chatId, messageId, text, std::move(options));
}

QCoro::Task<> PermissionQuestions::_closeMessages(PendingApprovals::Question question, QString note)
{
    QPointer<PermissionQuestions> self(this);
    struct Open
    {
        qint64 messageId;
        QString text;
        QList<MessageEntity> entities;  // the formatting as sent: the note follows the text
    };
    QList<Open> open;
    if (question.kind == PendingApprovals::Kind::ask) {
        for (const PendingApprovals::AskItem &item : std::as_const(question.items)) {
            if (item.messageId && !item.answer)
                open.append({*item.messageId, item.text, {}});
        }
    } else if (question.messageId) {
        open.append({*question.messageId, question.text, question.entities});
    }
    for (const Open &message : std::as_const(open)) {
        co_await _edit(question.chatId, message.messageId, message.text + QStringLiteral("\n\n") + note, std::nullopt,
                       message.entities);
        if (!self)
            co_return;
    }
}

void PermissionQuestions::cancelRequest(quint64 runId, const QString &requestId)
{
    PendingApprovals::Question *waiting = _approvals().findByRequest(runId, requestId);
    if (!waiting)
        return;
    const QString key = waiting->key;
    std::optional<PendingApprovals::Question> question = _approvals().take(key);
    _context.log(QStringLiteral("Question withdrawn by Claude: %1").arg(question->request.toolName));
    orva::core::startDetached(_closeMessages(std::move(*question), QStringLiteral("Cancelled")), this);
}

QCoro::Task<> PermissionQuestions::_sendAskItems(QString key)
{
    QPointer<PermissionQuestions> self(this);
    PendingApprovals::Question *question = _approvals().find(key);
    if (!question)
        co_return;
    const qint64 chatId = question->chatId;
    const std::optional<qint64> threadId = question->threadId;
    const int count = int(question->items.size());
    for (int i = 0; i < count; ++i) {
        question = _approvals().find(key);
        if (!question)
            co_return;
        const FormattedText text = askItemText(question->items.at(i), i, count);
        SendMessageOptions options;
        options.messageThreadId = threadId;
        options.entities = text.entities;
        options.replyMarkup = askItemKeyboard(question->items.at(i), key, i);
        // What a press edits, even one that comes before the send's reply.
        question->items[i].text = text.text;
        Result<Message> sent = Error{ErrorKind::cancelled, QStringLiteral("The bot has no connection")};
        if (QPointer<BotApiClient> client = _connection.client())
            sent = co_await client->sendMessage(chatId, text.text, options);
        if (!self)
            co_return;
        question = _approvals().find(key);
        if (!sent.ok()) {
            logger().warn(kBotLogTag, QStringLiteral("Claude's question not sent: %1").arg(sent.error().message));
            if (std::optional<PendingApprovals::Question> unsent = _approvals().take(key)) {
                if (unsent->answer)
                    unsent->answer(PermissionAnswer::deny(kQuestionNotShownMessage));
                co_await _closeMessages(std::move(*unsent),
                                        QStringLiteral("Not answered: a question could not be shown."));
            }
            co_return;
        }
        // A press before this reply came has shown the answer there already.
        const bool pressedBefore = _shownAfterPress(chatId, sent->messageId);
        if (!question) {
            // The question ended while this message was on its way.
            if (!pressedBefore)
                co_await _edit(chatId, sent->messageId, text.text + QStringLiteral("\n\nThis request has expired."));
            co_return;
        }
        PendingApprovals::AskItem &item = question->items[i];
        if (pressedBefore) {
            item.text = text.text;
            continue;
        }
        item.messageId = sent->messageId;
        item.text = text.text;
        question->replyTargets.append(sent->messageId);
        if (!question->messageId)
            question->messageId = sent->messageId;
    }
}

QCoro::Task<> PermissionQuestions::onAskButton(CallbackQuery query, AskCallback pressed)
{
    QPointer<PermissionQuestions> self(this);
    PendingApprovals::Question *question = _approvals().find(pressed.key);
    const bool valid = question && question->kind == PendingApprovals::Kind::ask && pressed.item >= 0
        && pressed.item < question->items.size() && !question->items.at(pressed.item).answer
        && _pressedOn(query, question->chatId, question->items[pressed.item].messageId);
    if (!valid) {
        co_await _answerQuery(query.id, kExpiredButtonText);
        co_return;
    }
    if (pressed.action == AskCallback::Action::skip) {
        std::optional<PendingApprovals::Question> skipped = _approvals().take(pressed.key);
        if (skipped->answer)
            skipped->answer(PermissionAnswer::deny(kSkippedQuestionsMessage));
        _context.log(QStringLiteral("Claude's question skipped on the phone"));
        co_await _answerQuery(query.id);
        if (!self)
            co_return;
        co_await _closeMessages(std::move(*skipped), QStringLiteral("Skipped"));
        co_return;
    }
    PendingApprovals::AskItem &item = question->items[pressed.item];
    if (!question->replyTargets.contains(*item.messageId))
        question->replyTargets.append(*item.messageId);
    if (!question->messageId)
        question->messageId = item.messageId;
    const qint64 chatId = question->chatId;
    const qint64 messageId = *item.messageId;
    if (pressed.action == AskCallback::Action::option) {
        if (pressed.option < 0 || pressed.option >= item.options.size()) {
            co_await _answerQuery(query.id, kExpiredButtonText);
            co_return;
        }
        if (item.multiSelect) {
            if (!item.chosen.remove(pressed.option))
                item.chosen.insert(pressed.option);
            const InlineKeyboardMarkup keyboard = askItemKeyboard(item, pressed.key, pressed.item);
            // The choice so far, in words as well as on the buttons.
            const QString chosen = chosenLabels(item);
            const QString text = chosen.isEmpty() ? item.text : item.text + QStringLiteral("\n\nChosen: ") + chosen;
            co_await _answerQuery(query.id);
            if (!self)
                co_return;
            co_await _edit(chatId, messageId, text, keyboard);
            co_return;
        }
        item.answer = item.options.at(pressed.option).first;
    } else {
        if (!item.multiSelect || item.chosen.isEmpty()) {
            co_await _answerQuery(query.id, kChooseFirstText);
            co_return;
        }
        item.answer = chosenLabels(item);
    }
    const QString text = item.text + QStringLiteral("\n\n✅ ") + *item.answer;
    const QString key = pressed.key;
    co_await _answerQuery(query.id);
    if (!self)
        co_return;
    co_await _edit(chatId, messageId, text);
    if (!self)
        co_return;
    co_await _finishAsk(key);
}

QCoro::Task<> PermissionQuestions::_finishAsk(QString key)
{
    PendingApprovals::Question *question = _approvals().find(key);
    if (!question)
        co_return;
    for (const PendingApprovals::AskItem &item : std::as_const(question->items)) {
        if (!item.answer)
            co_return;
    }
    std::optional<PendingApprovals::Question> answered = _approvals().take(key);
    if (answered->answer)
        answered->answer(PermissionAnswer::allowWith(answeredInput(answered->request.input, answered->items)));
    _context.log(QStringLiteral("Claude's question answered on the phone"));
}

QCoro::Task<> PermissionQuestions::_sendPlan(QString key)
{
    QPointer<PermissionQuestions> self(this);
    PendingApprovals::Question *question = _approvals().find(key);
    if (!question)
        co_return;
    const qint64 chatId = question->chatId;
    const std::optional<qint64> threadId = question->threadId;
    const QString plan = planOf(question->request.input).trimmed();
    QList<qint64> planMessages;
    // A plan is approved only as the chat shows it: whole.
    bool planShownWhole = true;
    if (!plan.isEmpty()) {
        // The plan reads as an answer does; the heading is bold by the program's hand.
        const FormattedText heading = plainFormatted(QStringLiteral("📋 "))
            + formattedSpan(QStringLiteral("Claude's plan:"), QStringLiteral("bold"))
            + plainFormatted(QStringLiteral("\n\n"));
        const FormattedText body = _context.formattedAnswers ? markdownToTelegram(plan) : plainFormatted(plan);
        const QList<FormattedText> chunks = splitFormatted(heading + body);
        for (const FormattedText &chunk : chunks) {
            QPointer<BotApiClient> client = _connection.client();
            if (!client)
                break;
            SendMessageOptions options;
            options.messageThreadId = threadId;
            options.entities = chunk.entities;
            Result<Message> sent = co_await client->sendMessage(chatId, chunk.text, options);
            if (!self)
                co_return;
            if (!sent.ok() && !chunk.entities.isEmpty() && client) {
                // Telegram refused the formatting: the same text, plain.
                options.entities.clear();
                sent = co_await client->sendMessage(chatId, chunk.text, options);
                if (!self)
                    co_return;
            }
            if (!sent.ok()) {
                planShownWhole = false;
                continue;
            }
            planMessages.append(sent->messageId);
        }
        if (planMessages.size() < chunks.size())
            planShownWhole = false;
    }
    const QString questionText =
        planShownWhole ? kPlanQuestionText : kPlanQuestionText + QStringLiteral("\n\n") + kPlanIncompleteNote;
    if (!planShownWhole)
        _context.activity(QStringLiteral("Part of the plan was not sent: it can be sent back or denied, not approved"),
                          orva::core::LogLevel::warn);
    SendMessageOptions options;
    options.messageThreadId = threadId;
    options.replyMarkup = planKeyboard(key, planShownWhole);
    if (!planMessages.isEmpty())
        options.replyToMessageId = planMessages.last();
    // What a press edits, even one that comes before the send's reply.
    if (PendingApprovals::Question *shown = _approvals().find(key)) {
        shown->text = questionText;
        shown->planIncomplete = !planShownWhole;
    }
    Result<Message> sent = Error{ErrorKind::cancelled, QStringLiteral("The bot has no connection")};
    if (QPointer<BotApiClient> client = _connection.client())
        sent = co_await client->sendMessage(chatId, questionText, options);
    if (!self)
        co_return;
    if (!sent.ok()) {
        logger().warn(kBotLogTag, QStringLiteral("Plan question not sent: %1").arg(sent.error().message));
        if (std::optional<PendingApprovals::Question> unsent = _approvals().take(key); unsent && unsent->answer)
            unsent->answer(PermissionAnswer::deny(kQuestionNotShownMessage));
        co_return;
    }
    PendingApprovals::Question *waiting = _approvals().find(key);
    const bool pressedBefore = _shownAfterPress(chatId, sent->messageId);
    if (!waiting) {
        if (!pressedBefore)
            co_await _edit(chatId, sent->messageId, questionText + QStringLiteral("\n\nThis request has expired."));
        co_return;
    }
    waiting->messageId = sent->messageId;
    if (!pressedBefore)
        waiting->text = questionText;  // a press before this set it already
    waiting->planIncomplete = !planShownWhole;
    waiting->replyTargets = planMessages;
    waiting->replyTargets.append(sent->messageId);
}

QCoro::Task<> PermissionQuestions::onPlanButton(CallbackQuery query, PlanCallback pressed)
{
    QPointer<PermissionQuestions> self(this);
    PendingApprovals::Question *waiting = _approvals().find(pressed.key);
    const bool approving = pressed.choice == PlanChoice::approve || pressed.choice == PlanChoice::approveWithEdits;
    if (!waiting || waiting->kind != PendingApprovals::Kind::plan || waiting->awaitingChanges
        || !_pressedOn(query, waiting->chatId, waiting->messageId) || (approving && waiting->planIncomplete)) {
        co_await _answerQuery(query.id, kExpiredButtonText);
        co_return;
    }
    const QTime at = _context.clock->localDateTime().time();
    const QString time = at.toString(QStringLiteral("HH:mm"));
    if (pressed.choice == PlanChoice::keepPlanning) {
        waiting->awaitingChanges = true;
        const qint64 chatId = waiting->chatId;
        const qint64 messageId = *waiting->messageId;
        const QString text = waiting->text + QStringLiteral("\n\n") + kPlanChangesPrompt;
        waiting->text = text;
        _context.log(QStringLiteral("Plan sent back: waiting for the changes"));
        co_await _answerQuery(query.id);
        if (!self)
            co_return;
        co_await _edit(chatId, messageId, text);
        co_return;
    }
    std::optional<PendingApprovals::Question> question = _approvals().take(pressed.key);
    if (pressed.choice == PlanChoice::deny) {
        if (question->answer)
            question->answer(PermissionAnswer::deny(kDeclinedOnPhoneMessage));
        _context.log(QStringLiteral("Plan denied"));
        co_await _answerQuery(query.id);
        if (!self)
            co_return;
        co_await _closeMessages(std::move(*question), QStringLiteral("❌ Denied at %1").arg(time));
        co_return;
    }
    const bool withEdits = pressed.choice == PlanChoice::approveWithEdits;
    if (question->answer) {
        question->answer(withEdits ? PermissionAnswer::allowWith(question->request.input, acceptEditsUpdate())
                                   : PermissionAnswer::allowWith(question->request.input));
    }
    _context.log(withEdits ? QStringLiteral("Plan approved, edits allowed") : QStringLiteral("Plan approved"));
    co_await _answerQuery(query.id);
    if (!self)
        co_return;
    QString note = QStringLiteral("✅ Approved at %1").arg(time);
    if (withEdits)
        note = QStringLiteral("✅ Approved at %1; edits are allowed for this run.").arg(time);
    co_await _closeMessages(std::move(*question), note);
}

QCoro::Task<bool> PermissionQuestions::onReply(Message message)
{
    QPointer<PermissionQuestions> self(this);
    const std::optional<qint64> chatId = message.chatId();
    if (!chatId || !message.replyToMessage || !message.text || message.text->trimmed().isEmpty())
        co_return false;
    const qint64 target = message.replyToMessage->messageId;
    PendingApprovals::Question *question = _approvals().findByReplyTarget(*chatId, target);
    if (!question)
        co_return false;
    const QString text = message.text->trimmed();
    if (question->kind == PendingApprovals::Kind::plan) {
        // The changes go back as the answer; the CLI stays in plan mode and revises the plan.
        const QString key = question->key;
        std::optional<PendingApprovals::Question> sentBack = _approvals().take(key);
        if (sentBack->answer)
            sentBack->answer(PermissionAnswer::deny(text));
        _context.log(QStringLiteral("Plan sent back with changes"));
        co_await _closeMessages(std::move(*sentBack), QStringLiteral("✏️ Sent back with your changes."));
        co_return true;
    }
    if (question->kind != PendingApprovals::Kind::ask)
        co_return false;
    for (PendingApprovals::AskItem &item : question->items) {
        if (item.messageId != std::optional<qint64>(target))
            continue;
        if (item.answer)
            co_return false;
        item.answer = text;
        const QString key = question->key;
        const QString edited = item.text + QStringLiteral("\n\n✅ ") + text;
        co_await _edit(*chatId, target, edited);
        if (!self)
            co_return true;
        co_await _finishAsk(key);
        co_return true;
    }
    co_return false;
}

}  // namespace orva::bot
