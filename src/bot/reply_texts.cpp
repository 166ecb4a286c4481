#include "bot/reply_texts.h"

#include "bot/text_helpers.h"

namespace orva::bot {

const QString kNotAuthorizedText = QStringLiteral("You are not authorized to use this bot.");
const QString kNotAuthorizedButtonText = QStringLiteral("Not authorized");
const QString kExpiredButtonText = QStringLiteral("This request has expired");
const QString kBusyText =
    QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");
const QString kSomethingWentWrongText = QStringLiteral("Something went wrong. Please try again.");
const QString kHeldWhileStoppingText =
    QStringLiteral("⏸️ The bot is stopping on the computer; this message runs when it starts again.");
const QString kHeldWhileStoppingActivity = QStringLiteral("Message kept for the next start: the bot is stopping");
const QString kQueueFullText = QStringLiteral(
    "⛔ Not queued: 20 messages are already waiting. Send /queue to see them, or \"/cancel all\" to clear them.");
const QString kReactionAccepted = QStringLiteral("👀");
const QString kReactionDone = QStringLiteral("👍");
const QString kReactionFailed = QStringLiteral("👎");
const QString kUnsupportedMessageText =
    QStringLiteral("I can work with text, photos, documents and audio — add a caption to send this one.");
const QString kBotNotRunningError = QStringLiteral("Bot is not running");

const QString kSignedOutText = QStringLiteral(
    "🔑 Claude Code on the computer is not signed in, or its sign-in has expired. On the computer, run "
    "\"claude\" once in a terminal and sign in (on a machine without a browser: \"claude setup-token\"), then send "
    "your message again.");
const QString kSignedOutActivity =
    QStringLiteral("Claude is not signed in on this computer: run claude once to sign in");

bool isSignedOutText(const QString &text)
{
    return text.contains(QStringLiteral("Please run /login")) || text.startsWith(QStringLiteral("Not logged in"));
}

QString queuedText(int ahead)
{
    return QStringLiteral("⏳ Queued — runs after the current one (%1 ahead).").arg(ahead);
}

QString quotedPrompt(const QString &prompt)
{
    const QString firstLine = prompt.trimmed().section(QLatin1Char('\n'), 0, 0);
    return QStringLiteral("“%1”").arg(truncateText(firstLine, 60));
}

QString replayedAfterRestartText(const QString &prompt)
{
    return QStringLiteral("▶️ Running your message from before the restart: %1").arg(quotedPrompt(prompt));
}

QString tooOldAfterRestartText(const QString &prompt)
{
    return QStringLiteral("⚠️ Not run, older than an hour: %1").arg(quotedPrompt(prompt));
}

QString interruptedByRestartText(const QString &prompt)
{
    return QStringLiteral("⚠️ The run of %1 was interrupted by a restart; send it again to retry.")
        .arg(quotedPrompt(prompt));
}

QString stoppedUnexpectedlyText(int exitCode)
{
    return QStringLiteral("⚠️ Claude stopped unexpectedly (exit %1).").arg(exitCode);
}

QString stoppedUnexpectedlyActivity(int exitCode)
{
    return QStringLiteral("Claude stopped unexpectedly (exit %1)").arg(exitCode);
}

}  // namespace orva::bot
