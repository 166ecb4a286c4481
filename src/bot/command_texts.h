#pragma once

#include "claude/claude_spawner.h"
#include "telegram/types.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orva::bot {
class UsageTally;
struct UsageFigures;
}  // namespace orva::bot

// The fixed texts of the bot's slash commands and the figures they show.
namespace orva::bot {

// The /start welcome, Markdown, with the help page address in its last link.
QString welcomeText(const QString &helpUrl);

// What /plan without a task says.
inline const QString kPlanUsageText =
    QStringLiteral("Send /plan followed by the task, e.g. \"/plan add a dark mode\". Claude then plans first and "
                   "sends the plan for your approval.");

// The /help text.
QString helpText();

// The commands as the chat's command menu offers them, with the /help descriptions.
QList<telegram::BotCommand> botCommands();

// "Bot Status: Running\nClaude: {Processing|Ready}\nQueue: {waiting} waiting\nProject: {projectPath}\n
// Model: {modelName}".
QString statusText(bool busy, int waiting, const QString &projectPath, const QString &model = {});

// The CLI's model aliases that /model offers, in its buttons' order.
inline const QStringList kModelAliases{QStringLiteral("opus"), QStringLiteral("sonnet"), QStringLiteral("haiku")};
// A project's model as the chat names it: the alias or name, "Default" for none.
QString modelName(const QString &model);
// The /model answer: the project's model and a button per alias and "Default"
// ("model:{key}:{alias}", "model:{key}:default"), the current one ticked.
struct ModelChoice
{
    QString text;
    telegram::InlineKeyboardMarkup keyboard;
};
ModelChoice modelChoice(const QString &model, const QString &key);

// One waiting prompt as /queue lists it.
struct WaitingPromptLine
{
    QString key;  // the prompt's button key
    QString prompt;
    QDateTime acceptedAt;
};
// The /queue answer: a numbered line per prompt (its first line and age), a "❌ n" button per
// prompt ("queue:drop:{key}") and "Clear all" ("queue:clear"); no buttons when nothing waits.
struct QueueListing
{
    QString text;
    std::optional<telegram::InlineKeyboardMarkup> keyboard;
};
QueueListing queueListing(const QList<WaitingPromptLine> &waiting, const QDateTime &now);

// What /cancel says: whether a run was ended, how many prompts still wait or were cleared.
QString cancelText(bool runEnded, int stillWaiting, int cleared);

// The figure with exactly one decimal, e.g. "21.6".
QString oneDecimal(double value);
// A context window as the chat shows it: "200k", "1M", "1.5M".
QString windowSize(qint64 tokens);

// Bytes in MiB with one decimal: 3145728 gives "3.0".
QString megabytes(qint64 bytes);

// The /context answer.
QString contextText(const orva::claude::ContextMeasurement &measure);

// The /stub answer.
QString stubText(const orva::claude::StubResult &result);

// A token count as the chat shows it: "950", "12.3k", "4.5M".
QString tokenCount(qint64 tokens);
// A cost in dollars: "$0.0123" under a dollar, "$4.56" from one on.
QString dollars(double usd);
// One line of figures: "{label}: 2 runs · 1.2k in · 94 out · $0.6250".
QString usageFiguresLine(const QString &label, const UsageFigures &figures);
// The /usage answer: today, the last 7 days (today included) and the latest run, counted on the
// day of `now`.
// The last line names the project's model.
// With a daily budget (dollars; 0: none) a line names it.
QString usageText(const UsageTally &tally, const QDateTime &now, const QString &model = {}, double dailyBudget = 0);

// The argument of /session: the text split at every single space, the first piece dropped, the
// rest joined with single spaces and trimmed.
QString sessionArgument(const QString &text);

// The /session answer for the chat's selected session, if any.
QString sessionStatusText(const std::optional<QString> &selectedSession);

}  // namespace orva::bot
