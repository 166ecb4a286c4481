// Photos, albums, documents, document groups, audio files and voice notes: downloaded into the
// project's download folder and named to the CLI by path in the prompt of one run; speech is
// first turned into text when the user set up a transcription endpoint.

#include "bot/attachments.h"

#include "bot/attachment_names.h"
#include "bot/bot_log.h"
#include "bot/download_folder.h"
#include "bot/prompt_queue.h"
#include "bot/quoted_words.h"
#include "bot/text_helpers.h"
#include "bot/transcription_client.h"
#include "core/detached_task.h"
#include "core/utf16_cut.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

namespace orva::bot {

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

namespace {

// A voice note has no file name; servers tell the format from the extension, and Telegram's voice
// notes are Ogg Opus.
const QString kVoiceFileName = QStringLiteral("voice.ogg");

// The most of a transcript one message shows; a longer one takes several, each part cut at a line
// break or a space where one is near.
constexpr qsizetype kTranscriptPartLength = 3900;

// A transcript in the parts the chat shows it in, every character in exactly one part.
QStringList transcriptParts(const QString &transcript)
{
    QStringList parts;
    QStringView rest(transcript);
    while (rest.size() > kTranscriptPartLength) {
        qsizetype cut = orva::core::safeCutPoint(rest, kTranscriptPartLength);
        const qsizetype lineBreak = rest.left(cut).lastIndexOf(QLatin1Char('\n'));
        const qsizetype space = rest.left(cut).lastIndexOf(QLatin1Char(' '));
        if (lineBreak > cut / 2)
            cut = lineBreak + 1;
        else if (space > cut / 2)
            cut = space + 1;
        parts.append(rest.left(cut).toString());
        rest = rest.mid(cut);
    }
    parts.append(rest.toString());
    return parts;
}

// Album photos and group documents arrive as separate messages within moments of each other.
constexpr std::chrono::milliseconds kGroupCollectionTime{500};

// Telegram answers getFile with this for files over the 20 MB a bot may download.
bool isFileTooBig(const Error &error)
{
    return error.kind == ErrorKind::api
        && error.remote.description.contains(QStringLiteral("file is too big"), Qt::CaseInsensitive);
}

QString errorText(const std::exception &e)
{
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}

}  // namespace

AttachmentCollector::AttachmentCollector(QString downloadFolder, BotConnection &connection, ResponseDelivery &delivery,
                                         RunPipeline &pipeline, SessionChoice &sessions, const BotContext &context,
                                         QObject *parent)
    : QObject(parent)
    , _downloadFolder(std::move(downloadFolder))
    , _connection(connection)
    , _delivery(delivery)
    , _pipeline(pipeline)
    , _sessions(sessions)
    , _context(context)
{
}

QCoro::Task<bool> AttachmentCollector::route(Message message, qint64 chatId)
{
    const bool isPhoto = !message.photo.isEmpty();
    const bool isDocument = !isPhoto && message.document;
    const bool isAudio = !isPhoto && !isDocument && message.audio;
    // Without transcription a voice note is left to the text handler, as it always was.
    const bool isVoice = !isPhoto && !isDocument && !isAudio && message.voice && _context.voiceTranscription.enabled();
    if (!isPhoto && !isDocument && !isAudio && !isVoice)
        co_return false;

    if (isDocument) {
        if (!isSupportedDocument(message.document->fileName)) {
            (void)co_await _delivery.reply(message, unsupportedDocumentReply(message.document->fileName));
            co_return true;
        }
        // Members of a group are only collected here; the group is queued as one prompt.
        if (message.mediaGroupId) {
            _addToDocumentGroup(chatId, message);
            co_return true;
        }
    }

    const std::optional<qint64> threadId = message.replyThreadId();
    if (isPhoto) {
        co_await _handlePhoto(chatId, message);
    } else if (isDocument) {
        co_await _handleDocument(chatId, *message.document, message.caption, threadId, message.messageId);
    } else if (isAudio) {
        const QString name = audioFileName(message.audio->fileName, message.audio->title);
        co_await _handleAudioFile(chatId, message, message.audio->fileId, name);
    } else {
        co_await _handleAudioFile(chatId, message, message.voice->fileId, kVoiceFileName);
    }
    co_return true;
}

// ---- photos -------------------------------------------------------------------------------

QCoro::Task<> AttachmentCollector::_handlePhoto(qint64 chatId, Message message)
{
    if (message.photo.isEmpty())
        co_return;
    const QString fileId = message.photo.last().fileId;
    const std::optional<qint64> threadId = message.replyThreadId();
    if (!message.mediaGroupId) {
        const QStringList fileIds{fileId};
        const QString caption = message.caption.value_or(QStringLiteral("Please analyze this image"));
        _noteArrival(chatId, threadId, message.messageId, caption);
        co_await _processPhotos(chatId, fileIds, caption, threadId, message.messageId);
        co_return;
    }
    const QString groupId = *message.mediaGroupId;
    auto group = _pendingMediaGroups.find(groupId);
    if (group == _pendingMediaGroups.end()) {
        PendingMediaGroup created;
        created.threadId = threadId;
        created.firstMessageId = message.messageId;
        created.caption = message.caption;
        _noteArrival(chatId, threadId, message.messageId,
                     message.caption.value_or(QStringLiteral("Please analyze these images")));
        created.timer = _startGroupTimer(
            [this, chatId, groupId] { orva::core::startDetached(_processMediaGroup(chatId, groupId), this); });
        group = _pendingMediaGroups.insert(groupId, created);
    }
    group->fileIds << fileId;
    if (message.caption && !group->caption)
        group->caption = message.caption;
}

std::shared_ptr<orva::core::Clock::Timer> AttachmentCollector::_startGroupTimer(std::function<void()> onTimeout)
{
    // Started once with the group and never restarted: a late message of the same group
    // starts a group of its own.
    return _context.clock->start(kGroupCollectionTime, false, std::move(onTimeout));
}

QCoro::Task<> AttachmentCollector::_processMediaGroup(qint64 chatId, QString mediaGroupId)
{
    if (!_pendingMediaGroups.contains(mediaGroupId))
        co_return;
    PendingMediaGroup group = _pendingMediaGroups.take(mediaGroupId);
    group.timer.reset();
    const QString caption = group.caption.value_or(QStringLiteral("Please analyze these images"));
    co_await _processPhotos(chatId, group.fileIds, caption, group.threadId, group.firstMessageId);
}

QCoro::Task<> AttachmentCollector::_processPhotos(qint64 chatId, QStringList fileIds, QString caption,
                                                  std::optional<qint64> threadId, std::optional<qint64> messageId)
{
    QPointer<AttachmentCollector> self(this);
    const auto forget = qScopeGuard([self, chatId, messageId] {
        if (self)
            self->_pipeline.queue().forgetArrival(chatId, messageId);
    });
    if (!_connection.client())
        co_return;
    _context.log(
        QStringLiteral("Received %1 photo(s) with caption: \"%2\"").arg(fileIds.size()).arg(truncateText(caption, 30)));
    _delivery.sendTyping(chatId, threadId);

    QString error;
    try {
        QStringList paths;
        for (int index = 0; index < fileIds.size(); ++index) {
            const std::optional<QString> path = co_await _downloadPhoto(fileIds.at(index), index);
            if (!self)
                co_return;
            if (path)
                paths << *path;
        }
        if (paths.isEmpty()) {
            (void)co_await _delivery.sendText(chatId, QStringLiteral("Failed to download photo(s)"), threadId);
            co_return;
        }
        _context.log(QStringLiteral("Downloaded %1 photo(s)").arg(paths.size()));
        co_await _handleMessageWithImages(chatId, caption, paths, threadId, messageId);
        co_return;
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    if (!self)
        co_return;
    _context.log(QStringLiteral("Photo processing error: %1").arg(error));
    (void)co_await _delivery.sendText(chatId, QStringLiteral("Failed to process photo(s): %1").arg(error), threadId);
}

QCoro::Task<std::optional<QString>> AttachmentCollector::_downloadPhoto(QString fileId, int index)
{
    return _downloadAttachment(std::move(fileId), QStringLiteral("photo"),
                               [index](qint64 msecs) { return photoFileName(msecs, index); });
}

// ---- documents and audio ------------------------------------------------------------------

void AttachmentCollector::_addToDocumentGroup(qint64 chatId, const Message &message)
{
    const QString groupId = *message.mediaGroupId;
    auto group = _pendingDocumentGroups.find(groupId);
    if (group == _pendingDocumentGroups.end()) {
        PendingDocumentGroup created;
        created.threadId = message.replyThreadId();
        created.firstMessageId = message.messageId;
        created.caption = message.caption;
        _noteArrival(chatId, created.threadId, message.messageId,
                     message.caption.value_or(QStringLiteral("Please analyze these files")));
        created.timer = _startGroupTimer(
            [this, chatId, groupId] { orva::core::startDetached(_processDocumentGroup(chatId, groupId), this); });
        group = _pendingDocumentGroups.insert(groupId, created);
    }
    group->files.append({message.document->fileId, message.document->fileName.value_or(QStringLiteral("document"))});
    if (message.caption && !group->caption)
        group->caption = message.caption;
}

QCoro::Task<> AttachmentCollector::_processDocumentGroup(qint64 chatId, QString mediaGroupId)
{
    if (!_pendingDocumentGroups.contains(mediaGroupId))
        co_return;
    PendingDocumentGroup group = _pendingDocumentGroups.take(mediaGroupId);
    group.timer.reset();
    QPointer<AttachmentCollector> self(this);
    const auto forget = qScopeGuard([self, chatId, messageId = group.firstMessageId] {
        if (self)
            self->_pipeline.queue().forgetArrival(chatId, messageId);
    });
    if (!_connection.client())
        co_return;
    _context.log(QStringLiteral("Processing %1 document(s)").arg(group.files.size()));
    _delivery.sendTyping(chatId, group.threadId);

    QString error;
    try {
        QStringList paths;
        QStringList names;
        for (const PendingDocument &file : group.files) {
            const std::optional<QString> path = co_await _downloadDocument(file.fileId, file.fileName);
            if (!self)
                co_return;
            if (path) {
                paths << *path;
                names << file.fileName;
            }
        }
        if (paths.isEmpty()) {
            (void)co_await _delivery.sendText(chatId, QStringLiteral("Failed to download document(s)."),
                                              group.threadId);
            co_return;
        }
        _context.log(QStringLiteral("Downloaded %1 document(s)").arg(paths.size()));
        const QString prompt =
            group.caption.value_or(QStringLiteral("Please analyze these files: ") + names.join(QStringLiteral(", ")));
        co_await _handleMessageWithImages(chatId, prompt, paths, group.threadId, group.firstMessageId);
        co_return;
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    if (!self)
        co_return;
    _context.log(QStringLiteral("Document group processing error: %1").arg(error));
    logger().error(kBotLogTag, QStringLiteral("Document group error: %1").arg(error));
    (void)co_await _delivery.sendText(chatId, QStringLiteral("Failed to process documents: %1").arg(error),
                                      group.threadId);
}

QCoro::Task<> AttachmentCollector::_handleDocument(qint64 chatId, Document document, std::optional<QString> caption,
                                                   std::optional<qint64> threadId, std::optional<qint64> messageId)
{
    const QString name = document.fileName.value_or(QStringLiteral("document"));
    const QString prompt = caption.value_or(QStringLiteral("Please analyze this file: ") + name);
    const SingleFileTexts texts{
        QStringLiteral("Received document: %1"),         QStringLiteral("Document received: %1"),
        QStringLiteral("Failed to download document."),  QStringLiteral("Downloaded document to %1"),
        QStringLiteral("Document processing error: %1"), QStringLiteral("Document error: %1"),
        QStringLiteral("Failed to process document: %1")};
    co_await _handleSingleFile(chatId, document.fileId, name, QStringLiteral("document"), prompt, threadId, texts,
                               messageId);
}

QCoro::Task<> AttachmentCollector::_handleAudioFile(qint64 chatId, Message message, QString fileId, QString fileName)
{
    const QString prompt = message.caption.value_or(QStringLiteral("Please analyze this audio file: ") + fileName);
    const SingleFileTexts texts{QStringLiteral("Received audio: %1"),
                                QStringLiteral("Audio received: %1"),
                                QStringLiteral("Failed to download audio file."),
                                QStringLiteral("Downloaded audio to %1"),
                                QStringLiteral("Audio processing error: %1"),
                                QStringLiteral("Audio error: %1"),
                                QStringLiteral("Failed to process audio: %1")};
    std::optional<Message> spoken;
    if (_context.voiceTranscription.enabled())
        spoken = message;
    co_await _handleSingleFile(chatId, fileId, fileName, QStringLiteral("audio.m4a"), prompt, message.replyThreadId(),
                               texts, message.messageId, spoken);
}

QCoro::Task<> AttachmentCollector::_handleSingleFile(qint64 chatId, QString fileId, QString name, QString fallbackName,
                                                     QString prompt, std::optional<qint64> threadId,
                                                     SingleFileTexts texts, std::optional<qint64> messageId,
                                                     std::optional<Message> spoken)
{
    QPointer<AttachmentCollector> self(this);
    // In the journal before the download (and a transcription) starts: a restart meanwhile
    // reports it instead of losing it.
    _noteArrival(chatId, threadId, messageId, prompt);
    const auto forget = qScopeGuard([self, chatId, messageId] {
        if (self)
            self->_pipeline.queue().forgetArrival(chatId, messageId);
    });
    if (!_connection.client())
        co_return;
    _context.log(texts.received.arg(name));
    logger().info(kBotLogTag, texts.receivedLog.arg(name));
    _delivery.sendTyping(chatId, threadId);

    QString error;
    try {
        const std::optional<QString> path = co_await _downloadDocument(fileId, name, fallbackName);
        if (!self)
            co_return;
        if (!path) {
            (void)co_await _delivery.sendText(chatId, texts.downloadFailed, threadId);
            co_return;
        }
        _context.log(texts.downloaded.arg(*path));
        if (spoken) {
            co_await _handleSpokenPrompt(*spoken, *path, prompt);
            co_return;
        }
        const QStringList paths{*path};
        co_await _handleMessageWithImages(chatId, prompt, paths, threadId, messageId);
        co_return;
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    if (!self)
        co_return;
    _context.log(texts.processingError.arg(error));
    logger().error(kBotLogTag, texts.errorLog.arg(error));
    (void)co_await _delivery.sendText(chatId, texts.failed.arg(error), threadId);
}

QCoro::Task<std::optional<QString>> AttachmentCollector::_downloadDocument(QString fileId, QString fileName,
                                                                           QString fallbackName)
{
    return _downloadAttachment(std::move(fileId), QStringLiteral("document"), [fileName, fallbackName](qint64 msecs) {
        return documentFileName(msecs, fileName, fallbackName);
    });
}

// ---- speech ------------------------------------------------------------------------------

QCoro::Task<> AttachmentCollector::_handleSpokenPrompt(Message message, QString path, QString audioPrompt)
{
    QPointer<AttachmentCollector> self(this);
    const qint64 chatId = *message.chatId();
    const std::optional<qint64> threadId = message.replyThreadId();
    const orva::core::VoiceTranscription settings = _context.voiceTranscription;

    // The reply that says what is going on while the endpoint listens; it becomes the transcript.
    SendMessageOptions asReply;
    asReply.replyToMessageId = message.messageId;
    const Result<Message> status =
        co_await _delivery.reply(message, QStringLiteral("🎙️ Transcribing…"), asReply);
    if (!self)
        co_return;
    _delivery.sendTyping(chatId, threadId);
    TranscriptionClient client(settings, _context.transcriptionTimeLimit);
    const Result<QString> heard = co_await client.transcribe(path);
    if (!self)
        co_return;

    const std::optional<qint64> statusId = status.ok() ? std::optional<qint64>(status->messageId) : std::nullopt;
    if (!heard.ok()) {
        const QString reason = heard.error().message;
        _context.activity(QStringLiteral("Transcription failed: %1").arg(reason), orva::core::LogLevel::warn);
        (void)co_await _showSpokenOutcome(
            message, statusId,
            QStringLiteral("Transcription failed: %1\n\nThe audio file is kept and goes to Claude as it is.")
                .arg(reason));
        if (!self)
            co_return;
        const QStringList paths{path};
        co_await _handleMessageWithImages(chatId, audioPrompt, paths, threadId, message.messageId);
        co_return;
    }
    const QString transcript = heard->trimmed();
    if (transcript.isEmpty()) {
        _context.log(QStringLiteral("Transcription heard no words"));
        (void)co_await _showSpokenOutcome(message, statusId,
                                          QStringLiteral("I could not make out any words in that voice note."));
        co_return;
    }
    _context.log(QStringLiteral("Transcribed: \"%1\"").arg(truncateText(transcript, 50)));
    logger().info(kBotLogTag, QStringLiteral("Transcribed %1 characters").arg(transcript.size()));
    // What runs is what the chat showed: the whole transcript, in as many messages as it takes;
    // when a part does not arrive, the run takes only the parts before it.
    const QStringList parts = transcriptParts(transcript);
    QString shown;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == parts.size();
        const QString text = (first ? QStringLiteral("🎙️ “") : QString()) + parts[i]
            + (last ? QStringLiteral("”") : QStringLiteral(" …"));
        bool arrived = false;
        if (first) {
            arrived = co_await _showSpokenOutcome(message, statusId, text);
        } else {
            const Result<Message> sent = co_await _delivery.sendText(chatId, text, threadId);
            arrived = sent.ok();
        }
        if (!self)
            co_return;
        if (!arrived)
            break;
        shown += parts[i];
    }
    if (shown.isEmpty()) {
        _context.activity(QStringLiteral("Transcript not run: the chat could not show it"), orva::core::LogLevel::warn);
        co_return;
    }
    if (shown.size() < transcript.size())
        _context.activity(QStringLiteral("Transcript cut to the %1 characters the chat shows").arg(shown.size()),
                          orva::core::LogLevel::warn);
    // A forwarded voice note holds someone else's words, whoever forwarded it.
    const QString words = forwardedWords(message, shown, message.from ? message.from->id : 0);
    co_await _runTranscript(chatId, threadId, message.messageId, message.caption, words, path);
}

QCoro::Task<bool> AttachmentCollector::_showSpokenOutcome(Message message, std::optional<qint64> statusId, QString text)
{
    QPointer<AttachmentCollector> self(this);
    if (QPointer<BotApiClient> bot = _connection.client(); bot && statusId) {
        const Result<Message> edited = co_await bot->editMessageText(*message.chatId(), *statusId, text);
        if (edited.ok() || !self)
            co_return edited.ok();
    }
    // No status message to turn into the answer: the answer comes on its own.
    SendMessageOptions asReply;
    asReply.replyToMessageId = message.messageId;
    const Result<Message> sent = co_await _delivery.reply(message, text, asReply);
    co_return sent.ok();
}

QCoro::Task<> AttachmentCollector::_runTranscript(qint64 chatId, std::optional<qint64> threadId,
                                                  std::optional<qint64> messageId, std::optional<QString> caption,
                                                  QString transcript, QString path)
{
    const QString prompt =
        caption && !caption->trimmed().isEmpty() ? *caption + QStringLiteral("\n\n") + transcript : transcript;
    const QStringList paths{path};
    co_await _handleMessageWithImages(chatId, prompt, paths, threadId, messageId);
}

// ---- downloads ----------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AttachmentCollector::_downloadAttachment(QString fileId, QString kind,
                                                                             std::function<QString(qint64)> nameAt)
{
    if (!_connection.client())
        co_return std::nullopt;
    QPointer<AttachmentCollector> self(this);
    QPointer<BotApiClient> client = _connection.client();

    const Result<File> file = co_await client->getFile(fileId);
    if (!self)
        co_return std::nullopt;
    if (!file.ok()) {
        if (isFileTooBig(file.error()))
            _context.log(QStringLiteral("Error downloading %1: the file is too big (bots can download at most 20 MB)")
                             .arg(kind));
        else
            _context.log(QStringLiteral("Error downloading %1: %2").arg(kind, file.error().message));
        co_return std::nullopt;
    }
    if (!file->filePath || file->filePath->isEmpty()) {
        _context.log(QStringLiteral("No file path returned for %1").arg(kind));
        co_return std::nullopt;
    }
    if (!client) {
        _context.log(QStringLiteral("Error downloading %1: the bot was stopped").arg(kind));
        co_return std::nullopt;
    }

    // Checked right before writing: the folder may have been removed, or replaced by a link,
    // since the service started.
    if (const auto problem = prepareDownloadFolder(_downloadFolder)) {
        _context.log(QStringLiteral("Download refused: %1").arg(*problem));
        co_return std::nullopt;
    }
    const QString path = _reserveDownloadPath(nameAt);
    const Result<qint64> saved = co_await client->downloadFile(*file->filePath, path);
    if (!self)
        co_return std::nullopt;
    _reservedDownloads.remove(path);
    if (!saved.ok()) {
        if (saved.error().kind == ErrorKind::http)
            _context.log(
                QStringLiteral("Failed to download %1: HTTP %2").arg(kind).arg(saved.error().remote.httpStatus));
        else
            _context.log(QStringLiteral("Error downloading %1: %2").arg(kind, saved.error().message));
        co_return std::nullopt;
    }
    co_return path;
}

QString AttachmentCollector::_reserveDownloadPath(const std::function<QString(qint64)> &nameAt)
{
    // Names carry the time in milliseconds. Two downloads within the same millisecond (an album,
    // two chats, a file already there) take the next free millisecond rather than overwrite.
    qint64 msecs = _context.clock->localDateTime().toMSecsSinceEpoch();
    QString path;
    for (;; ++msecs) {
        path = QDir::toNativeSeparators(QDir(_downloadFolder).filePath(nameAt(msecs)));
        if (!_reservedDownloads.contains(path) && !probePath(path).exists)
            break;
    }
    _reservedDownloads.insert(path);
    return path;
}

// ---- the run ------------------------------------------------------------------------------

QCoro::Task<> AttachmentCollector::_handleMessageWithImages(qint64 chatId, QString prompt, QStringList paths,
                                                            std::optional<qint64> threadId,
                                                            std::optional<qint64> messageId)
{
    if (!_connection.client())
        co_return;
    // The outcome is handled as for a text, without the run's log entries; a full context keeps
    // this whole prompt, file lines included, for the re-run.
    // The message becomes its prompt: no longer arriving, accepted as every prompt is.
    _pipeline.queue().forgetArrival(chatId, messageId);
    RunPipeline::RunRequest request = newRunRequest(_context, chatId, threadId);
    request.prompt = attachmentPrompt(prompt, paths);
    request.messageId = messageId;
    if (const std::optional<QString> selected = _sessions.selected(chatId)) {
        request.mode = RunPipeline::RunRequest::Mode::resume;
        request.sessionId = *selected;
    }
    request.logResult = false;
    co_await _pipeline.run(std::move(request));
}

void AttachmentCollector::_noteArrival(qint64 chatId, std::optional<qint64> threadId, std::optional<qint64> messageId,
                                       const QString &what)
{
    RunPipeline::RunRequest request = newRunRequest(_context, chatId, threadId);
    request.messageId = messageId;
    _pipeline.queue().noteArrival(std::move(request), what, _context.clock->localDateTime());
}

}  // namespace orva::bot
