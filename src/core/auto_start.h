#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orva::core {

// Start at login. Windows: a value "OrvaTesk" under the current user's Run
// key, written and deleted with the "reg" tool. Linux and other XDG desktops:
// a per-user autostart entry. macOS: a per-user LaunchAgent.

inline constexpr char kWindowsRunKey[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kWindowsRunValueName[] = "OrvaTesk";

// The arguments of the one "reg" run that registers (enabled) or unregisters the executable.
QStringList windowsAutoStartArguments(bool enabled, const QString &executablePath);

// The program that the autostart entry starts: the AppImage file when the program runs from
// one (appImage is $APPIMAGE; the running executable then lives in a mount that is gone after
// logout), else the running executable itself (the installed one, or the one in a build folder).
QString desktopAutoStartExecutable(const QString &runningExecutable, const QString &appImage);

// $XDG_CONFIG_HOME/autostart/orva-tesk.desktop (default ~/.config/autostart/).
QString desktopAutoStartPath();
// The autostart entry that runs the executable without arguments.
QByteArray desktopAutoStartEntry(const QString &executablePath);
// One argument of an Exec line, quoted and escaped as a desktop entry needs it.
QString desktopExecArgument(const QString &argument);
// Writes or removes the entry; false when that failed.
bool updateDesktopAutoStart(bool enabled, const QString &executablePath);

// macOS: a per-user LaunchAgent, which launchd loads at the next login and which then starts
// the executable without arguments.
inline constexpr char kMacLaunchAgentLabel[] = "com.orvatesk.orva-tesk";
// <home>/Library/LaunchAgents/com.orvatesk.orva-tesk.plist
QString macLaunchAgentPath();
// The property list of the agent that runs the executable at login.
QByteArray macLaunchAgentPlist(const QString &executablePath);
// Writes or removes the agent; false when that failed.
bool updateMacLaunchAgent(bool enabled, const QString &executablePath);

}  // namespace orva::core
