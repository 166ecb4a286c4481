/*
 * Reads and writes the CLI's JSON-lines control protocol for tool permissions and drives the input
 * side of a run. Incoming lines are classified as a can_use_tool request, a too-deep request, a
 * cancellation or an ordinary stream event; outgoing responses, interrupts, model changes and user
 * messages are built as single newline-ended JSON lines. RunInput keeps the sink in state shared
 * with every responder it hands out, so a responder that outlives the run can no longer write once
 * the state is closed. RunInput also tracks unanswered requests, background tasks, queued
 * follow-ups and sent interrupts, and uses them to decide whether a result line ends the turn or
 * closes the input.
 */
#include "claude/permission_prompts.h"

#include "claude/skimming_json_reader.h"
#include "claude/stream_events.h"

#include <QUuid>

namespace orva::claude {

using ojson = nlohmann::ordered_json;

namespace {

bool isControlRequest(QByteArrayView line)
{
    // A type check on the raw line, made before any JSON is parsed.
    return lineHasType(line, "control_request");
}

// The line parsed, when it is a JSON object nested within kMaxJsonDepth; bytes that are not
// UTF-8 are replaced.
std::optional<ojson> parsedObject(QByteArrayView line)
{
    // The nesting limit is checked first, so a line deeper than kMaxJsonDepth never reaches the
    // parser.
    if (!jsonNestingWithin(std::string_view(line.data(), size_t(line.size()))))
        return std::nullopt;
    QByteArray repaired;
    if (!line.isValidUtf8()) {
        // Decoding through QString replaces the invalid sequences, and the repaired copy must
        // outlive the parse because the view now points into it.
        repaired = QString::fromUtf8(line).toUtf8();
        line = repaired;
    }
    // Parsing with exceptions off marks bad JSON as discarded instead of throwing.
    ojson value = ojson::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// The top-level "request_id" of a line too deep to parse, when it comes before the first value
// the skimming reader refuses to descend into; empty otherwise.
QString skimmedRequestId(QByteArrayView line)
{
    SkimmingJsonReader cursor(std::string_view(line.data(), size_t(line.size())));
    if (!cursor.beginObject())
        return {};
    std::string_view key;
    // Only top-level members are walked. The search gives up at the first value the reader cannot
    // skip, so an id placed after the deep part is not found.
    while (cursor.nextMember(key)) {
        if (jsonStringEquals(key, "request_id")) {
            std::string_view value;
            // A request_id that is not a string yields "", and escapes in it are decoded.
            if (cursor.peek() != '"' || !cursor.string(value))
                return {};
            return decodeJsonString(value).value_or(QString());
        }
        if (!cursor.skipValue())
            return {};
    }
    return {};
}

std::optional<QString> stringMember(const ojson &object, const char *key)
{
    const auto it = object.find(key);
    // A missing or non-string member gives none, so comparing the result with a string is false
    // for both cases.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const auto &value = it->get_ref<const std::string &>();
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

bool suggestsAcceptEdits(const ojson &request)
{
    const auto suggestions = request.find("permission_suggestions");
    if (suggestions == request.end() || !suggestions->is_array())
        return false;
    // True if any setMode suggestion asks for acceptEdits; entries that are not objects are
    // ignored.
    for (const ojson &suggestion : *suggestions) {
        if (suggestion.is_object() && stringMember(suggestion, "type") == QStringLiteral("setMode")
            && stringMember(suggestion, "mode") == QStringLiteral("acceptEdits"))
            return true;
    }
    return false;
}

QByteArray toLine(const ojson &value)
{
    // Compact output with no indent keeps the message on one line. Non-ASCII is written as UTF-8,
    // and invalid UTF-8 in a string is replaced instead of throwing.
    const std::string text = value.dump(-1, ' ', false, ojson::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size())) + '\n';
}

ojson controlResponse(const QString &requestId, ojson decision)
{
    // Builds
    // {"type":"control_response","response":{"subtype":"success","request_id":id,"response":decision}};
    // ordered_json keeps the keys in this order.
    ojson body = ojson::object();
    body["subtype"] = "success";
    body["request_id"] = requestId.toStdString();
    body["response"] = std::move(decision);
    ojson line = ojson::object();
    line["type"] = "control_response";
    line["response"] = std::move(body);
    return line;
}

// The request of a control request line known to be nested within kMaxJsonDepth.
std::optional<PermissionRequest> parsedRequest(QByteArrayView line)
{
    QByteArray repaired;
    if (!line.isValidUtf8()) {
        repaired = QString::fromUtf8(line).toUtf8();
        line = repaired;
    }
    // Parsed without the depth check because the caller has already made it.
    const ojson event = ojson::parse(line.begin(), line.end(), nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return std::nullopt;
    const auto request = event.find("request");
    if (request == event.end() || !request->is_object())
        return std::nullopt;
    // Control requests of any other subtype are not permission requests and give none.
    if (stringMember(*request, "subtype") != QStringLiteral("can_use_tool"))
        return std::nullopt;

    PermissionRequest result;
    const auto requestId = stringMember(event, "request_id");
    const auto toolName = stringMember(*request, "tool_name");
    // Without an id there is nothing to answer, and without a name nothing to ask about.
    if (!requestId || requestId->isEmpty() || !toolName || toolName->isEmpty())
        return std::nullopt;
    result.requestId = *requestId;
    result.toolName = *toolName;
    // An input that is missing or is not an object leaves the field at its default.
    if (const auto input = request->find("input"); input != request->end() && input->is_object())
        result.input = *input;
    result.description = stringMember(*request, "description").value_or(QString());
    result.toolUseId = stringMember(*request, "tool_use_id").value_or(QString());
    result.suggestsAcceptEdits = suggestsAcceptEdits(*request);
    // The raw suggestions are kept so a later allow can echo one back as updatedPermissions.
    if (const auto suggestions = request->find("permission_suggestions");
        suggestions != request->end() && suggestions->is_array())
        result.suggestions = *suggestions;
    // The flag is set only when the member is a real boolean; any other type leaves the default.
    if (const auto interaction = request->find("requires_user_interaction");
        interaction != request->end() && interaction->is_boolean())
        result.requiresUserInteraction = interaction->get<bool>();
    return result;
}

}  // namespace

PermissionLine readPermissionLine(QByteArrayView line)
{
    PermissionLine result;
    if (!isControlRequest(line))
        return result;
    // A deep line is not parsed at all; only its request id is skimmed so the caller can still
    // answer it.
    if (!jsonNestingWithin(std::string_view(line.data(), size_t(line.size())))) {
        result.kind = PermissionLine::Kind::tooDeep;
        result.request.requestId = skimmedRequestId(line);
        return result;
    }
    // A control request that is not a usable can_use_tool keeps the default kind set at the start.
    if (std::optional<PermissionRequest> request = parsedRequest(line)) {
        result.kind = PermissionLine::Kind::request;
        result.request = std::move(*request);
    }
    return result;
}

std::optional<PermissionRequest> readPermissionRequest(QByteArrayView line)
{
    PermissionLine read = readPermissionLine(line);
    if (read.kind != PermissionLine::Kind::request)
        return std::nullopt;
    return std::move(read.request);
}

// Returns the first addRules suggestion that allows into localSettings and yields at least one
// rule text; none otherwise.
std::optional<ojson> localRuleSuggestion(const PermissionRequest &request)
{
    for (const ojson &suggestion : request.suggestions) {
        if (!suggestion.is_object() || stringMember(suggestion, "type") != QStringLiteral("addRules")
            || stringMember(suggestion, "behavior") != QStringLiteral("allow")
            || stringMember(suggestion, "destination") != QStringLiteral("localSettings"))
            continue;
        if (!suggestedRuleTexts(suggestion).isEmpty())
            return suggestion;
    }
    return std::nullopt;
}

QStringList suggestedRuleTexts(const ojson &suggestion)
{
    QStringList texts;
    const auto rules = suggestion.find("rules");
    if (rules == suggestion.end() || !rules->is_array())
        return texts;
    for (const ojson &rule : *rules) {
        if (!rule.is_object())
            continue;
        const std::optional<QString> tool = stringMember(rule, "toolName");
        if (!tool || tool->isEmpty())
            continue;
        const std::optional<QString> content = stringMember(rule, "ruleContent");
        texts << (content && !content->isEmpty() ? *tool + QLatin1Char('(') + *content + QLatin1Char(')') : *tool);
    }
    return texts;
}

QByteArray allowResponseLine(const QString &requestId, const ojson &updatedInput,
                             const std::optional<ojson> &updatedPermissions)
{
    ojson decision = ojson::object();
    decision["behavior"] = "allow";
    decision["updatedInput"] = updatedInput;
    // updatedPermissions is written only when given, so a plain allow carries just behavior and
    // updatedInput.
    if (updatedPermissions)
        decision["updatedPermissions"] = *updatedPermissions;
    return toLine(controlResponse(requestId, std::move(decision)));
}

QByteArray denyResponseLine(const QString &requestId, const QString &message)
{
    ojson decision = ojson::object();
    decision["behavior"] = "deny";
    decision["message"] = message.toStdString();
    return toLine(controlResponse(requestId, std::move(decision)));
}

QByteArray responseLine(const QString &requestId, const PermissionAnswer &answer)
{
    return answer.allow ? allowResponseLine(requestId, answer.updatedInput, answer.updatedPermissions)
                        : denyResponseLine(requestId, answer.message);
}

QByteArray interruptRequestLine(const QString &requestId)
{
    // Unlike a response, the request_id sits at the top level beside "request".
    ojson request = ojson::object();
    request["subtype"] = "interrupt";
    ojson line = ojson::object();
    line["type"] = "control_request";
    line["request_id"] = requestId.toStdString();
    line["request"] = std::move(request);
    return toLine(line);
}

QByteArray setModelRequestLine(const QString &requestId, const QString &model)
{
    ojson request = ojson::object();
    request["subtype"] = "set_model";
    request["model"] = model.toStdString();
    ojson line = ojson::object();
    line["type"] = "control_request";
    line["request_id"] = requestId.toStdString();
    line["request"] = std::move(request);
    return toLine(line);
}

std::optional<QString> readCancelledRequest(QByteArrayView line)
{
    // The cheap type check runs first, so only cancel lines are parsed.
    if (!lineHasType(line, "control_cancel_request"))
        return std::nullopt;
    const std::optional<ojson> event = parsedObject(line);
    if (!event)
        return std::nullopt;
    std::optional<QString> requestId = stringMember(*event, "request_id");
    if (!requestId || requestId->isEmpty())
        return std::nullopt;
    return requestId;
}

QByteArray userMessageLine(const QString &prompt, const QString &uuid)
{
    ojson message = ojson::object();
    message["role"] = "user";
    message["content"] = prompt.toStdString();
    ojson line = ojson::object();
    line["type"] = "user";
    line["message"] = std::move(message);
    // The uuid is omitted when empty; sendFollowUp sets it so lifecycle lines can be matched to
    // the message.
    if (!uuid.isEmpty())
        line["uuid"] = uuid.toStdString();
    return toLine(line);
}

// The shared state starts open; responders hold it by shared_ptr and check it before each write.
RunInput::RunInput(Sink sink, PermissionRequestHandler onRequest)
    : _shared(std::make_shared<Shared>(Shared{std::move(sink), true}))
    , _onRequest(std::move(onRequest))
{
}

RunInput::~RunInput()
{
    // The sink belongs to the run; a responder kept beyond it must not reach it.
    _shared->open = false;
}

void RunInput::sendPrompt(const QString &prompt)
{
    if (_shared->open && _shared->sink.write)
        _shared->sink.write(userMessageLine(prompt));
}

// Returns true when the line was a control message handled here (a request, a too-deep request or
// a cancellation), and false for stream events, which are only observed.
bool RunInput::handleLine(QByteArrayView line)
{
    PermissionLine read = readPermissionLine(line);
    if (read.kind == PermissionLine::Kind::tooDeep) {
        // Nothing of it can be shown, so nobody could judge it: refused without asking. The CLI
        // waits for an answer, so it gets one whenever the line names its request.
        const QString &requestId = read.request.requestId;
        // An empty id means there is nothing to address a reply to, so only the refusal callback
        // hears of it.
        if (!requestId.isEmpty() && _shared->open && _shared->sink.write)
            _shared->sink.write(denyResponseLine(requestId, kTooDeepMessage));
        if (_onRefused) {
            _onRefused(QStringLiteral("Denied a permission request of %1 bytes unread: nested too deeply%2")
                           .arg(line.size())
                           .arg(requestId.isEmpty() ? QStringLiteral(" (no request id to answer)") : QString()));
        }
        return true;
    }
    if (read.kind == PermissionLine::Kind::request) {
        const PermissionRequest *request = &read.request;
        // The answered flag is shared between the responder and _waiting, so a cancellation can
        // silence a responder that has already been handed out.
        auto answered = std::make_shared<bool>(false);
        // A repeated request id replaces the earlier entry in _waiting.
        _waiting[request->requestId] = answered;
        PermissionResponder respond = [shared = _shared, requestId = request->requestId,
                                       answered](const PermissionAnswer &answer) {
            // Only the first answer is sent; later answers, answers after a cancellation and
            // answers after close are dropped.
            if (*answered || !shared->open)
                return;
            *answered = true;
            if (shared->sink.write)
                shared->sink.write(responseLine(requestId, answer));
        };
        if (_onRequest)
            _onRequest(*request, std::move(respond));
        else
            respond(PermissionAnswer::deny(kNobodyToAskMessage));
        return true;
    }
    if (const std::optional<QString> cancelled = readCancelledRequest(line)) {
        // The CLI no longer waits for this answer (the turn was interrupted): one sent now would
        // be ignored, so none is.
        if (const auto it = _waiting.find(*cancelled); it != _waiting.end()) {
            *it->second = true;
            _waiting.erase(it);
        }
        if (_onCancelled)
            _onCancelled(*cancelled);
        return true;
    }
    switch (streamEventKind(line)) {
    // A result line ends the turn. After an interrupt the input closes. Otherwise it stays open
    // while background tasks or queued follow-ups remain, and when none remain _onTurnEnded runs
    // if set, else the input closes.
    case StreamEventKind::Result:
        // Requests still waiting cannot belong to a turn that has ended.
        for (auto it = _waiting.begin(); it != _waiting.end();)
            it = *it->second ? _waiting.erase(it) : std::next(it);
        // After an interrupt nothing more is wanted of the CLI, background tasks or not.
        if (_interrupts > 0)
            close();
        else if (_backgroundTasks.isEmpty() && _followUpsWaiting.isEmpty())
            _onTurnEnded ? _onTurnEnded() : close();
        break;
    case StreamEventKind::Other:
        if (isSystemLine(line))
            _noteSystemLine(line);
        else if (!_followUpsWaiting.isEmpty() && lineHasType(line, "command_lifecycle"))
            _noteLifecycleLine(line);
        break;
    case StreamEventKind::Assistant:
        break;
    }
    return false;
}

void RunInput::_noteSystemLine(QByteArrayView line)
{
    const std::optional<ojson> event = parsedObject(line);
    if (!event)
        return;
    const std::optional<QString> subtype = stringMember(*event, "subtype");
    const QString taskId = stringMember(*event, "task_id").value_or(QString());
    if (!subtype || taskId.isEmpty())
        return;
    if (*subtype == u"task_started") {
        // A Bash call that runs long gets a task of its own, which ends within its turn.
        if (stringMember(*event, "task_type") != QStringLiteral("local_bash"))
            _backgroundTasks.insert(taskId);
    } else if (*subtype == u"task_notification") {
        _backgroundTasks.remove(taskId);
    } else if (*subtype == u"task_updated") {
        const auto patch = event->find("patch");
        if (patch != event->end() && patch->is_object()) {
            const std::optional<QString> status = stringMember(*patch, "status");
            if (status && *status != u"running" && *status != u"pending")
                _backgroundTasks.remove(taskId);
        }
    }
    // An interrupt between turns stops the subagents and prints no result: with the last one gone
    // nothing more is wanted of the CLI.
    if (_interrupts > 0 && _backgroundTasks.isEmpty())
        close();
}

void RunInput::_noteLifecycleLine(QByteArrayView line)
{
    const std::optional<ojson> event = parsedObject(line);
    if (!event)
        return;
    const std::optional<QString> state = stringMember(*event, "state");
    if (state && *state != u"queued")
        _followUpsWaiting.remove(stringMember(*event, "command_uuid").value_or(QString()));
}

bool RunInput::sendFollowUp(const QString &prompt)
{
    if (!_shared->open || !_shared->sink.write)
        return false;
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Recorded before the write, so a result that arrives while the message is still queued does
    // not end the run.
    _followUpsWaiting.insert(uuid);
    _shared->sink.write(userMessageLine(prompt, uuid));
    return true;
}

bool RunInput::sendInterrupt()
{
    if (!_shared->open || !_shared->sink.write)
        return false;
    // Ids count up as orva_interrupt_1, orva_interrupt_2 and so on; the counter also makes later
    // result and task lines close the input.
    _shared->sink.write(interruptRequestLine(QStringLiteral("orva_interrupt_%1").arg(++_interrupts)));
    return true;
}

bool RunInput::sendSetModel(const QString &model)
{
    if (!_shared->open || !_shared->sink.write)
        return false;
    // The numeric suffix comes from the same counter that sendInterrupt increments.
    _shared->sink.write(setModelRequestLine(QStringLiteral("orva_set_model_%1").arg(++_interrupts), model));
    return true;
}

void RunInput::close()
{
    // Safe to call more than once: only the first call closes the sink.
    if (!_shared->open)
        return;
    // Marked closed before the sink's close runs, so nothing written through the shared state can
    // follow it.
    _shared->open = false;
    if (_shared->sink.close)
        _shared->sink.close();
}

}  // namespace orva::claude
