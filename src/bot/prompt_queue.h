#pragma once

#include "bot/run_request.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace orva::bot {

// A prompt the bot accepted and has not finished: waiting its turn, or running.
struct QueuedPrompt
{
    RunRequest request;
    QDateTime acceptedAt;
    bool running = false;
    // What its buttons carry ("➕ Tell Claude now", "❌ n"): random, so that an old button never
    // names a later prompt (ids start again after a restart), and looked up with the chat.
    QString key;
    // The "⏳ Queued" notice whose button may tell it to the running turn, once it is sent.
    std::optional<qint64> noticeMessageId;
    // A message whose prompt is not ready yet (a download, a transcription, an album still
    // collecting): neither waiting nor running; a restart meanwhile reports it.
    bool arriving = false;
};

// The prompts of one project's bot from acceptance to the end of their run, in arrival order,
// mirrored in a small journal file so that a stop, a crash or a power loss forgets none of them.
// The file holds prompts and chat ids: it is the owner's alone, and every change replaces it
// whole (a crash leaves the old or the new one, never half of each).
class PromptQueue final
{
public:
    // Prompts that wait at most; the next one is refused.
    static constexpr int kMaxWaiting = 20;
    // Prompts left from before a restart run again only when younger than this.
    static constexpr std::chrono::hours kReplayAge{1};

    // journalPath empty: nothing is written (the queue lives in memory only).
    explicit PromptQueue(QString journalPath);

    // The journal of a project: beside the settings file, named by a digest of the project's bot
    // and folder (projectFileDigest), so that renaming a project in the settings keeps its
    // prompts and two projects on one folder never share them.
    static QString journalPathFor(const QString &botToken, const QString &projectPath);
    // The name an older version gave it, by the folder alone.
    static QString folderJournalPathFor(const QString &projectPath);
    QString journalPath() const { return _path; }

    // Gives the request its id and writes it down as waiting (not yet in the running order).
    void accept(RunRequest &request, const QDateTime &now);
    void markRunning(quint64 id);
    // Writes down a message the moment it is accepted, before anything slow happens to it; it
    // becomes a prompt (accept) or is forgotten (forgetArrival) once that is done. `what` is
    // what the chat is told of it after a restart. Once per message.
    void noteArrival(RunRequest request, const QString &what, const QDateTime &now);
    void forgetArrival(qint64 chatId, std::optional<qint64> messageId);
    // The run ended (an answer, an error, or it was ended): the prompt is forgotten.
    void finish(quint64 id);

    // The message's prompt is waiting or running already (Telegram hands over an update again
    // when the process ended before confirming it).
    bool holds(qint64 chatId, qint64 messageId) const;
    int waitingCount() const;
    // Waiting prompts in the order they will run; those of one chat when it is given.
    QList<QueuedPrompt> waiting(std::optional<qint64> chatId = std::nullopt) const;
    // The waiting prompt with this button key.
    std::optional<QueuedPrompt> waitingWithKey(const QString &key) const;
    void setNotice(quint64 id, qint64 messageId);
    // The first waiting prompt whose chat is not held (a session picker waits there); a re-run
    // after a session choice goes first.
    // With `allowed`, only a prompt it allows is taken.
    std::optional<RunRequest> takeNext(const std::function<bool(qint64)> &held,
                                       const std::function<bool(const RunRequest &)> &allowed = {});
    // Removes a waiting prompt; false when it is not waiting (running, done or unknown).
    bool drop(quint64 id);
    // Removes every waiting prompt (of one chat when it is given); the number removed.
    int clear(std::optional<qint64> chatId = std::nullopt);

    struct LeftOver
    {
        QList<QueuedPrompt> interrupted;  // were running (they may have changed files), or arriving
        QList<QueuedPrompt> tooOld;
        QList<QueuedPrompt> toRun;  // stay waiting, in order
    };
    // Reads what an earlier process (or an earlier start of this bot) left in the journal; the
    // interrupted and too old ones are forgotten, the others wait again. An entry of an older
    // journal, which kept no permission mode, gets `permission`; every entry runs in `project`.
    LeftOver takeLeftOver(const QDateTime &now, const QString &project, PermissionMode permission);

    // Why the last write failed; none after a good one.
    std::optional<QString> writeError() const { return _writeError; }

private:
    void _write();

    QString _path;
    QList<QueuedPrompt> _entries;
    quint64 _lastId = 0;
    std::optional<QString> _writeError;
};

}  // namespace orva::bot
