#pragma once

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/pending_approvals.h"
#include "bot/permission_view.h"
#include "bot/question_view.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>
#include <utility>

namespace orva::bot {

// Permission questions: when the CLI runs without skipping its permission prompts, every tool
// that needs permission is asked in the run's chat, and a button press (or the time limit, or the
// end of the run) answers it. Claude's own questions (AskUserQuestion, in both modes) and its
// plans (ExitPlanMode) are asked the same way (claude_questions.cpp), and a reply to their
// message answers them in the user's words. Owns the questions that wait.
class PermissionQuestions final : public QObject
{
    Q_OBJECT

public:
    PermissionQuestions(BotConnection &connection, const BotContext &context, QObject *parent = nullptr);
    ~PermissionQuestions() override;

    // A tool the CLI asks permission for: answered at once after "Allow edits for this run",
    // else asked in the run's chat.
    void ask(quint64 runId, qint64 chatId, std::optional<qint64> threadId, orva::claude::PermissionRequest request,
             orva::claude::PermissionResponder respond);
    // A press on a question's button by the allowed user.
    QCoro::Task<> onButton(telegram::CallbackQuery query, PermissionCallback pressed);
    QCoro::Task<> onAskButton(telegram::CallbackQuery query, AskCallback pressed);
    QCoro::Task<> onPlanButton(telegram::CallbackQuery query, PlanCallback pressed);
    // A message of the allowed user: true when it replies to a waiting question of Claude's (or
    // to a plan sent back for changes) and so answered it; it is then no prompt.
    QCoro::Task<bool> onReply(telegram::Message message);
    // The CLI withdrew the request (its turn was interrupted): the question says "Cancelled" and
    // loses its buttons.
    void cancelRequest(quint64 runId, const QString &requestId);
    bool hasQuestions(quint64 runId) { return _approvals().hasQuestions(runId); }
    // The run ended: its questions can no longer be answered and their buttons must not look live.
    void endRun(quint64 runId);
    // /cancel: every question still waiting goes with its run, and says so.
    void cancelAll();

private:
    // The questions waiting for a button press; made on first use, on the bot's clock of the moment.
    PendingApprovals &_approvals();
    QCoro::Task<> _sendPermissionQuestion(QString key);
    QCoro::Task<> _sendAskItems(QString key);
    QCoro::Task<> _sendPlan(QString key);
    // Answers a question of Claude's whose every item has an answer.
    QCoro::Task<> _finishAsk(QString key);
    // Edits the question's messages still open to their text followed by the note, no buttons.
    QCoro::Task<> _closeMessages(PendingApprovals::Question question, QString note);
    QCoro::Task<> _edit(qint64 chatId, qint64 messageId, QString text,
                        std::optional<telegram::InlineKeyboardMarkup> keyboard = std::nullopt,
                        QList<telegram::MessageEntity> entities = {});
    QCoro::Task<> _answerQuery(QString queryId, QString text = {});
    // Whether a press came on a question's message in the question's chat. Its key is random and
    // only the bot's messages carry buttons, so a press in the chat before the send's reply told
    // the message id names that message: the id is taken from the press (and the message noted,
    // so that the send's reply does not take it for a question that ended).
    bool _pressedOn(const telegram::CallbackQuery &query, qint64 chatId, std::optional<qint64> &messageId);
    // The send of the question's message came back; false when a press answered it before.
    bool _shownAfterPress(qint64 chatId, qint64 messageId) { return _pressedEarly.remove({chatId, messageId}); }
    // Activity lines for the questions, and their messages edited to show how they ended.
    QCoro::Task<> _settleQuestions(QList<PendingApprovals::Question> questions, PermissionOutcome outcome);

    BotConnection &_connection;
    const BotContext &_context;
    std::unique_ptr<PendingApprovals> _pendingApprovals;
    QSet<std::pair<qint64, qint64>> _pressedEarly;  // (chat, message) answered before their send returned
};

}  // namespace orva::bot
