#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Answers the bot gives from more than one place; each text is written once, here.
namespace orva::bot {

// The answer to every command or message from somebody the bot does not admit.
extern const QString kNotAuthorizedText;
// The notice on a button pressed by somebody the bot does not admit.
extern const QString kNotAuthorizedButtonText;
// The notice on a button that no longer answers anything (or never did).
extern const QString kExpiredButtonText;
// A message, command or collected group that arrives while the CLI is still working.
extern const QString kBusyText;
// A message whose handling failed in a way nothing else reports.
extern const QString kSomethingWentWrongText;
// The CLI died (a signal, or a failure code without its closing result).
QString stoppedUnexpectedlyText(int exitCode);
// The activity line for the same.
QString stoppedUnexpectedlyActivity(int exitCode);
// A prompt that reached the bot while it was stopping: it waits in the journal for the next start.
extern const QString kHeldWhileStoppingText;
// The activity line for the same.
extern const QString kHeldWhileStoppingActivity;
// A prompt accepted while another runs or waits; ahead: the runs before it, the current one included.
QString queuedText(int ahead);
// One notice for `count` prompts queued together behind the same run; ahead: before the first.
QString queuedTogetherText(int count, int ahead);

// A daily budget in dollars as the chat shows it: "$5.00".
QString budgetDollars(double usd);
// What "➕ Raise to ..." raises a budget to: twice as much.
double raisedBudget(double usd);
// "💰 Today's budget of $5.00 is used ($5.12). Messages wait until tomorrow."
QString budgetUsedText(double budget, double spent);
// The line an answer carries once 80 % of the day's budget is used.
QString budgetNearlyUsedText(double budget, double spent);
extern const QString kRunAnywayButton;  // "▶️ Run anyway"
// "➕ Raise to $10"
QString raiseBudgetButton(double budget);
// The button of a prompt queued behind a running turn of its chat, and the reply when pressing it
// wrote the prompt into that turn.
extern const QString kTellClaudeNowButton;
extern const QString kSentToRunningText;
// A prompt refused because the queue is full.
extern const QString kQueueFullText;
// How the chat names a prompt in a notice: its first line, cut short, in quotes.
QString quotedPrompt(const QString &prompt);
// Prompts left in the journal by an earlier process.
QString replayedAfterRestartText(const QString &prompt);
QString tooOldAfterRestartText(const QString &prompt);
QString interruptedByRestartText(const QString &prompt);
// Reactions on the user's message: accepted, answered, failed. Only emoji of Telegram's standard
// reaction list are allowed to bots.
extern const QString kReactionAccepted;
extern const QString kReactionDone;
extern const QString kReactionFailed;
// The CLI refused to run because it is not signed in, or its sign-in expired or was revoked: its
// own text sends the user to "/login", a command of the CLI's terminal that the chat would show
// as a tappable command of this bot.
bool isSignedOutText(const QString &text);
extern const QString kSignedOutText;
extern const QString kSignedOutActivity;
// The CLI stopped at the account's usage limit ("Claude AI usage limit reached|<epoch seconds>",
// "5-hour limit reached ∙ resets 3pm (Europe/Paris)"): a short text that says so. An answer that
// only talks about limits is longer than such a notice.
bool isUsageLimitText(const QString &text);
// When the limit resets, in the computer's time zone (the one of `now`): from the epoch after
// "|", or the next such hour in the zone the text names (else the computer's) after `now`.
// None when the text names no time.
std::optional<QDateTime> usageLimitResetTime(const QString &text, const QDateTime &now);
// "⏳ Claude's usage limit is reached. It resets at 15:00 (CET)." ("…tomorrow at 15:00 (CET).",
// "…on Fri 19 Dec at 15:00 (CET)."), or "…Please try again later." without a time.
QString usageLimitText(const std::optional<QDateTime> &resetsAt, const QDateTime &now);
// The answer to a message from the owner that the bot cannot take (a sticker, a location, ...).
extern const QString kUnsupportedMessageText;
// Error message of a send that found no bot to go through.
extern const QString kBotNotRunningError;

}  // namespace orva::bot
