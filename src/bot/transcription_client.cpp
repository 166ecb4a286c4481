#include "bot/transcription_client.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>

namespace orva::bot {

using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::HttpAnswer;
using orva::core::Result;

namespace {

// An error body's own words are shown, but never a whole page of them.
constexpr qsizetype kDetailLength = 300;

// A header parameter value in double quotes: the characters that would end it are replaced.
QByteArray quotedName(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    for (char &c : bytes) {
        if (c == '"' || c == '\\' || c == '\r' || c == '\n')
            c = '_';
    }
    return '"' + bytes + '"';
}

QByteArray audioContentType(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("ogg") || suffix == QLatin1String("oga") || suffix == QLatin1String("opus"))
        return "audio/ogg";
    if (suffix == QLatin1String("mp3") || suffix == QLatin1String("mpeg") || suffix == QLatin1String("mpga"))
        return "audio/mpeg";
    if (suffix == QLatin1String("m4a") || suffix == QLatin1String("mp4"))
        return "audio/mp4";
    if (suffix == QLatin1String("wav"))
        return "audio/wav";
    if (suffix == QLatin1String("webm"))
        return "audio/webm";
    if (suffix == QLatin1String("flac"))
        return "audio/flac";
    return "application/octet-stream";
}

void addField(QByteArray &body, const QByteArray &boundary, const QByteArray &name, const QByteArray &value)
{
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The error's own words in the shapes servers answer with: OpenAI's {"error":{"message"}},
// {"error":"..."}, FastAPI's {"detail":"..."} or {"detail":[{"msg"}]}, {"message":"..."}, or a
// short plain text.
QString errorDetail(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    QString detail;
    if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue error = object.value(QStringLiteral("error"));
        const QJsonValue problem = object.value(QStringLiteral("detail"));
        if (error.isObject())
            detail = error.toObject().value(QStringLiteral("message")).toString();
        else if (error.isString())
            detail = error.toString();
        else if (problem.isString())
            detail = problem.toString();
        else if (problem.isArray())
            detail = problem.toArray().first().toObject().value(QStringLiteral("msg")).toString();
        else
            detail = object.value(QStringLiteral("message")).toString();
    } else if (!body.trimmed().startsWith('<')) {
        detail = QString::fromUtf8(body);
    }
    detail = detail.simplified();
    if (detail.size() > kDetailLength)
        detail = detail.left(kDetailLength) + QStringLiteral("…");
    return detail;
}

// The address as the user may see it: without a user name or password in it.
QString shownAddress(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                        | QUrl::StripTrailingSlash);
}

Error failure(ErrorKind kind, const QString &message, const QString &apiKey)
{
    return Error{kind, withoutSecret(message, apiKey), {}};
}

}  // namespace

TranscriptionForm transcriptionForm(const QByteArray &audio, const QString &fileName, const QString &model,
                                    const QString &language, const QByteArray &boundary)
{
    TranscriptionForm form;
    form.contentType = "multipart/form-data; boundary=" + boundary;
    addField(form.body, boundary, "model", model.toUtf8());
    addField(form.body, boundary, "response_format", "json");
    if (!language.trimmed().isEmpty())
        addField(form.body, boundary, "language", language.trimmed().toUtf8());
    form.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=" + quotedName(fileName)
        + "\r\nContent-Type: " + audioContentType(fileName) + "\r\n\r\n";
    form.body += audio;
    form.body += "\r\n--" + boundary + "--\r\n";
    return form;
}

QUrl transcriptionUrl(const QString &base)
{
    QUrl url(base.trimmed());
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.endsWith(QLatin1String("/v1")))
        path += QStringLiteral("/v1");
    url.setPath(path + QStringLiteral("/audio/transcriptions"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString withoutSecret(QString text, const QString &secret)
{
    if (secret.isEmpty())
        return text;
    const QString hidden = QStringLiteral("[hidden]");
    text.replace(secret, hidden);
    text.replace(QString::fromUtf8(QUrl::toPercentEncoding(secret)), hidden);
    return text;
}

Result<QString> readTranscriptionAnswer(const HttpAnswer &answer, const QUrl &endpoint, const QString &apiKey,
                                        std::chrono::milliseconds limit)
{
    if (answer.timedOut) {
        const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
        return failure(ErrorKind::timeout,
                       QStringLiteral("no answer from %1 within %2 seconds")
                           .arg(shownAddress(endpoint), QString::number(seconds, 'g', 3)),
                       apiKey);
    }
    if (answer.status == 0) {
        return failure(ErrorKind::network,
                       QStringLiteral("could not reach %1 (%2)").arg(shownAddress(endpoint), answer.errorString),
                       apiKey);
    }
    if (answer.status < 200 || answer.status >= 300) {
        const QString detail = errorDetail(answer.body);
        return failure(ErrorKind::http,
                       detail.isEmpty()
                           ? QStringLiteral("the endpoint answered HTTP %1").arg(answer.status)
                           : QStringLiteral("the endpoint answered HTTP %1: %2").arg(answer.status).arg(detail),
                       apiKey);
    }
    const QJsonValue text = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("text"));
    if (!text.isString())
        return failure(ErrorKind::invalidResponse, QStringLiteral("the endpoint's answer held no \"text\""), apiKey);
    return text.toString();
}

TranscriptionClient::TranscriptionClient(core::VoiceTranscription settings, std::chrono::milliseconds limit)
    : _settings(std::move(settings))
    , _limit(limit)
{
}

QCoro::Task<Result<QString>> TranscriptionClient::transcribe(QString path)
{
    const QString &key = _settings.apiKey;
    const QUrl endpoint = transcriptionUrl(_settings.baseUrl);
    if (!endpoint.isValid() || endpoint.isEmpty()) {
        co_return failure(ErrorKind::invalidResponse,
                          QStringLiteral("the address %1 is not an http or https address").arg(_settings.baseUrl), key);
    }
    QFile file(path);
    if (file.size() > kMaxFileBytes) {
        co_return failure(ErrorKind::file,
                          QStringLiteral("the file is %1 MB; the transcription endpoint takes at most 25 MB")
                              .arg(QString::number(double(file.size()) / (1024 * 1024), 'f', 1)),
                          key);
    }
    if (!file.open(QIODevice::ReadOnly))
        co_return failure(ErrorKind::file,
                          QStringLiteral("the audio file could not be read (%1)").arg(file.errorString()), key);
    const QByteArray audio = file.readAll();
    file.close();

    const QByteArray boundary = "orva-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // Servers tell the format by the name's extension; Telegram's voice notes are Ogg Opus.
    const TranscriptionForm form =
        transcriptionForm(audio, QFileInfo(path).fileName(), _settings.modelOrDefault(), _settings.language, boundary);

    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, form.contentType);
    // The key goes to the address the user named and nowhere else: a redirect is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());

    core::HttpClient http(endpoint);
    core::ReplyPtr reply(http.network().post(request, form.body));
    // The answer is taken as it arrives and the exchange ends once it passes the cap: an endpoint
    // that streams without end must not grow the program, which every bot shares.
    QByteArray body;
    bool tooLarge = false;
    QNetworkReply *const receiving = reply.get();
    const QMetaObject::Connection reading =
        QObject::connect(receiving, &QNetworkReply::readyRead, receiving, [&body, &tooLarge, receiving] {
            body += receiving->read(kMaxAnswerBytes + 1 - body.size());
            if (body.size() > kMaxAnswerBytes && !tooLarge) {
                tooLarge = true;
                receiving->abort();
            }
        });
    const bool timedOut = co_await core::HttpClient::finish(receiving, _limit);
    QObject::disconnect(reading);
    if (!tooLarge && receiving->isOpen())
        body += receiving->read(kMaxAnswerBytes + 1 - body.size());
    if (tooLarge || body.size() > kMaxAnswerBytes)
        co_return failure(ErrorKind::invalidResponse, QStringLiteral("the answer is too large"), key);
    core::HttpAnswer answer = core::HttpClient::read(*receiving, timedOut);
    answer.body = body + answer.body;
    co_return readTranscriptionAnswer(answer, endpoint, key, _limit);
}

}  // namespace orva::bot
