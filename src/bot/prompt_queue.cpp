#include "bot/prompt_queue.h"

#include "bot/usage_tally.h"
#include "core/atomic_file.h"
#include "core/settings_manager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>

namespace orva::bot {

namespace {

using Mode = RunRequest::Mode;

QString newButtonKey()
{
    static constexpr char kKeyAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString key;
    for (int i = 0; i < 12; ++i)
        key += QLatin1Char(kKeyAlphabet[QRandomGenerator::system()->bounded(36)]);
    return key;
}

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
    const RunRequest &r = entry.request;
    QJsonObject object{
        {QStringLiteral("id"), qint64(r.queueId)},
        {QStringLiteral("chat"), r.chatId},
        {QStringLiteral("prompt"), r.prompt},
        {QStringLiteral("mode"), modeName(r.mode)},
        {QStringLiteral("accepted"), entry.acceptedAt.toMSecsSinceEpoch()},
        {QStringLiteral("running"), entry.running},
        {QStringLiteral("key"), entry.key},
        {QStringLiteral("arriving"), entry.arriving},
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
    object.insert(QStringLiteral("permission"), permissionModeName(r.permission));
    if (r.senderId)
        object.insert(QStringLiteral("sender"), *r.senderId);
    if (!r.model.isEmpty())
        object.insert(QStringLiteral("model"), r.model);
    return object;
}

std::optional<QueuedPrompt> fromJson(const QJsonObject &object, PermissionMode olderPermission)
{
    const qint64 id = object.value(QStringLiteral("id")).toInteger();
    const qint64 chat = object.value(QStringLiteral("chat")).toInteger();
    const QString prompt = object.value(QStringLiteral("prompt")).toString();
    if (id <= 0 || chat == 0 || prompt.isEmpty())
        return std::nullopt;
    QueuedPrompt entry;
    RunRequest &r = entry.request;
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
    // A journal of an older version names no mode: its prompts ran in the bot's own.
    const QJsonValue permission = object.value(QStringLiteral("permission"));
    if (permission.isUndefined()) {
        r.permission = olderPermission;
    } else if (const std::optional<PermissionMode> mode = permissionModeFromName(permission.toString())) {
        r.permission = *mode;
    } else {
        r.permission = PermissionMode::ask;  // a mode this version does not know: the one that asks
    }
    if (object.contains(QStringLiteral("sender")))
        r.senderId = object.value(QStringLiteral("sender")).toInteger();
    r.model = object.value(QStringLiteral("model")).toString();
    entry.acceptedAt = QDateTime::fromMSecsSinceEpoch(object.value(QStringLiteral("accepted")).toInteger());
    entry.running = object.value(QStringLiteral("running")).toBool(false);
    entry.key = object.value(QStringLiteral("key")).toString();
    entry.arriving = object.value(QStringLiteral("arriving")).toBool(false);
    if (entry.key.isEmpty())
        entry.key = newButtonKey();
    return entry;
}

}  // namespace

PromptQueue::PromptQueue(QString journalPath) : _path(std::move(journalPath))
{
}

QString PromptQueue::journalPathFor(const QString &botToken, const QString &projectPath)
{
    return orva::core::SettingsManager::applicationDataDir() + QStringLiteral("/queue-")
        + projectFileDigest(botToken, projectPath) + QStringLiteral(".json");
}

QString PromptQueue::folderJournalPathFor(const QString &projectPath)
{
    // The folder's digest is the usage tally's older name part too.
    const QString usage = UsageTally::folderPathFor(projectPath);
    return orva::core::SettingsManager::applicationDataDir() + QStringLiteral("/queue-")
        + usage.section(QStringLiteral("/usage-"), -1);
}

void PromptQueue::accept(RunRequest &request, const QDateTime &now)
{
    request.queueId = ++_lastId;
    QueuedPrompt entry{request, now, false, newButtonKey(), std::nullopt, false};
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

void PromptQueue::noteArrival(RunRequest request, const QString &what, const QDateTime &now)
{
    if (holds(request.chatId, request.messageId.value_or(0)))
        return;
    request.queueId = ++_lastId;
    request.prompt = what;
    QueuedPrompt entry{request, now, false, newButtonKey(), std::nullopt, true};
    _entries.append(std::move(entry));
    _write();
}

void PromptQueue::forgetArrival(qint64 chatId, std::optional<qint64> messageId)
{
    if (_entries.removeIf([&](const QueuedPrompt &e) {
            return e.arriving && e.request.chatId == chatId && e.request.messageId == messageId;
        })
        > 0)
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
    return int(std::count_if(_entries.begin(), _entries.end(),
                             [](const QueuedPrompt &e) { return !e.running && !e.arriving; }));
}

QList<QueuedPrompt> PromptQueue::waiting(std::optional<qint64> chatId) const
{
    QList<QueuedPrompt> result;
    for (const QueuedPrompt &entry : _entries) {
        if (!entry.running && !entry.arriving && (!chatId || entry.request.chatId == *chatId))
            result.append(entry);
    }
    return result;
}

std::optional<QueuedPrompt> PromptQueue::waitingWithKey(const QString &key) const
{
    for (const QueuedPrompt &entry : _entries) {
        if (!entry.running && !entry.arriving && !key.isEmpty() && entry.key == key)
            return entry;
    }
    return std::nullopt;
}

void PromptQueue::setNotice(quint64 id, qint64 messageId)
{
    for (QueuedPrompt &entry : _entries) {
        if (entry.request.queueId == id)
            entry.noticeMessageId = messageId;
    }
}

std::optional<RunRequest> PromptQueue::takeNext(const std::function<bool(qint64)> &held,
                                                const std::function<bool(const RunRequest &)> &allowed)
{
    for (QueuedPrompt &entry : _entries) {
        if (entry.running || entry.arriving || (held && held(entry.request.chatId) && !entry.request.chosenSession)
            || (allowed && !allowed(entry.request)))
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
        _entries.removeIf([id](const QueuedPrompt &e) { return !e.running && !e.arriving && e.request.queueId == id; });
    if (removed > 0)
        _write();
    return removed > 0;
}

int PromptQueue::clear(std::optional<qint64> chatId)
{
    const qsizetype removed = _entries.removeIf(
        [&](const QueuedPrompt &e) { return !e.running && !e.arriving && (!chatId || e.request.chatId == *chatId); });
    if (removed > 0)
        _write();
    return int(removed);
}

PromptQueue::LeftOver PromptQueue::takeLeftOver(const QDateTime &now, const QString &project, PermissionMode permission)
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
            if (std::optional<QueuedPrompt> entry = fromJson(value.toObject(), permission)) {
                entry->request.project = project;
                read.append(std::move(*entry));
            }
        }
    }
    _entries.clear();
    for (QueuedPrompt &entry : read) {
        _lastId = std::max(_lastId, entry.request.queueId);
        if (entry.running || entry.arriving) {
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
