#pragma once

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/response_delivery.h"
#include "bot/run_pipeline.h"
#include "bot/session_choice.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace orva::bot {

// Photos, albums, documents, document groups, audio files and, with transcription on, voice
// notes: collected (the members of an
// album or a document group arrive as separate messages within moments), downloaded into the
// project's download folder, and named to the CLI by path in the prompt of one run.
class AttachmentCollector final : public QObject
{
    Q_OBJECT

public:
    AttachmentCollector(QString downloadFolder, BotConnection &connection, ResponseDelivery &delivery,
                        RunPipeline &pipeline, SessionChoice &sessions, const BotContext &context,
                        QObject *parent = nullptr);

    // True when the message was a photo, document, audio file or (with transcription on) voice
    // note and has been handled, refused, answered or put into its group.
    QCoro::Task<bool> route(telegram::Message message, qint64 chatId);

private:
    // Puts the message in the journal at once, before its download (or the album's collection);
    // the run's acceptance, or the end of the attempt, takes it out.
    void _noteArrival(qint64 chatId, std::optional<qint64> threadId, std::optional<qint64> messageId,
                      const QString &what);
    struct PendingMediaGroup
    {
        std::optional<qint64> threadId;
        std::optional<qint64> firstMessageId;  // where the group's receipt goes
        QStringList fileIds;
        std::optional<QString> caption;
        std::shared_ptr<orva::core::Clock::Timer> timer;
    };
    struct PendingDocument
    {
        QString fileId;
        QString fileName;
    };
    struct PendingDocumentGroup
    {
        std::optional<qint64> threadId;
        std::optional<qint64> firstMessageId;
        QList<PendingDocument> files;
        std::optional<QString> caption;
        std::shared_ptr<orva::core::Clock::Timer> timer;
    };
    // What a single document or audio file reports along its way.
    struct SingleFileTexts
    {
        QString received, receivedLog, downloadFailed, downloaded, processingError, errorLog, failed;
    };

    QCoro::Task<> _handlePhoto(qint64 chatId, telegram::Message message);
    QCoro::Task<> _processMediaGroup(qint64 chatId, QString mediaGroupId);
    QCoro::Task<> _processPhotos(qint64 chatId, QStringList fileIds, QString caption, std::optional<qint64> threadId,
                                 std::optional<qint64> messageId);
    QCoro::Task<std::optional<QString>> _downloadPhoto(QString fileId, int index);
    void _addToDocumentGroup(qint64 chatId, const telegram::Message &message);
    QCoro::Task<> _processDocumentGroup(qint64 chatId, QString mediaGroupId);
    QCoro::Task<> _handleDocument(qint64 chatId, telegram::Document document, std::optional<QString> caption,
                                  std::optional<qint64> threadId, std::optional<qint64> messageId);
    // An audio file or voice note; with transcription on, what was heard becomes the prompt.
    QCoro::Task<> _handleAudioFile(qint64 chatId, telegram::Message message, QString fileId, QString fileName);
    // `spoken`: the message of an audio file to transcribe before the run.
    QCoro::Task<> _handleSingleFile(qint64 chatId, QString fileId, QString name, QString fallbackName, QString prompt,
                                    std::optional<qint64> threadId, SingleFileTexts texts,
                                    std::optional<qint64> messageId,
                                    std::optional<telegram::Message> spoken = std::nullopt);
    // Transcribes the downloaded audio of `message`, shows what was heard in reply and runs it;
    // when transcription fails, runs `audioPrompt` with the file as before.
    QCoro::Task<> _handleSpokenPrompt(telegram::Message message, QString path, QString audioPrompt);
    // The "🎙️ Transcribing…" reply `statusId` edited into `text`, or `text` as a new reply.
    // True when the chat shows `text`.
    QCoro::Task<bool> _showSpokenOutcome(telegram::Message message, std::optional<qint64> statusId, QString text);
    // The one place a transcript becomes a prompt: the caption, if any, then what was heard; the
    // file's line follows as for any audio file.
    QCoro::Task<> _runTranscript(qint64 chatId, std::optional<qint64> threadId, std::optional<qint64> messageId,
                                 std::optional<QString> caption, QString transcript, QString path);
    // fallbackName: the name on disk when nothing usable is left of fileName.
    QCoro::Task<std::optional<QString>> _downloadDocument(QString fileId, QString fileName,
                                                          QString fallbackName = QStringLiteral("document"));
    // getFile, then the file into the download folder under nameAt(milliseconds since the epoch).
    QCoro::Task<std::optional<QString>> _downloadAttachment(QString fileId, QString kind,
                                                            std::function<QString(qint64)> nameAt);
    QString _reserveDownloadPath(const std::function<QString(qint64)> &nameAt);
    std::shared_ptr<orva::core::Clock::Timer> _startGroupTimer(std::function<void()> onTimeout);
    QCoro::Task<> _handleMessageWithImages(qint64 chatId, QString prompt, QStringList paths,
                                           std::optional<qint64> threadId, std::optional<qint64> messageId);

    const QString _downloadFolder;
    BotConnection &_connection;
    ResponseDelivery &_delivery;
    RunPipeline &_pipeline;
    SessionChoice &_sessions;
    const BotContext &_context;
    QHash<QString, PendingMediaGroup> _pendingMediaGroups;
    QHash<QString, PendingDocumentGroup> _pendingDocumentGroups;
    // Download paths handed out and not yet written, so two downloads never share a name.
    QSet<QString> _reservedDownloads;
};

}  // namespace orva::bot
