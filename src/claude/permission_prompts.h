#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

// The lines a run exchanges with the CLI on its standard input (stream-JSON input): the prompt goes
// in as a user line; when the run answers the CLI's permission prompts itself
// (`--permission-prompt-tool stdio`), each tool that needs permission comes out as a can_use_tool
// control request, and the answer goes back in as a control response naming the same request id.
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
    // The CLI asks the user something (AskUserQuestion, ExitPlanMode) rather than for a permission.
    bool requiresUserInteraction = false;
    // The CLI's permission_suggestions as it sent them (an array, possibly empty).
    nlohmann::ordered_json suggestions = nlohmann::ordered_json::array();
};

// The suggestion that stores an allow rule in the project's .claude/settings.local.json (type
// addRules, behavior allow, destination localSettings), when the request carries one with rules.
std::optional<nlohmann::ordered_json> localRuleSuggestion(const PermissionRequest &request);
// The rules of such a suggestion as the settings file stores them: "Bash(npm test)", "Write".
QStringList suggestedRuleTexts(const nlohmann::ordered_json &suggestion);

// The host's answer to one request.
struct PermissionAnswer
{
    bool allow = false;
    nlohmann::ordered_json updatedInput = nlohmann::ordered_json::object();  // allow: the input the tool runs with
    QString message;  // deny: why, shown to the model
    // allow: permission updates the CLI applies (a mode for the session, rules it stores); none
    // leaves the member out.
    std::optional<nlohmann::ordered_json> updatedPermissions;

    static PermissionAnswer allowWith(nlohmann::ordered_json input) { return {true, std::move(input), {}, {}}; }
    static PermissionAnswer allowWith(nlohmann::ordered_json input, nlohmann::ordered_json permissions)
    {
        return {true, std::move(input), {}, std::move(permissions)};
    }
    static PermissionAnswer deny(QString why) { return {false, nlohmann::ordered_json::object(), std::move(why), {}}; }
};

// What one standard-output line is to the host's side of the input.
struct PermissionLine
{
    enum class Kind {
        none,  // no can_use_tool request (other lines, other control requests, broken JSON)
        request,  // a can_use_tool request with a request id and a tool name: ask about it
        tooDeep,  // a control request nested deeper than kMaxJsonDepth: refused unread
    };
    Kind kind = Kind::none;
    // request: the whole request. tooDeep: only requestId, when the line names it before its
    // deep part (the CLI writes "type" and "request_id" first); empty otherwise.
    PermissionRequest request;
};

// Reads a standard-output line. Lines of other types are recognised from their leading "type"
// without being parsed; a control request is parsed only once its nesting is known to be within
// kMaxJsonDepth, since building and copying the parsed value recurses once per level.
PermissionLine readPermissionLine(QByteArrayView line);
// The request of a line whose kind is request; none for every other line.
std::optional<PermissionRequest> readPermissionRequest(QByteArrayView line);

// The whole line, "\n" included, that lets the tool run with the given input (and, when given,
// applies the permission updates).
QByteArray allowResponseLine(const QString &requestId, const nlohmann::ordered_json &updatedInput,
                             const std::optional<nlohmann::ordered_json> &updatedPermissions = std::nullopt);
// The whole line that refuses the tool; the model sees the message as the tool's error result.
QByteArray denyResponseLine(const QString &requestId, const QString &message);
// The allow or deny line for the answer.
QByteArray responseLine(const QString &requestId, const PermissionAnswer &answer);
// The whole line that hands the prompt to the CLI as one user turn.
QByteArray userMessageLine(const QString &prompt, const QString &uuid = {});
// The whole line that asks the CLI to stop its turn, as its own interrupt does.
QByteArray interruptRequestLine(const QString &requestId);
// The whole line that switches the CLI's model from its next request on (an alias or a full name).
QByteArray setModelRequestLine(const QString &requestId, const QString &model);
// The request id of a control_cancel_request line (the CLI withdrew a request it had sent);
// none for every other line.
std::optional<QString> readCancelledRequest(QByteArrayView line);

// Answers one request. Only the first call counts; a call after the run's input has closed (the
// run ended, or the question outlived it) does nothing.
using PermissionResponder = std::function<void(const PermissionAnswer &)>;
using PermissionRequestHandler = std::function<void(const PermissionRequest &, PermissionResponder)>;

// The host's side of a run's standard input: it writes the prompt, hands each permission request
// on with a responder, and ends the input after a result line once no background task (a
// subagent) is left, since the CLI then waits for another turn and would never exit otherwise.
// While a subagent works the input stays open: when it ends, the CLI runs a follow-up turn by
// itself, whose requests are answered like the first turn's and whose result closes the input.
class RunInput final
{
public:
    struct Sink
    {
        std::function<void(const QByteArray &)> write;
        std::function<void()> close;
    };

    // Without a handler every request is denied at once, as the CLI would deny it on its own.
    RunInput(Sink sink, PermissionRequestHandler onRequest);
    ~RunInput();
    RunInput(const RunInput &) = delete;
    RunInput &operator=(const RunInput &) = delete;

    // Told, with a line for the log, about every request refused unread (nested too deeply).
    void setOnRefused(std::function<void(const QString &)> onRefused) { _onRefused = std::move(onRefused); }
    // Told the id of every request the CLI withdrew (control_cancel_request); its responder does
    // nothing from then on.
    void setOnCancelled(std::function<void(const QString &)> onCancelled) { _onCancelled = std::move(onCancelled); }

    void sendPrompt(const QString &prompt);
    // Another user line for the turn that runs: the CLI folds it into the turn when a tool runs,
    // else runs it as the next turn, which then belongs to the same run. It carries a uuid, so
    // the CLI's command_lifecycle lines tell when it started. False when the input is closed.
    bool sendFollowUp(const QString &prompt);
    // When set, a result that ends the turn (no background task left, no follow-up waiting to
    // start, no interrupt) calls this instead of closing the input: the CLI then waits for the
    // next turn. Called inside handleLine(), before the result line reaches anyone else.
    void setOnTurnEnded(std::function<void()> onTurnEnded) { _onTurnEnded = std::move(onTurnEnded); }
    // One line of the CLI's standard output: true when it was a permission request, which is no
    // stream event; a result line closes the input and is still a stream event (false).
    bool handleLine(QByteArrayView line);
    // Ends the input once; responders still held by others do nothing from then on.
    void close();
    bool isOpen() const { return _shared->open; }
    // Asks the CLI to stop the turn (its answer is a result line, which then closes the input);
    // false when the input is closed.
    bool sendInterrupt();
    // Asks the CLI to use the model for its next turns; false when the input is closed.
    bool sendSetModel(const QString &model);
    // Background tasks (subagents) started and not yet ended.
    int backgroundTasks() const { return int(_backgroundTasks.size()); }

    static inline const QString kNobodyToAskMessage =
        QStringLiteral("Permission requests cannot be answered in this run.");
    static inline const QString kTooDeepMessage =
        QStringLiteral("The permission request was nested too deeply to be shown, so it was denied.");

private:
    struct Shared
    {
        Sink sink;
        bool open = true;
    };

    // Reads a system line for the start and end of background tasks.
    void _noteSystemLine(QByteArrayView line);
    // Reads a command_lifecycle line: a follow-up that started is no longer waited for.
    void _noteLifecycleLine(QByteArrayView line);

    std::shared_ptr<Shared> _shared;
    PermissionRequestHandler _onRequest;
    std::function<void(const QString &)> _onRefused;
    std::function<void(const QString &)> _onCancelled;
    // The answered flag of every request still unanswered, by request id.
    std::map<QString, std::shared_ptr<bool>> _waiting;
    QSet<QString> _backgroundTasks;
    // Follow-up lines whose turn has not started, by uuid.
    QSet<QString> _followUpsWaiting;
    int _interrupts = 0;
    std::function<void()> _onTurnEnded;
};

}  // namespace orva::claude
