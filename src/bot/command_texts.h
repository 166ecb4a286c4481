#pragma once

#include "claude/claude_spawner.h"
#include "telegram/types.h"

#include <QList>
#include <QString>

#include <optional>

// The fixed texts of the bot's slash commands and the figures they show.
namespace orva::bot {

// The /start welcome, Markdown, with the help page address in its last link.
QString welcomeText(const QString &helpUrl);

// The /help text.
QString helpText();

// The commands as the chat's command menu offers them, with the /help descriptions.
QList<telegram::BotCommand> botCommands();

// "Bot Status: Running\nClaude: {Processing|Ready}\nProject: {projectPath}".
QString statusText(bool busy, const QString &projectPath);

// The figure with exactly one decimal, e.g. "21.6".
QString oneDecimal(double value);
// A context window as the chat shows it: "200k", "1M", "1.5M".
QString windowSize(qint64 tokens);

// Bytes in MiB with one decimal: 3145728 gives "3.0".
QString megabytes(qint64 bytes);

// The /context answer.
QString contextText(const orva::claude::ContextMeasurement &measure);

// The /stub answer.
QString stubText(const orva::claude::StubResult &result);

// The argument of /session: the text split at every single space, the first piece dropped, the
// rest joined with single spaces and trimmed.
QString sessionArgument(const QString &text);

// The /session answer for the chat's selected session, if any.
QString sessionStatusText(const std::optional<QString> &selectedSession);

}  // namespace orva::bot
