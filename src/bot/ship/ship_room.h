#pragma once

// Shipping work from the chat: what a run changed in the project's git working tree, its diff,
// a commit (with a message Claude drafts in a read-only run, or one the user types), a push to
// the branch's upstream, a pull request through GitHub's gh, changes put aside and brought back,
// and a project file sent as a document.
//
// This room owns its commands (/changes, /diff, /commit, /push, /stash, /file), its cards and
// their buttons ("ship:<card key>:<action>"), and the tree state noted before each run. It runs
// git and gh as child processes without a shell, in the project folder only (ship_process), and
// reads the tree through work_tree; its texts and pages are pure (ship_texts). From the rest of
// the bot it uses only the connection (to send), the pipeline (whether the runner is free, and
// to let waiting prompts go after a draft), the shared context (project, clock, runner, activity
// lines) and the formatted splitter.

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/response_delivery.h"
#include "bot/run_pipeline.h"
#include "bot/ship/ship_texts.h"
#include "bot/ship/work_tree.h"
#include "telegram/types.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>

namespace orva::bot::ship {

// The time limits of the room's git and gh calls.
struct ShipTiming
{
    // Every git call but a push, and gh's sign-in check.
    std::chrono::milliseconds gitTimeLimit{30'000};
    // A push and a pull request talk to the remote.
    std::chrono::milliseconds remoteTimeLimit{120'000};
};

class ShipRoom final : public QObject
{
    Q_OBJECT

public:
    using Timing = ShipTiming;

    ShipRoom(BotConnection &connection, ResponseDelivery &delivery, RunPipeline &pipeline, const BotContext &context,
             Timing timing = {}, QObject *parent = nullptr);
    ~ShipRoom() override;

    // True for a command of this room ("diff", not "/diff").
    static bool handles(const QString &command);
    QCoro::Task<> run(QString command, telegram::Message message, QStringList args);
    // True for the data of this room's buttons.
    static bool isButton(const QString &data);
    // A press on one of this room's buttons (by the allowed user; the dispatcher checked).
    QCoro::Task<> onButton(telegram::CallbackQuery query);
    // A reply to a drafted commit message (after "✏️ Edit"): commits with the reply's text.
    // False for any other message.
    QCoro::Task<bool> onReply(telegram::Message message);

    // Notes the tree before a run starts; nothing outside a git repository.
    QCoro::Task<> noteTreeBeforeRun();
    // After a run's answer: the changes card when the tree now has changes it did not have before.
    QCoro::Task<> showChangesAfterRun(qint64 chatId, std::optional<qint64> threadId);

    // The largest file /file sends: Telegram's limit for a bot's uploads.
    static constexpr qint64 kMaxUpload = 50LL * 1024 * 1024;

private:
    // What a card's buttons act on; a press counts only on the card's own message in its chat.
    struct Card
    {
        qint64 chatId = 0;
        std::optional<qint64> threadId;
        qint64 messageId = 0;
        QString commitMessage;  // a drafted message
        QStringList stashCommits;  // /stash: the commits of the entries listed, in order
        std::optional<qint64> editPromptId;  // "✏️ Edit": the message that asks for the reply
        quint64 order = 0;
    };
    struct Place
    {
        qint64 chatId = 0;
        std::optional<qint64> threadId;
    };

    WorkTree _tree() const;
    // Sends a text with the card's buttons (none when `buttons` is empty), noting the card.
    // Button: {label, action}.
    QCoro::Task<> _sendCard(Place place, QString text, QList<QPair<QString, QString>> buttons, Card card);
    QCoro::Task<std::optional<qint64>> _send(Place place, QString text,
                                             std::optional<telegram::InlineKeyboardMarkup> keyboard = std::nullopt,
                                             std::optional<qint64> replyTo = std::nullopt);
    QString _newKey();

    QCoro::Task<> _showChanges(Place place, bool sayWhenClean);
    QCoro::Task<> _showDiff(Place place, QString path);
    QCoro::Task<> _startCommit(Place place, QString message);
    QCoro::Task<> _commit(Place place, QString message);
    QCoro::Task<> _askPush(Place place);
    QCoro::Task<> _push(Place place);
    QCoro::Task<> _openPullRequest(Place place);
    QCoro::Task<> _putAside(Place place);
    QCoro::Task<> _listStash(Place place);
    QCoro::Task<> _bringBack(Place place, QString commit);
    QCoro::Task<> _sendFile(Place place, QString path);
    // Claude's commit message for the diff, from a read-only run; none when it wrote nothing.
    QCoro::Task<core::Result<QString>> _draftMessage(QString diff);
    // The repository's author identity is set (user.name and user.email).
    QCoro::Task<bool> _hasIdentity(const WorkTree &tree);

    // Where the branch goes: the remote and the upstream branch ("origin", "feature-x"), and
    // whether the upstream is still to be set.
    struct PushTarget
    {
        QString branch;
        QString remote;
        QString remoteBranch;
        bool firstPush = false;
        int commits = 0;
    };
    QCoro::Task<core::Result<PushTarget>> _pushTarget(const WorkTree &tree);

    BotConnection &_connection;
    ResponseDelivery &_delivery;
    RunPipeline &_pipeline;
    const BotContext &_context;
    Timing _timing;
    std::map<QString, Card> _cards;
    quint64 _nextOrder = 0;
    // The tree as noted before the run going on; none outside git or when git failed.
    std::optional<QByteArray> _before;
    bool _noted = false;
};

}  // namespace orva::bot::ship
