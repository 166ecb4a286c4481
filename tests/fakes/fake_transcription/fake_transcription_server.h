#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace orva::test {

// One transcription request as the fake read it.
struct TranscriptionRequest
{
    QByteArray authorization;  // the Authorization header, as sent
    QString model;
    QString language;  // empty when the field was not sent
    QString responseFormat;
    QString fileName;  // the file part's filename
    QByteArray fileContentType;
    QByteArray audio;
};

// An OpenAI-compatible transcription endpoint on 127.0.0.1 (port chosen by the system):
// POST /v1/audio/transcriptions with a multipart/form-data body holding "file" and "model".
// Like the real service it refuses a missing or empty file or model (400), a wrong key (401,
// echoing the key it got as OpenAI echoes part of it) and a file over 25 MB (413); any other
// path is 404. A well-formed request gets what the test chose:
//
//   FakeTranscriptionServer speech;
//   speech.answerText("hello there");            // {"text":"hello there"}
//   speech.answerError(500, "model not loaded");  // {"error":{"message":...}} with that status
//   speech.answerWithoutText();                    // 200 {"duration":1.5}
//   speech.answerNever();                          // held open until the server goes
//   speech.answerEndless();                        // a body streamed without end
class FakeTranscriptionServer final : public QObject
{
    Q_OBJECT

public:
    enum class Mode { text, error, withoutText, never, endless };

    explicit FakeTranscriptionServer(QObject *parent = nullptr);
    ~FakeTranscriptionServer() override;

    // "http://127.0.0.1:<port>", the base address a user would enter.
    QString baseUrl() const;
    // Closes the server: later requests find nobody listening.
    void close();

    // Requests must carry "Authorization: Bearer <key>"; empty (the default): no key is asked for.
    void requireKey(const QString &key) { _key = key; }
    void answerText(const QString &text);
    void answerError(int status, const QString &message);
    void answerWithoutText();
    void answerNever();
    // 200 with a body that streams without end until the client goes.
    void answerEndless();

    // Well-formed requests, in order; refused ones are only counted.
    QList<TranscriptionRequest> requests() const { return _requests; }
    int refusedCount() const { return _refused; }
    // Requests held open by answerNever() that are still waiting.
    int heldCount() const;

private:
    void _handle(const HttpRequest &request, HttpResponder responder);
    void _refuse(HttpResponder &responder, int status, const QString &message);

    FakeHttpServer _server;
    QString _key;
    Mode _mode = Mode::text;
    QString _text;
    int _errorStatus = 500;
    QString _errorMessage;
    QList<TranscriptionRequest> _requests;
    QList<HttpResponder> _held;
    int _refused = 0;
};

}  // namespace orva::test
