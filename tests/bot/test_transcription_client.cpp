// The pure parts of the transcription client: the endpoint's address, the multipart form, and
// how an answer reads, with no error text ever holding the key.

#include "bot/transcription_client.h"

#include <QtTest>

using orva::bot::readTranscriptionAnswer;
using orva::bot::transcriptionForm;
using orva::bot::transcriptionUrl;
using orva::core::ErrorKind;
using orva::core::HttpAnswer;

// Registers HttpAnswer as a metatype so answers_data can use it as a column type.
Q_DECLARE_METATYPE(orva::core::HttpAnswer)

namespace {

// The '/' and '+' percent-encode to %2F and %2B, which lets the "key percent-encoded" row check
// that the encoded form is hidden too.
const QString kApiKey = QStringLiteral("sk-secret/key+1");

// Status 0 with an errorString stands for a request that got no HTTP status, and timedOut marks
// one that ran out of time.
HttpAnswer answer(int status, QByteArray body, QString errorString = {}, bool timedOut = false)
{
    HttpAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.errorString = std::move(errorString);
    a.timedOut = timedOut;
    return a;
}

}  // namespace

class TestTranscriptionClient final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The base is trimmed, and any trailing slash and query are dropped. An existing /v1 is not
    // doubled, and a base path is kept before /v1/audio/transcriptions. An empty expected endpoint
    // means the base has no http or https scheme and must be refused.
    void endpointAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("endpoint");  // empty: refused
        QTest::newRow("host and port") << "http://127.0.0.1:8080"
                                       << "http://127.0.0.1:8080/v1/audio/transcriptions";
        QTest::newRow("trailing slash") << "http://127.0.0.1:8080/"
                                        << "http://127.0.0.1:8080/v1/audio/transcriptions";
        QTest::newRow("already /v1") << " http://gpu.lan:8000/v1/ "
                                     << "http://gpu.lan:8000/v1/audio/transcriptions";
        QTest::newRow("under a path") << "https://example.org/stt"
                                      << "https://example.org/stt/v1/audio/transcriptions";
        QTest::newRow("query dropped") << "http://h/?x=1"
                                       << "http://h/v1/audio/transcriptions";
        QTest::newRow("no scheme") << "127.0.0.1:8080"
                                   << "";
        QTest::newRow("other scheme") << "ftp://h/"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void endpointAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, endpoint);
        const QUrl url = transcriptionUrl(base);
        // A refused base may come back either invalid or empty, and both pass.
        if (endpoint.isEmpty())
            QVERIFY2(!url.isValid() || url.isEmpty(), qPrintable(url.toString()));
        else
            QCOMPARE(url.toString(), endpoint);
    }

    // The exact bytes: servers are strict about the line ends and the closing delimiter.
    void multipartForm()
    {
        // The audio bytes contain "\r\n--B", the boundary itself, and the expected body shows them
        // copied unchanged. The quotes in the file name become underscores, and " en " is trimmed
        // to "en".
        const auto form = transcriptionForm("OGG\r\n--B", QStringLiteral("my \"voice\".ogg"),
                                            QStringLiteral("whisper-1"), QStringLiteral(" en "), "B");
        QCOMPARE(form.contentType, QByteArray("multipart/form-data; boundary=B"));
        QCOMPARE(form.body,
                 QByteArray("--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
                            "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
                            "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n"
                            "--B\r\nContent-Disposition: form-data; name=\"file\"; "
                            "filename=\"my _voice_.ogg\"\r\nContent-Type: audio/ogg\r\n\r\n"
                            "OGG\r\n--B\r\n--B--\r\n"));
        // No language hint: no field at all, so the server detects it.
        const auto automatic =
            transcriptionForm("x", QStringLiteral("memo.m4a"), QStringLiteral("base"), QStringLiteral(" "), "B");
        // A language of only spaces trims to empty, so no language part is written. The .m4a name
        // gives audio/mp4.
        QVERIFY(!automatic.body.contains("name=\"language\""));
        QVERIFY(automatic.body.contains("Content-Type: audio/mp4\r\n"));
    }

    // The kind column is only checked for failed answers; 0 fills it in rows that succeed.
    void answers_data()
    {
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<QString>("text");  // the transcript, or the error's message
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kind");

        // A successful text is returned as the server gave it, spaces included.
        QTest::newRow("text") << answer(200, "{\"text\":\" hello \",\"language\":\"en\"}") << " hello " << true << 0;
        QTest::newRow("empty text") << answer(200, "{\"text\":\"\"}") << "" << true << 0;
        QTest::newRow("no text") << answer(200, "{\"duration\":1.5}") << "the endpoint's answer held no \"text\""
                                 << false << int(ErrorKind::invalidResponse);
        QTest::newRow("text not a string") << answer(200, "{\"text\":5}") << "the endpoint's answer held no \"text\""
                                           << false << int(ErrorKind::invalidResponse);
        QTest::newRow("plain text body") << answer(200, "hello") << "the endpoint's answer held no \"text\"" << false
                                         << int(ErrorKind::invalidResponse);
        // The key echoed inside a 401 error message is replaced with [hidden].
        QTest::newRow("openai error echoing the key")
            << answer(401, "{\"error\":{\"message\":\"Incorrect API key provided: sk-secret/key+1.\"}}")
            << "the endpoint answered HTTP 401: Incorrect API key provided: [hidden]." << false << int(ErrorKind::http);
        QTest::newRow("key percent-encoded")
            << answer(400, "{\"detail\":\"bad key sk-secret%2Fkey%2B1\"}")
            << "the endpoint answered HTTP 400: bad key [hidden]" << false << int(ErrorKind::http);
        // For a detail list, the message comes from its entry's msg field.
        QTest::newRow("validation list") << answer(422,
                                                   "{\"detail\":[{\"loc\":[\"file\"],\"msg\":\"field required\"}]}")
                                         << "the endpoint answered HTTP 422: field required" << false
                                         << int(ErrorKind::http);
        QTest::newRow("error as text") << answer(500, "{\"error\":\"model not loaded\"}")
                                       << "the endpoint answered HTTP 500: model not loaded" << false
                                       << int(ErrorKind::http);
        // When the body holds no readable error, as with an HTML page, only the status is named.
        QTest::newRow("html page") << answer(502, "<html><body>Bad gateway</body></html>")
                                   << "the endpoint answered HTTP 502" << false << int(ErrorKind::http);
        QTest::newRow("redirect not followed")
            << answer(307, "") << "the endpoint answered HTTP 307" << false << int(ErrorKind::http);
        // Status 0 is a network error. The address is named without the user name and password set
        // in answers().
        QTest::newRow("unreachable") << answer(0, "", QStringLiteral("Connection refused"))
                                     << "could not reach http://127.0.0.1:9 (Connection refused)" << false
                                     << int(ErrorKind::network);
        // With timedOut set, the timeout message wins over errorString, and it states the limit
        // passed in, here 120 seconds.
        QTest::newRow("time limit") << answer(0, "", QStringLiteral("Operation canceled"), true)
                                    << "no answer from http://127.0.0.1:9 within 120 seconds" << false
                                    << int(ErrorKind::timeout);
    }

    void answers()
    {
        QFETCH(HttpAnswer, answer);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, kind);
        // A user name and password in the address never show either.
        const QUrl endpoint(QStringLiteral("http://me:pw@127.0.0.1:9/v1/audio/transcriptions"));
        const auto read = readTranscriptionAnswer(answer, endpoint, kApiKey, std::chrono::seconds(120));
        QCOMPARE(read.ok(), ok);
        if (ok) {
            QCOMPARE(*read, text);
            return;
        }
        QCOMPARE(read.error().message, text);
        QCOMPARE(int(read.error().kind), kind);
        // The endpoint's password must not leak into any error message.
        QVERIFY(!read.error().message.contains(QStringLiteral("pw")));
    }

    void longErrorsAreCut()
    {
        // A 5000-character error message must come back under 400 characters. The empty key given
        // below means nothing is hidden.
        const QByteArray body = "{\"error\":{\"message\":\"" + QByteArray(5000, 'x') + "\"}}";
        const auto read =
            readTranscriptionAnswer(answer(500, body), QUrl(QStringLiteral("http://h/")), {}, std::chrono::seconds(1));
        QVERIFY(!read.ok());
        QVERIFY2(read.error().message.size() < 400, qPrintable(QString::number(read.error().message.size())));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionClient)
#include "test_transcription_client.moc"
