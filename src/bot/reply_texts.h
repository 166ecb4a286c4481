#pragma once

#include <QString>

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
// A message that reached the bot while it was stopping: it was not run.
extern const QString kNotRunWhileStoppingText;
// The activity line for the same.
extern const QString kNotRunWhileStoppingActivity;
// Error message of a send that found no bot to go through.
extern const QString kBotNotRunningError;

}  // namespace orva::bot
