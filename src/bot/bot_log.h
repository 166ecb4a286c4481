#pragma once

#include "core/log_service.h"

#include <QString>

// The bot's components write to the one process-wide log under these tags.
namespace orva::bot {

inline const QString kBotLogTag = QStringLiteral("Bot");
inline const QString kClaudeLogTag = QStringLiteral("Claude");

inline orva::core::LogService &logger()
{
    return orva::core::LogService::instance();
}

}  // namespace orva::bot
