/*
 * Turns permission modes into their names and back, tells whether two run requests would share one
 * CLI run, and builds a fresh request from the bot's defaults.
 */
#include "bot/run_request.h"

#include "bot/bot_context.h"

namespace orva::bot {

// Any value the switch does not name, like `ask`, falls through to "ask".
QString permissionModeName(PermissionMode mode)
{
    switch (mode) {
    case PermissionMode::skip:
        return QStringLiteral("skip");
    case PermissionMode::plan:
        return QStringLiteral("plan");
    case PermissionMode::acceptEdits:
        return QStringLiteral("acceptEdits");
    case PermissionMode::ask:
        break;
    }
    return QStringLiteral("ask");
}

// Tries each of the four modes' names; the match is exact, so "Plan" or an unknown name gives
// nullopt.
std::optional<PermissionMode> permissionModeFromName(const QString &name)
{
    for (const PermissionMode mode :
         {PermissionMode::skip, PermissionMode::ask, PermissionMode::plan, PermissionMode::acceptEdits}) {
        if (permissionModeName(mode) == name)
            return mode;
    }
    return std::nullopt;
}

bool RunRequest::sameRunAs(const RunRequest &other) const
{
    // The prompt and message are left out, so two texts for the same session and modes count
    // alike.
    return project == other.project && chatId == other.chatId && threadId == other.threadId
        && senderId == other.senderId && mode == other.mode && sessionId == other.sessionId
        && permission == other.permission && model == other.model;
}

// Fields not set here keep their defaults.
RunRequest newRunRequest(const BotContext &context, qint64 chatId, std::optional<qint64> threadId)
{
    RunRequest request;
    request.project = context.projectPath;
    request.chatId = chatId;
    request.threadId = threadId;
    request.permission = context.skipPermissions ? PermissionMode::skip : PermissionMode::ask;
    request.model = context.model;
    return request;
}

}  // namespace orva::bot
