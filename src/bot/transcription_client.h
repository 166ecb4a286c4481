#pragma once

#include "core/http_client.h"
#include "core/result.h"
#include "core/settings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>

namespace orva::bot {

// A multipart/form-data body for an OpenAI-compatible transcription request.
struct TranscriptionForm
{
    QByteArray contentType;  // "multipart/form-data; boundary=..."
    QByteArray body;
};

// The fields "model", "response_format" (json), "language" when a hint is given, and "file" with
// the audio under `fileName` (servers tell the format by its extension), between `boundary` lines.
TranscriptionForm transcriptionForm(const QByteArray &audio, const QString &fileName, const QString &model,
                                    const QString &language, const QByteArray &boundary);

// "{base}/v1/audio/transcriptions"; a base that already ends in "/v1" does not get a second one.
// Invalid when the base is not an http or https address.
QUrl transcriptionUrl(const QString &base);

// The transcript in an answer of the endpoint, or why there is none. `limit` names the time limit
// of an answer that never came. No text of the error holds `apiKey`.
core::Result<QString> readTranscriptionAnswer(const core::HttpAnswer &answer, const QUrl &endpoint,
                                              const QString &apiKey, std::chrono::milliseconds limit);

// `text` with every occurrence of `secret` (also percent-encoded) replaced by "[hidden]".
QString withoutSecret(QString text, const QString &secret);

// Sends one audio file to the transcription endpoint the user set up and returns what was heard.
// Made for one request; owns its network access.
class TranscriptionClient final
{
public:
    // The most an OpenAI-compatible endpoint takes in one request.
    static constexpr qint64 kMaxFileBytes = 25 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kTimeLimit{120'000};
    // The most of the endpoint's answer that is read; a longer one fails as too large.
    static constexpr qsizetype kMaxAnswerBytes = 1024 * 1024;

    explicit TranscriptionClient(core::VoiceTranscription settings, std::chrono::milliseconds limit = kTimeLimit);

    // The transcript of the file at `path` (may be empty: nothing was heard). Failures carry a
    // message for "Transcription failed: ..." that never holds the key.
    QCoro::Task<core::Result<QString>> transcribe(QString path);

private:
    const core::VoiceTranscription _settings;
    const std::chrono::milliseconds _limit;
};

}  // namespace orva::bot
