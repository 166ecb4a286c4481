#pragma once

#include "bot/pending_approvals.h"
#include "bot/telegram_format.h"
#include "telegram/types.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// What the chat shows when Claude asks the user something (AskUserQuestion: one message per
// question, a button per option) or hands in a plan for approval (ExitPlanMode), and the answers
// that go back to the CLI.
namespace orva::bot {

// Callback data: "ask:{key}:{question}:{option}", "ask:{key}:{question}:d" (multi-select "Done"),
// "ask:{key}:s" ("Skip"); "plan:{key}:{a|e|k}".
inline const QString kAskDataPrefix = QStringLiteral("ask:");
inline const QString kPlanDataPrefix = QStringLiteral("plan:");

// What the model is told when the user presses "Skip".
inline const QString kSkippedQuestionsMessage = QStringLiteral("The user chose not to answer these questions.");

struct AskCallback
{
    enum class Action { option, done, skip };
    QString key;
    Action action = Action::skip;
    int item = 0;
    int option = 0;
};
QString askOptionData(const QString &key, int item, int option);
QString askDoneData(const QString &key, int item);
QString askSkipData(const QString &key);
// None for data of other buttons and for anything malformed.
std::optional<AskCallback> parseAskCallback(const QString &data);

enum class PlanChoice { approve, approveWithEdits, keepPlanning, deny };
struct PlanCallback
{
    QString key;
    PlanChoice choice = PlanChoice::keepPlanning;
};
QString planCallbackData(const QString &key, PlanChoice choice);
std::optional<PlanCallback> parsePlanCallback(const QString &data);

// The questions of an AskUserQuestion input ("questions": [{question, header, options: [{label,
// description}], multiSelect}]); questions without text or options are left out.
QList<PendingApprovals::AskItem> askItems(const nlohmann::ordered_json &input);

// One question's message: "❓ " and the header in bold (with "(n/m)" when there are several), the
// question, each option's label and description, and how to answer in free form.
FormattedText askItemText(const PendingApprovals::AskItem &item, int index, int count);
// A button per option (✅ before a chosen one of a multi-select question), "Done" for a
// multi-select question, "Skip".
telegram::InlineKeyboardMarkup askItemKeyboard(const PendingApprovals::AskItem &item, const QString &key, int index);
// The answer of a multi-select question: the chosen labels in the options' order, joined by ", ".
QString chosenLabels(const PendingApprovals::AskItem &item);
// The input with "answers" (question text -> answer) added, as the CLI takes it back.
nlohmann::ordered_json answeredInput(const nlohmann::ordered_json &input,
                                     const QList<PendingApprovals::AskItem> &items);

// The question that follows a plan's text.
inline const QString kPlanQuestionText = QStringLiteral("Approve this plan?");
// Said when "Keep planning" is pressed.
inline const QString kPlanChangesPrompt =
    QStringLiteral("✏️ Reply to this message with what to change in the plan.");
// Said below the question when part of the plan did not reach the chat.
inline const QString kPlanIncompleteNote =
    QStringLiteral("⚠️ Part of the plan did not arrive, so it cannot be approved here.");
// "✅ Approve", "✅ Approve, allow edits" and "✏️ Keep planning"; for a plan the chat did not get
// whole, only "✏️ Keep planning" and "❌ Deny".
telegram::InlineKeyboardMarkup planKeyboard(const QString &key, bool planShownWhole = true);
// The plan of an ExitPlanMode input; empty when it has none.
QString planOf(const nlohmann::ordered_json &input);
// The permission update of "✅ Approve, allow edits": file edits of the session are accepted.
nlohmann::ordered_json acceptEditsUpdate();

}  // namespace orva::bot
