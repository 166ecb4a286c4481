#pragma once

#include "bot/bot_log.h"
#include "core/clock.h"
#include "core/settings.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace orva::claude {
class ClaudeSpawner;
}

namespace orva::bot {

// What every component of one project's bot reads and none of them owns: the project, the runner,
// the activity line, the clock. Owned by TelegramBotService, which outlives the components.
struct BotContext
{
    QString projectPath;
    bool skipPermissions = false;
    // Answers and the program's own texts go out as Telegram formatting (entities); off, as
    // plain text with the Markdown markers stripped.
    bool formattedAnswers = true;
    orva::claude::ClaudeSpawner *claude = nullptr;
    // An activity line for the desktop's list.
    std::function<void(const QString &)> log;
    // An activity line that the log file gets too, under the bot's tag, at `level`.
    void activity(const QString &line, orva::core::LogLevel level = orva::core::LogLevel::info) const
    {
        log(line);
        logger().log(level, kBotLogTag, line);
    }
    // The bot started, stopped or stopped for good.
    std::function<void()> statusChanged;
    // A run's figures were added to the project's usage tally.
    std::function<void()> usageRecorded;
    // A run found the CLI signed out (true), or a later run succeeded (false).
    std::function<void(bool)> signedOutChanged;
    // Every timer, wait and time read of the bot: runs, reconnects, the health check, attachment
    // groups, the client's flood waits, and wall time (download names, ages in the session
    // picker, plan files, cleanup). Tests swap it for a manual clock.
    std::shared_ptr<orva::core::Clock> clock = orva::core::Clock::system();
    // Where voice notes and audio files are turned into text; off while its address is empty.
    // Read for each message, so a change reaches a running bot.
    orva::core::VoiceTranscription voiceTranscription;
    std::chrono::milliseconds transcriptionTimeLimit{120'000};
    // How long a chat's CLI stays open after a run for the chat's next prompt; zero: never.
    std::chrono::milliseconds keepClaudeReady{0};
    // The model the project's runs ask the CLI for (an alias such as "sonnet"); empty: the CLI's
    // default. /model changes it for the next run.
    QString model;
    // What the project's runs may cost a day (dollars, counted on the clock's local day) before
    // new runs wait for the next day; 0: none.
    double dailyBudget = 0;
};

}  // namespace orva::bot
