#pragma once

#include <QString>

#include <optional>

namespace orva::bot {

struct BotContext;

// How a run's CLI treats tools that need permission: skipped (it acts and asks only its
// questions to the user), asked on the phone, plan mode (it hands in a plan for approval first),
// or edits accepted without asking.
enum class PermissionMode { skip, ask, plan, acceptEdits };

// The journal's and the log's name of a mode ("skip", "ask", "plan", "acceptEdits").
QString permissionModeName(PermissionMode mode);
std::optional<PermissionMode> permissionModeFromName(const QString &name);

// Everything that shapes one run of a prompt, made once when the message is accepted and carried
// whole from there: into the queue and its journal (and back after a restart), into the re-run a
// session choice asks for, and into the runner, whose kept CLI takes it only when it was started
// for the same. Two runs that differ in anything but their text (and the message they answer)
// are different runs: a prompt is written into a running turn only when its run is the same.
struct RunRequest
{
    enum class Mode { continueRecent, resume, fresh };

    // Where it runs and for whom.
    QString project;  // the project folder
    qint64 chatId = 0;
    std::optional<qint64> threadId;  // topic the answers go to
    std::optional<qint64> senderId;  // the user whose message it is
    // The user's message the prompt came from: replies and reactions go to it. None for
    // collected groups and re-runs after a session choice.
    std::optional<qint64> messageId;

    // What runs: the prompt with its context (reply, quote, file lines), the session it carries
    // on, the permission mode and the model (empty: the CLI's default).
    QString prompt;
    Mode mode = Mode::continueRecent;
    QString sessionId;  // Mode::resume
    PermissionMode permission = PermissionMode::ask;
    QString model;

    // How its outcome is handled.
    QString startActivity;  // activity line written right before the CLI starts
    QString errorLabel;  // "Error ({label}): ..." log entry; none when empty
    bool logResult = true;  // _logClaudeResult at exit
    bool detectConditions = true;  // rate-limit and full-context tests on answer and error
    // The re-run a session choice asked for: it goes before every waiting prompt.
    bool chosenSession = false;

    // Set when the prompt is accepted: its journal entry, and its first line's age in /queue.
    quint64 queueId = 0;
    // Left from before a restart: the chat is told before it runs.
    bool fromBeforeRestart = false;

    bool isPlan() const { return permission == PermissionMode::plan; }
    // The same run in everything but the text and the message it answers: same project, chat,
    // topic, sender, session, permission mode and model.
    bool sameRunAs(const RunRequest &other) const;
};

// A new run of the bot's project for a message of the chat, in the bot's permission mode
// (skipped or asked) and with the project's model.
RunRequest newRunRequest(const BotContext &context, qint64 chatId, std::optional<qint64> threadId);

}  // namespace orva::bot
