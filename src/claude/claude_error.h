#pragma once

#include "core/result.h"

#include <QString>

namespace orva::claude {

inline constexpr char kNotFoundMessage[] =
    "Claude CLI not found. Install with: npm install -g @anthropic-ai/claude-code";
inline constexpr char kAlreadyRunning[] = "Claude is already running";

// The runner's own failures. Callbacks and the chat get them in their text form
// (core::Error::textForm(), "Exception: " followed by the message).
inline core::Error cliNotFoundError()
{
    return {core::ErrorKind::notFound, QString::fromLatin1(kNotFoundMessage)};
}

inline core::Error runnerBusyError()
{
    return {core::ErrorKind::busy, QString::fromLatin1(kAlreadyRunning)};
}

inline core::Error sessionFileError(QString message)
{
    return {core::ErrorKind::file, std::move(message)};
}

}  // namespace orva::claude
