#pragma once

#include "app/command_line.h"
#include "core/result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orva::app {

class HeldSettingsLock;

// Exit statuses of the shell commands.
inline constexpr int kCommandOk = 0;
inline constexpr int kCommandRefused = 1;
inline constexpr int kCommandUsage = 2;

// What a shell command needs from the process around it.
struct CommandContext
{
    // Reads the bot token (one line of standard input); nullopt when nothing could be read.
    std::function<std::optional<QString>()> readToken;
    // Reads the transcription API key the same way.
    std::function<std::optional<QString>()> readKey;
    // Takes the running instance's settings lock; an error saying why when it is held.
    std::function<orva::core::Result<std::unique_ptr<HeldSettingsLock>>()> takeLock;
    std::function<void(const QString &line)> out;  // standard output
    std::function<void(const QString &line)> err;  // standard error
};

// The context of the real process: standard streams, the token typed without echo at a
// terminal, and takeSettingsLock().
CommandContext processCommandContext();

// Reads one line of standard input. At a terminal it first asks for the token on standard
// error and turns echo off until the line is read, so the token never shows on screen.
std::optional<QString> readTokenFromStandardInput();
// The same for the transcription API key.
std::optional<QString> readKeyFromStandardInput();

// Runs one command against the settings file and returns its exit status. Needs a
// QCoreApplication; runs its event loop until the command has finished.
int runProjectCommand(const ProjectCommand &command, const CommandContext &context);

}  // namespace orva::app
