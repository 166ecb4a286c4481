// Permission questions: when the CLI runs without skipping its permission prompts, every tool
// that needs permission is asked in the run's chat, and a button press (or the time limit, or the
// end of the run) answers it.

#include "bot/permission_questions.h"

#include "bot/bot_log.h"
#include "bot/path_checks.h"
#include "bot/permission_rules.h"
#include "bot/reply_texts.h"
#include "bot/response_delivery.h"
#include "bot/view_support.h"
#include "core/detached_task.h"
#include "core/shown_text.h"
#include "core/utf16_cut.h"

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

using orva::claude::PermissionAnswer;
using orva::claude::PermissionRequest;
using orva::claude::PermissionResponder;

namespace {

}  // namespace

PermissionQuestions::PermissionQuestions(BotConnection &connection, const BotContext &context, QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _context(context)
{
}

PermissionQuestions::~PermissionQuestions() = default;

void PermissionQuestions::endRun(quint64 runId)
{
    if (QList<PendingApprovals::Question> left = _approvals().takeRun(runId); !left.isEmpty())
        orva::core::startDetached(_settleQuestions(std::move(left), PermissionOutcome::runEnded), this);
}

void PermissionQuestions::cancelAll()
{
    if (QList<PendingApprovals::Question> waiting = _approvals().takeAll(); !waiting.isEmpty())
        orva::core::startDetached(_settleQuestions(std::move(waiting), PermissionOutcome::runCancelled), this);
}

PendingApprovals &PermissionQuestions::_approvals()
{
    if (!_pendingApprovals) {
        _pendingApprovals = std::make_unique<PendingApprovals>(_context.clock);
        _pendingApprovals->setOnTimeout([this](PendingApprovals::Question question) {
            if (question.answer)
                question.answer(PermissionAnswer::deny(kNoAnswerMessage));
            orva::core::startDetached(_settleQuestions({std::move(question)}, PermissionOutcome::timedOut), this);
        });
    }
    return *_pendingApprovals;
}

void PermissionQuestions::ask(quint64 runId, qint64 chatId, std::optional<qint64> threadId, PermissionRequest request,
                              PermissionResponder respond)
{
    PendingApprovals &approvals = _approvals();
    if (request.toolName == u"AskUserQuestion" || request.toolName == u"ExitPlanMode") {
        const bool asking = request.toolName == u"AskUserQuestion";
        PendingApprovals::Question question;
        question.kind = asking ? PendingApprovals::Kind::ask : PendingApprovals::Kind::plan;
        question.items = asking ? askItems(request.input) : QList<PendingApprovals::AskItem>();
        if (asking && question.items.isEmpty()) {
            // Nothing to show: the model hears so instead of waiting ten minutes.
            respond(PermissionAnswer::deny(kQuestionNotShownMessage));
            return;
        }
        const QString line = asking
            ? QStringLiteral("Claude asks on the phone: %1 question(s)").arg(question.items.size())
            : QStringLiteral("Claude's plan sent for approval");
        _context.activity(line);
        question.runId = runId;
        question.request = std::move(request);
        question.answer = std::move(respond);
        question.chatId = chatId;
        question.threadId = threadId;
        const QString key = approvals.add(std::move(question));
        orva::core::startDetached(asking ? _sendAskItems(key) : _sendPlan(key), this);
        return;
    }
    // The allowance covers the project only: an edit whose target (links resolved) lies
    // elsewhere is asked like any other.
    if (isFileEditTool(request.toolName) && approvals.editsAllowed(runId)
        && isInsideFolder(editTarget(request), _context.projectPath)) {
        respond(PermissionAnswer::allowWith(request.input));
        const QString line =
            permissionActivityLine(request, _context.projectPath, PermissionOutcome::allowedByEarlierChoice);
        _context.activity(line);
        return;
    }
    const QString asked = permissionAskedActivityLine(request, _context.projectPath);
    _context.activity(asked);

    PendingApprovals::Question question;
    question.runId = runId;
    question.request = std::move(request);
    question.answer = std::move(respond);
    question.chatId = chatId;
    question.threadId = threadId;
    const QString key = approvals.add(std::move(question));
    orva::core::startDetached(_sendPermissionQuestion(key), this);
}

QCoro::Task<> PermissionQuestions::_sendPermissionQuestion(QString key)
{
    QPointer<PermissionQuestions> self(this);
    PendingApprovals::Question *question = _approvals().find(key);
    if (!question)
        co_return;
    PermissionQuestion view = buildPermissionQuestion(question->request, _context.projectPath, key);
    // A rule the CLI would store for the project: offered when the whole command is on the screen.
    // Only while the project's rules file is a regular file of its own: the CLI would write the
    // rule through a link, into whatever it points at.
    const std::optional<QString> rulesProblem = rulesFileProblem(_context.projectPath);
    if (const std::optional<nlohmann::ordered_json> rule = orva::claude::localRuleSuggestion(question->request);
        rule && question->request.toolName == u"Bash" && !view.attachment && rulesProblem) {
        view.text += QStringLiteral("\n\n“Always allow” is not offered: %1.").arg(*rulesProblem);
    } else if (rule && question->request.toolName == u"Bash" && !view.attachment) {
        const QString shownRule =
            orva::core::withVisibleFormatCharacters(orva::claude::suggestedRuleTexts(*rule).join(QStringLiteral(", ")));
        view.text += QStringLiteral("\n\n“Always allow” stores %1 in .claude/settings.local.json of this project; "
                                    "/permissions lists and removes such rules.")
                         .arg(shownRule);
        view.keyboard.inlineKeyboard.append({InlineKeyboardButton{
            QStringLiteral("✅ Always allow `%1` here").arg(orva::core::cutWithEllipsis(shownRule, 40)),
            permissionCallbackData(key, PermissionChoice::alwaysAllow),
            {}}});
    }
    const qint64 chatId = question->chatId;
    const std::optional<qint64> threadId = question->threadId;

    Result<Message> sent = Error{ErrorKind::cancelled, QStringLiteral("The bot has no connection")};
    if (QPointer<BotApiClient> client = _connection.client()) {
        SendMessageOptions options;
        options.messageThreadId = threadId;
        if (view.attachment) {
            // The whole text goes first, so the question that refers to it is never on the screen
            // with a live "Allow" before it.
            SendDocumentOptions documentOptions;
            documentOptions.messageThreadId = threadId;
            const Result<Message> document = co_await client->sendDocument(chatId, view.attachment->fileName,
                                                                           view.attachment->content, documentOptions);
            if (!self)
                co_return;
            if (document.ok()) {
                options.replyToMessageId = document->messageId;
            } else {
                logger().warn(
                    kBotLogTag,
                    QStringLiteral("Full text of a permission question not sent: %1").arg(document.error().message));
                view = withoutAttachment(std::move(view), key);
            }
        }
        options.replyMarkup = view.keyboard;
        if (!_context.formattedAnswers)
            view.entities.clear();
        options.entities = view.entities;
        // What a press edits, even one that comes before the send's reply.
        if (PendingApprovals::Question *shown = _approvals().find(key)) {
            shown->text = view.text;
            shown->entities = view.entities;
        }
        if (client)
            sent = co_await client->sendMessage(chatId, view.text, options);
        if (!self)
            co_return;
        if (client && !sent.ok() && !view.entities.isEmpty() && ResponseDelivery::isFormattingRefusal(sent.error())) {
            // The question matters more than its looks: the same text once more, plain.
            logger().warn(kBotLogTag,
                          QStringLiteral("Formatting of a permission question refused, sending it plain: %1")
                              .arg(sent.error().remote.description));
            view.entities.clear();
            options.entities.clear();
            sent = co_await client->sendMessage(chatId, view.text, options);
            if (!self)
                co_return;
        }
    }
    if (PendingApprovals::Question *waiting = _approvals().find(key)) {
        waiting->text = view.text;
        waiting->entities = view.entities;
    }

    if (!sent.ok()) {
        // Nobody can press a button that was never shown; waiting ten minutes would only hold
        // the run up.
        logger().warn(kBotLogTag, QStringLiteral("Permission question not sent: %1").arg(sent.error().message));
        if (std::optional<PendingApprovals::Question> unsent = _approvals().take(key)) {
            if (unsent->answer)
                unsent->answer(PermissionAnswer::deny(kQuestionNotShownMessage));
            const QString line =
                permissionActivityLine(unsent->request, _context.projectPath, PermissionOutcome::denied);
            _context.activity(line);
        }
        co_return;
    }
    const bool pressedBefore = _shownAfterPress(chatId, sent->messageId);
    if (PendingApprovals::Question *waiting = _approvals().find(key)) {
        waiting->messageId = sent->messageId;
        co_return;
    }
    // Answered by a press before this reply came: the answer shows there already.
    if (pressedBefore)
        co_return;
    // The run ended while the question was on its way; its buttons must not look live.
    if (QPointer<BotApiClient> client = _connection.client()) {
        EditMessageOptions edit;
        edit.entities = view.entities;
        (void)co_await client->editMessageText(
            chatId, sent->messageId,
            decidedQuestionText(view.text, PermissionOutcome::runEnded, _context.clock->localDateTime().time()),
            std::move(edit));
    }
}

QCoro::Task<> PermissionQuestions::onButton(CallbackQuery query, PermissionCallback pressed)
{
    QPointer<PermissionQuestions> self(this);
    // Only a press on the question's own message counts: a key copied into another message's
    // buttons answers nothing. A press before the send's reply was read counts in the chat.
    PendingApprovals::Question *waiting = _approvals().find(pressed.key);
    const bool onItsMessage = waiting && _pressedOn(query, waiting->chatId, waiting->messageId);
    std::optional<PendingApprovals::Question> question;
    if (onItsMessage)
        question = _approvals().take(pressed.key);
    if (!question) {
        if (waiting)
            logger().warn(kBotLogTag, QStringLiteral("A permission button was pressed outside its question"));
        if (QPointer<BotApiClient> client = co_await _connection.clientForSending())
            (void)co_await client->answerCallbackQuery(query.id, kExpiredButtonText);
        co_return;
    }
    // The choice must be one the question offered.
    if (pressed.choice == PermissionChoice::allowEdits && !question->request.suggestsAcceptEdits)
        pressed.choice = PermissionChoice::allow;
    const std::optional<nlohmann::ordered_json> rule = orva::claude::localRuleSuggestion(question->request);
    if (pressed.choice == PermissionChoice::alwaysAllow
        && (!rule || question->request.toolName != u"Bash" || rulesFileProblem(_context.projectPath)))
        pressed.choice = PermissionChoice::allow;

    PermissionOutcome outcome = PermissionOutcome::denied;
    PermissionAnswer answer = PermissionAnswer::deny(kDeclinedOnPhoneMessage);
    if (pressed.choice != PermissionChoice::deny) {
        outcome = pressed.choice == PermissionChoice::allowEdits ? PermissionOutcome::allowedEdits
                                                                 : PermissionOutcome::allowed;
        answer = PermissionAnswer::allowWith(question->request.input);
    }
    if (pressed.choice == PermissionChoice::alwaysAllow) {
        // The CLI writes the rule into the project's .claude/settings.local.json.
        answer = PermissionAnswer::allowWith(question->request.input, nlohmann::ordered_json::array({*rule}));
        const QString stored =
            orva::core::withVisibleFormatCharacters(orva::claude::suggestedRuleTexts(*rule).join(QStringLiteral(", ")));
        question->text += QStringLiteral("\n\nFrom now on allowed without asking: %1").arg(stored);
        _context.log(QStringLiteral("Rule stored for the project: %1").arg(stored));
    }
    if (question->answer)
        question->answer(answer);
    QList<PendingApprovals::Question> settled{std::move(*question)};
    QList<PermissionOutcome> outcomes{outcome};

    // Questions already on the screen keep waiting for their own answer: the press allowed what
    // the user read, not what other questions may hold.
    if (outcome == PermissionOutcome::allowedEdits)
        _approvals().allowEdits(settled.first().runId);

    if (QPointer<BotApiClient> client = co_await _connection.clientForSending()) {
        (void)co_await client->answerCallbackQuery(query.id);
        if (!self)
            co_return;
    }
    for (qsizetype i = 0; i < settled.size(); ++i) {
        QList<PendingApprovals::Question> one{std::move(settled[i])};
        co_await _settleQuestions(std::move(one), outcomes.at(i));
        if (!self)
            co_return;
    }
}

QCoro::Task<> PermissionQuestions::_settleQuestions(QList<PendingApprovals::Question> questions,
                                                    PermissionOutcome outcome)
{
    QPointer<PermissionQuestions> self(this);
    const QTime at = _context.clock->localDateTime().time();
    for (const PendingApprovals::Question &question : questions) {
        if (question.kind != PendingApprovals::Kind::permission)
            continue;
        const QString line = permissionActivityLine(question.request, _context.projectPath, outcome);
        if (!line.isEmpty()) {
            _context.activity(line);
        }
    }
    for (const PendingApprovals::Question &question : questions) {
        const QString decided = decidedQuestionText(QString(), outcome, at).mid(2);
        co_await _closeMessages(question, decided);
        if (!self)
            co_return;
    }
}

}  // namespace orva::bot
