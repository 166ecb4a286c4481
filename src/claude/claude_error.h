#pragma once

#include <QString>

#include <stdexcept>

namespace orva::claude {

// An error raised by the runner itself. Its text form, which callbacks receive and the chat
// shows, is "Exception: " followed by the message.
class ClaudeError final : public std::runtime_error
{
public:
    explicit ClaudeError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) { }

    QString message() const { return _message; }
    QString textForm() const { return QStringLiteral("Exception: ") + _message; }

private:
    QString _message;
};

inline constexpr char kNotFoundMessage[] =
    "Claude CLI not found. Install with: npm install -g @anthropic-ai/claude-code";
inline constexpr char kAlreadyRunning[] = "Claude is already running";

}  // namespace orva::claude
