#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The lines a run exchanges with the CLI when it answers the CLI's permission prompts itself
// (stream-JSON input and `--permission-prompt-tool stdio`): the prompt goes in as a user line,
// each tool that needs permission comes out as a can_use_tool control request, and the answer goes
// back in as a control response naming the same request id.
namespace orva::claude {

// One tool the CLI wants to use and waits for permission to.
struct PermissionRequest
{
    QString requestId;
    QString toolName;
    nlohmann::ordered_json input = nlohmann::ordered_json::object();  // always an object, in the CLI's member order
    QString description;  // the CLI's short description; may be empty
    QString toolUseId;
    // The CLI offers to accept every further file edit of the session without asking.
    bool suggestsAcceptEdits = false;
};

// The host's answer to one request.
struct PermissionAnswer
{
    bool allow = false;
    nlohmann::ordered_json updatedInput = nlohmann::ordered_json::object();  // allow: the input the tool runs with
    QString message;  // deny: why, shown to the model

    static PermissionAnswer allowWith(nlohmann::ordered_json input) { return {true, std::move(input), {}}; }
    static PermissionAnswer deny(QString why) { return {false, nlohmann::ordered_json::object(), std::move(why)}; }
};

// The request a standard-output line carries, when it is a can_use_tool control request with a
// request id and a tool name. Every other line, including other control requests, gives none.
// Lines of other types are recognised from their leading "type" without being parsed.
std::optional<PermissionRequest> readPermissionRequest(QByteArrayView line);

// The whole line, "\n" included, that lets the tool run with the given input.
QByteArray allowResponseLine(const QString &requestId, const nlohmann::ordered_json &updatedInput);
// The whole line that refuses the tool; the model sees the message as the tool's error result.
QByteArray denyResponseLine(const QString &requestId, const QString &message);
// The allow or deny line for the answer.
QByteArray responseLine(const QString &requestId, const PermissionAnswer &answer);
// The whole line that hands the prompt to the CLI as one user turn.
QByteArray userMessageLine(const QString &prompt);

// Answers one request. Only the first call counts; a call after the run's input has closed (the
// run ended, or the question outlived it) does nothing.
using PermissionResponder = std::function<void(const PermissionAnswer &)>;
using PermissionRequestHandler = std::function<void(const PermissionRequest &, PermissionResponder)>;

// The host's side of the standard input of a run in prompt mode: it writes the prompt, hands each
// permission request on with a responder, and ends the input after the turn's result line, since
// the CLI then waits for another turn and would never exit otherwise.
class PromptModeInput final
{
public:
    struct Sink
    {
        std::function<void(const QByteArray &)> write;
        std::function<void()> close;
    };

    // Without a handler every request is denied at once, as the CLI would deny it on its own.
    PromptModeInput(Sink sink, PermissionRequestHandler onRequest);
    ~PromptModeInput();
    PromptModeInput(const PromptModeInput &) = delete;
    PromptModeInput &operator=(const PromptModeInput &) = delete;

    void sendPrompt(const QString &prompt);
    // One line of the CLI's standard output: true when it was a permission request, which is no
    // stream event; a result line closes the input and is still a stream event (false).
    bool handleLine(QByteArrayView line);
    // Ends the input once; responders still held by others do nothing from then on.
    void close();
    bool isOpen() const { return _shared->open; }

    static inline const QString kNobodyToAskMessage =
        QStringLiteral("Permission requests cannot be answered in this run.");

private:
    struct Shared
    {
        Sink sink;
        bool open = true;
    };

    std::shared_ptr<Shared> _shared;
    PermissionRequestHandler _onRequest;
};

}  // namespace orva::claude
