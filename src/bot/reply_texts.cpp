#include "bot/reply_texts.h"

namespace orva::bot {

const QString kNotAuthorizedText = QStringLiteral("You are not authorized to use this bot.");
const QString kNotAuthorizedButtonText = QStringLiteral("Not authorized");
const QString kExpiredButtonText = QStringLiteral("This request has expired");
const QString kBusyText =
    QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");
const QString kSomethingWentWrongText = QStringLiteral("Something went wrong. Please try again.");
const QString kNotRunWhileStoppingText =
    QStringLiteral("⏹️ The bot was stopped on the computer; this message was not run.");
const QString kNotRunWhileStoppingActivity = QStringLiteral("Message not run: the bot was stopped");
const QString kBotNotRunningError = QStringLiteral("Bot is not running");

QString stoppedUnexpectedlyText(int exitCode)
{
    return QStringLiteral("⚠️ Claude stopped unexpectedly (exit %1).").arg(exitCode);
}

QString stoppedUnexpectedlyActivity(int exitCode)
{
    return QStringLiteral("Claude stopped unexpectedly (exit %1)").arg(exitCode);
}

}  // namespace orva::bot
