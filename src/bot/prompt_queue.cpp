#include "bot/prompt_queue.h"

#include "bot/usage_tally.h"
#include "core/atomic_file.h"
#include "core/settings_manager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace orva::bot {

namespace {

using Mode = RunPipeline::RunRequest::Mode;

QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::resume:
        return QStringLiteral("resume");
    case Mode::fresh:
        return QStringLiteral("fresh");
    case Mode::continueRecent:
        break;
    }
    return QStringLiteral("continue");
}

Mode modeFromName(const QString &name)
{
    if (name == QLatin1String("resume"))
        return Mode::resume;
    if (name == QLatin1String("fresh"))
        return Mode::fresh;
    return Mode::continueRecent;
}

QJsonObject toJson(const QueuedPrompt &entry)
{
    const RunPipeline::RunRequest &r = entry.request;
    QJsonObject object{
        {QStringLiteral("id"), qint64(r.queueId)},
        {QStringLiteral("chat"), r.chatId},
        {QStringLiteral("prompt"), r.prompt},
        {QStringLiteral("mode"), modeName(r.mode)},
        {QStringLiteral("accepted"), entry.acceptedAt.toMSecsSinceEpoch()},
        {QStringLiteral("running"), entry.running},
        {QStringLiteral("logResult"), r.logResult},
        {QStringLiteral("detectConditions"), r.detectConditions},
    };
    if (r.threadId)
        object.insert(QStringLiteral("thread"), *r.threadId);
    if (r.messageId)
        object.insert(QStringLiteral("message"), *r.messageId);
    if (!r.sessionId.isEmpty())
        object.insert(QStringLiteral("session"), r.sessionId);
    if (!r.startActivity.isEmpty())
        object.insert(QStringLiteral("startActivity"), r.startActivity);
    if (!r.errorLabel.isEmpty())
        object.insert(QStringLiteral("errorLabel"), r.errorLabel);
    if (r.chosenSession)
        object.insert(QStringLiteral("chosenSession"), true);
    return object;
}

std::optional<QueuedPrompt> fromJson(const QJsonObject &object)
{
    const qint64 id = object.value(QStringLiteral("id")).toInteger();
    const qint64 chat = object.value(QStringLiteral("chat")).toInteger();
    const QString prompt = object.value(QStringLiteral("prompt")).toString();
    if (id <= 0 || chat == 0 || prompt.isEmpty())
        return std::nullopt;
    QueuedPrompt entry;
    RunPipeline::RunRequest &r = entry.request;
    r.queueId = quint64(id);
    r.chatId = chat;
    r.prompt = prompt;
    r.mode = modeFromName(object.value(QStringLiteral("mode")).toString());
    if (object.contains(QStringLiteral("thread")))
        r.threadId = object.value(QStringLiteral("thread")).toInteger();
    if (object.contains(QStringLiteral("message")))
        r.messageId = object.value(QStringLiteral("message")).toInteger();
    r.sessionId = object.value(QStringLiteral("session")).toString();
    if (r.mode == Mode::resume && r.sessionId.isEmpty())
        r.mode = Mode::continueRecent;
    r.startActivity = object.value(QStringLiteral("startActivity")).toString();
    r.errorLabel = object.value(QStringLiteral("errorLabel")).toString();
    r.logResult = object.value(QStringLiteral("logResult")).toBool(true);
    r.detectConditions = object.value(QStringLiteral("detectConditions")).toBool(true);
    r.chosenSession = object.value(QStringLiteral("chosenSession")).toBool(false);
    entry.acceptedAt = QDateTime::fromMSecsSinceEpoch(object.value(QStringLiteral("accepted")).toInteger());
    entry.running = object.value(QStringLiteral("running")).toBool(false);
    return entry;
}

}  // namespace

PromptQueue::PromptQueue(QString journalPath) : _path(std::move(journalPath))
{
}

QString PromptQueue::journalPathFor(const QString &projectPath)
{
    return orva::core::SettingsManager::applicationDataDir() + QStringLiteral("/queue-")
        + projectFileDigest(projectPath) + QStringLiteral(".json");
}

void PromptQueue::accept(RunPipeline::RunRequest &request, const QDateTime &now)
{
    request.queueId = ++_lastId;
    QueuedPrompt entry{request, now, false};
    if (request.chosenSession) {
        // Before every other waiting prompt, after those running.
        const auto firstWaiting =
            std::find_if(_entries.begin(), _entries.end(), [](const QueuedPrompt &e) { return !e.running; });
        _entries.insert(firstWaiting, std::move(entry));
    } else {
        _entries.append(std::move(entry));
    }
    _write();
}

void PromptQueue::markRunning(quint64 id)
{
    for (QueuedPrompt &entry : _entries) {
        if (entry.request.queueId == id) {
            entry.running = true;
            _write();
            return;
        }
    }
}

void PromptQueue::finish(quint64 id)
{
    if (_entries.removeIf([id](const QueuedPrompt &e) { return e.request.queueId == id; }) > 0)
        _write();
}

bool PromptQueue::holds(qint64 chatId, qint64 messageId) const
{
    return std::any_of(_entries.begin(), _entries.end(), [&](const QueuedPrompt &e) {
        return e.request.chatId == chatId && e.request.messageId == messageId;
    });
}

int PromptQueue::waitingCount() const
{
    return int(std::count_if(_entries.begin(), _entries.end(), [](const QueuedPrompt &e) { return !e.running; }));
}

QList<QueuedPrompt> PromptQueue::waiting() const
{
    QList<QueuedPrompt> result;
    for (const QueuedPrompt &entry : _entries) {
        if (!entry.running)
            result.append(entry);
    }
    return result;
}

std::optional<RunPipeline::RunRequest> PromptQueue::takeNext(const std::function<bool(qint64)> &held)
{
    for (QueuedPrompt &entry : _entries) {
        if (entry.running || (held && held(entry.request.chatId) && !entry.request.chosenSession))
            continue;
        entry.running = true;
        _write();
        return entry.request;
    }
    return std::nullopt;
}

bool PromptQueue::drop(quint64 id)
{
    const qsizetype removed =
        _entries.removeIf([id](const QueuedPrompt &e) { return !e.running && e.request.queueId == id; });
    if (removed > 0)
        _write();
    return removed > 0;
}

int PromptQueue::clear()
{
    const qsizetype removed = _entries.removeIf([](const QueuedPrompt &e) { return !e.running; });
    if (removed > 0)
        _write();
    return int(removed);
}

PromptQueue::LeftOver PromptQueue::takeLeftOver(const QDateTime &now)
{
    LeftOver left;
    if (_path.isEmpty())
        return left;
    QFile file(_path);
    QList<QueuedPrompt> read;
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonArray entries =
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("entries")).toArray();
        for (const QJsonValue &value : entries) {
            if (std::optional<QueuedPrompt> entry = fromJson(value.toObject()))
                read.append(std::move(*entry));
        }
    }
    _entries.clear();
    for (QueuedPrompt &entry : read) {
        _lastId = std::max(_lastId, entry.request.queueId);
        if (entry.running) {
            left.interrupted.append(entry);
        } else if (entry.acceptedAt.msecsTo(now) > std::chrono::milliseconds(kReplayAge).count()) {
            left.tooOld.append(entry);
        } else {
            entry.request.fromBeforeRestart = true;
            left.toRun.append(entry);
            _entries.append(entry);
        }
    }
    _write();
    return left;
}

void PromptQueue::_write()
{
    if (_path.isEmpty())
        return;
    if (_entries.isEmpty()) {
        // Nothing pending: no file, so an idle bot leaves no prompt text on disk.
        if (QFile::exists(_path) && !QFile::remove(_path))
            _writeError = QStringLiteral("cannot remove %1").arg(_path);
        else
            _writeError.reset();
        return;
    }
    QJsonArray entries;
    for (const QueuedPrompt &entry : std::as_const(_entries))
        entries.append(toJson(entry));
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("entries"), entries}})
            .toJson(QJsonDocument::Compact);
    QString error;
    if (orva::core::writeFileAtomically(_path, bytes, orva::core::kOwnerOnly, &error))
        _writeError.reset();
    else
        _writeError = error;
}

}  // namespace orva::bot
