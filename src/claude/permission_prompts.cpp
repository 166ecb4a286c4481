#include "claude/permission_prompts.h"

#include "claude/skimming_json_reader.h"
#include "claude/stream_events.h"

namespace orva::claude {

using ojson = nlohmann::ordered_json;

namespace {

// True when the line's top-level "type" is "control_request". Tool results of many megabytes
// come through the same reader, so other lines are only skimmed.
bool isControlRequest(QByteArrayView line)
{
    SkimmingJsonReader cursor(std::string_view(line.data(), size_t(line.size())));
    if (!cursor.beginObject())
        return false;
    std::string_view key;
    while (cursor.nextMember(key)) {
        if (!jsonStringEquals(key, "type")) {
            if (!cursor.skipValue())
                return false;
            continue;
        }
        std::string_view value;
        return cursor.peek() == '"' && cursor.string(value) && jsonStringEquals(value, "control_request");
    }
    return false;
}

// The top-level "request_id" of a line too deep to parse, when it comes before the first value
// the skimming reader refuses to descend into; empty otherwise.
QString skimmedRequestId(QByteArrayView line)
{
    SkimmingJsonReader cursor(std::string_view(line.data(), size_t(line.size())));
    if (!cursor.beginObject())
        return {};
    std::string_view key;
    while (cursor.nextMember(key)) {
        if (jsonStringEquals(key, "request_id")) {
            std::string_view value;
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
    for (const ojson &suggestion : *suggestions) {
        if (suggestion.is_object() && stringMember(suggestion, "type") == QStringLiteral("setMode")
            && stringMember(suggestion, "mode") == QStringLiteral("acceptEdits"))
            return true;
    }
    return false;
}

QByteArray toLine(const ojson &value)
{
    const std::string text = value.dump(-1, ' ', false, ojson::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size())) + '\n';
}

ojson controlResponse(const QString &requestId, ojson decision)
{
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
    const ojson event = ojson::parse(line.begin(), line.end(), nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return std::nullopt;
    const auto request = event.find("request");
    if (request == event.end() || !request->is_object())
        return std::nullopt;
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
    if (const auto input = request->find("input"); input != request->end() && input->is_object())
        result.input = *input;
    result.description = stringMember(*request, "description").value_or(QString());
    result.toolUseId = stringMember(*request, "tool_use_id").value_or(QString());
    result.suggestsAcceptEdits = suggestsAcceptEdits(*request);
    return result;
}

}  // namespace

PermissionLine readPermissionLine(QByteArrayView line)
{
    PermissionLine result;
    if (!isControlRequest(line))
        return result;
    if (!jsonNestingWithin(std::string_view(line.data(), size_t(line.size())))) {
        result.kind = PermissionLine::Kind::tooDeep;
        result.request.requestId = skimmedRequestId(line);
        return result;
    }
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

QByteArray allowResponseLine(const QString &requestId, const ojson &updatedInput)
{
    ojson decision = ojson::object();
    decision["behavior"] = "allow";
    decision["updatedInput"] = updatedInput;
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
    return answer.allow ? allowResponseLine(requestId, answer.updatedInput)
                        : denyResponseLine(requestId, answer.message);
}

QByteArray userMessageLine(const QString &prompt)
{
    ojson message = ojson::object();
    message["role"] = "user";
    message["content"] = prompt.toStdString();
    ojson line = ojson::object();
    line["type"] = "user";
    line["message"] = std::move(message);
    return toLine(line);
}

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

bool RunInput::handleLine(QByteArrayView line)
{
    PermissionLine read = readPermissionLine(line);
    if (read.kind == PermissionLine::Kind::tooDeep) {
        // Nothing of it can be shown, so nobody could judge it: refused without asking. The CLI
        // waits for an answer, so it gets one whenever the line names its request.
        const QString &requestId = read.request.requestId;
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
        auto answered = std::make_shared<bool>(false);
        PermissionResponder respond = [shared = _shared, requestId = request->requestId,
                                       answered](const PermissionAnswer &answer) {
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
    if (streamEventKind(line) == StreamEventKind::Result)
        close();
    return false;
}

void RunInput::close()
{
    if (!_shared->open)
        return;
    _shared->open = false;
    if (_shared->sink.close)
        _shared->sink.close();
}

}  // namespace orva::claude
