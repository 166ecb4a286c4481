#pragma once

#include "bot/status_message.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace orva::claude {
class ClaudeSpawner;
}

namespace orva::bot {

// What every part of one project's bot reads and none of them owns: the project, the runner,
// the activity line, the clocks. Owned by TelegramBotService, which outlives the parts.
struct BotContext
{
    QString projectPath;
    bool skipPermissions = false;
    orva::claude::ClaudeSpawner *claude = nullptr;
    // An activity line for the desktop's list.
    std::function<void(const QString &)> log;
    // The bot started, stopped or stopped for good.
    std::function<void()> statusChanged;
    // Wall-clock time: download names, ages in the session picker, plan files, cleanup.
    std::function<QDateTime()> now;
    // Timers and waits of runs and reconnects; tests swap it for a manual clock.
    std::shared_ptr<RunClock> runClock = RunClock::system();
};

}  // namespace orva::bot
