/*
 * Stands in for a speech transcription HTTP endpoint in tests: _server passes each request to
 * _handle, which checks the path, method, bearer key and multipart form in turn and refuses the
 * first failure with a JSON error. A request that passes every check is recorded in _requests and
 * answered as the current mode says. The answer* methods set that mode ahead of time, and it holds
 * for all later requests. In the never mode the responder is kept unanswered in _held.
 */
#include "fake_transcription_server.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orva::test {

namespace {

// 25 MiB, which is 26,214,400 bytes; the limit applies to the file part's data, not to the whole
// body.
constexpr qsizetype kMaxFileBytes = 25 * 1024 * 1024;

// hasFileName notes whether a filename= attribute appeared at all, so an empty filename is told
// apart from a missing one.
struct Part
{
    QByteArray name;
    QByteArray fileName;
    bool hasFileName = false;
    QByteArray contentType;
    QByteArray data;
};

// Matches on the trimmed piece's prefix, so asking for "name" skips a filename=... piece; e.g.
// 'form-data; name="file"; filename="a.wav"' gives file for "name" and a.wav for "filename", and
// empty when absent.
QByteArray parameter(const QByteArray &header, const QByteArray &name)
{
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        if (!piece.startsWith(name + '='))
            continue;
        QByteArray value = piece.mid(name.size() + 1);
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// The parts of a multipart/form-data body; false when it is not well formed (no closing
// delimiter, a part without its blank line, a part without a name).
bool parseForm(const QByteArray &contentType, const QByteArray &body, QList<Part> &parts)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data"))
        return false;
    const QByteArray boundary = parameter(contentType, "boundary");
    if (boundary.isEmpty())
        return false;
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    // The body must begin exactly with the delimiter; any preamble before it makes the form
    // invalid.
    if (at != 0)
        return false;
    while (true) {
        // Right after a delimiter, "--" ends the form and CRLF starts another part; anything else
        // is malformed.
        at += delimiter.size();
        if (body.mid(at, 2) == "--")
            return true;  // the closing delimiter
        if (body.mid(at, 2) != "\r\n")
            return false;
        at += 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return false;
        Part part;
        // Lines are split on LF and trimmed, which drops the CR of each CRLF; lines without a
        // colon are ignored.
        for (const QByteArray &line : body.mid(at, headEnd - at).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray headerName = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (headerName == "content-disposition") {
                part.name = parameter(value, "name");
                // Uses contains rather than parameter, so filename="" still counts as a file part.
                part.hasFileName = value.contains("filename=");
                part.fileName = parameter(value, "filename");
            } else if (headerName == "content-type") {
                part.contentType = value;
            }
        }
        // The CRLF before the next delimiter belongs to the delimiter, not the data; e.g.
        // '--B\r\n...name="model"\r\n\r\nw\r\n--B--' yields model with data w.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0 || part.name.isEmpty())
            return false;
        part.data = body.mid(headEnd + 4, next - headEnd - 4);
        parts << part;
        // Skips only the CRLF, so at lands on the delimiter and the loop's first step moves past
        // it.
        at = next + 2;
    }
}

// Compact {"error":{"message":...,"type":...}}, the shape used by both refusals and the error
// mode.
QByteArray errorBody(const QString &message, const QString &type)
{
    return QJsonDocument(
               QJsonObject{{QStringLiteral("error"),
                            QJsonObject{{QStringLiteral("message"), message}, {QStringLiteral("type"), type}}}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

// The lambda moves each responder into _handle, which owns it from then on.
FakeTranscriptionServer::FakeTranscriptionServer(QObject *parent)
    : QObject(parent)
    , _server([this](const HttpRequest &request, HttpResponder responder) { _handle(request, std::move(responder)); })
{
}

FakeTranscriptionServer::~FakeTranscriptionServer() = default;

QString FakeTranscriptionServer::baseUrl() const
{
    return _server.baseUrl();
}

void FakeTranscriptionServer::close()
{
    _server.close();
}

void FakeTranscriptionServer::answerText(const QString &text)
{
    _mode = Mode::text;
    _text = text;
}

void FakeTranscriptionServer::answerError(int status, const QString &message)
{
    _mode = Mode::error;
    _errorStatus = status;
    _errorMessage = message;
}

void FakeTranscriptionServer::answerWithoutText()
{
    _mode = Mode::withoutText;
}

void FakeTranscriptionServer::answerNever()
{
    _mode = Mode::never;
}

void FakeTranscriptionServer::answerEndless()
{
    _mode = Mode::endless;
}

int FakeTranscriptionServer::heldCount() const
{
    // Responders closed since they were held stay in _held but are not counted.
    return int(std::count_if(_held.begin(), _held.end(), [](const HttpResponder &r) { return r.isOpen(); }));
}

void FakeTranscriptionServer::_refuse(HttpResponder &responder, int status, const QString &message)
{
    // Counts every rejection; refused requests are never added to _requests.
    ++_refused;
    responder.respond({status, "application/json", errorBody(message, QStringLiteral("invalid_request_error")), {}});
}

// The first failing check decides the reply, in this order: 404, 405, 401, 400 for the form, 400
// for the file, 400 for the model, 413, 400 for the format.
void FakeTranscriptionServer::_handle(const HttpRequest &request, HttpResponder responder)
{
    if (request.path != QLatin1String("/v1/audio/transcriptions"))
        return _refuse(responder, 404, QStringLiteral("Unknown request URL: %1").arg(request.path));
    if (request.method != "POST")
        return _refuse(responder, 405, QStringLiteral("Method not allowed"));
    const QByteArray authorization = request.header("authorization");
    // An empty _key turns the key check off.
    if (!_key.isEmpty() && authorization != "Bearer " + _key.toUtf8()) {
        // The real service names the key it was given in its refusal.
        const QString given = QString::fromUtf8(authorization.mid(7));
        return _refuse(responder, 401, QStringLiteral("Incorrect API key provided: %1.").arg(given));
    }
    QList<Part> parts;
    if (!parseForm(request.header("content-type"), request.body, parts))
        return _refuse(responder, 400, QStringLiteral("Could not parse multipart form"));

    TranscriptionRequest received;
    received.authorization = authorization;
    bool hasFile = false;
    // A later part with the same name overwrites an earlier one; a "file" part without filename=
    // is ignored.
    for (const Part &part : std::as_const(parts)) {
        if (part.name == "model") {
            received.model = QString::fromUtf8(part.data);
        } else if (part.name == "language") {
            received.language = QString::fromUtf8(part.data);
        } else if (part.name == "response_format") {
            received.responseFormat = QString::fromUtf8(part.data);
        } else if (part.name == "file" && part.hasFileName) {
            hasFile = true;
            received.fileName = QString::fromUtf8(part.fileName);
            received.fileContentType = part.contentType;
            received.audio = part.data;
        }
    }
    if (!hasFile || received.audio.isEmpty() || received.fileName.isEmpty())
        return _refuse(responder, 400, QStringLiteral("you must provide a file"));
    if (received.model.isEmpty())
        return _refuse(responder, 400, QStringLiteral("you must provide a model parameter"));
    if (received.audio.size() > kMaxFileBytes)
        return _refuse(responder, 413, QStringLiteral("Maximum content size limit exceeded"));
    // A missing response_format is accepted as json.
    if (!received.responseFormat.isEmpty() && received.responseFormat != QLatin1String("json"))
        return _refuse(responder, 400, QStringLiteral("this fake answers json only"));
    _requests << received;

    switch (_mode) {
    case Mode::text:
        responder.respond({200,
                           "application/json",
                           QJsonDocument(QJsonObject{{QStringLiteral("text"), _text}}).toJson(QJsonDocument::Compact),
                           {}});
        break;
    case Mode::error:
        responder.respond(
            {_errorStatus, "application/json", errorBody(_errorMessage, QStringLiteral("server_error")), {}});
        break;
    case Mode::withoutText:
        responder.respond({200, "application/json", R"({"duration":1.5})", {}});
        break;
    case Mode::never:
        // No reply is sent, so the client waits until the responder is closed elsewhere.
        _held << responder;
        break;
    case Mode::endless:
        // {"text":"aaaa... with no end: a hostile server, or one gone wrong.
        responder.streamEndless("application/json", R"({"text":")" + QByteArray(64 * 1024 - 9, 'a'));
        break;
    }
}

}  // namespace orva::test
