#pragma once

// The bot's answers that many suites expect, spelled out as the user reads them. Written here
// rather than taken from the program so that a changed text fails the tests.

#include <QString>

namespace orva::test {

inline const QString kNotAuthorizedText = QStringLiteral("You are not authorized to use this bot.");
inline const QString kBusyText =
    QStringLiteral("⏳ Still processing your previous request.\n\nPlease wait, or send /cancel to stop it.");
inline const QString kAlreadyRunningText = QStringLiteral("Error: Claude is already running");
inline const QString kRunEndedOnComputerText = QStringLiteral("⏹️ The run was ended on the computer.");
inline const QString kHeldWhileStoppingText =
    QStringLiteral("⏸️ The bot is stopping on the computer; this message runs when it starts again.");

}  // namespace orva::test
