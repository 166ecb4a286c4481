#include "bot/ship/ship_room.h"

#include "bot/bot_log.h"
#include "bot/path_checks.h"
#include "bot/pending_approvals.h"
#include "bot/reply_texts.h"
#include "bot/text_helpers.h"
#include "claude/claude_spawner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace orva::bot::ship {

using namespace orva::telegram;
using orva::core::Error;
using orva::core::ErrorKind;
using orva::core::Result;

namespace {

const QString kShipDataPrefix = QStringLiteral("ship:");
const QString kNotRepositoryText = QStringLiteral("This project is not a git repository.");
const QString kCleanTreeText = QStringLiteral("No changes: the working tree matches the last commit.");
const QString kNoIdentityText =
    QStringLiteral("Commit not made: git has no author for this repository. Set one at the computer:\n"
                   "git config user.name \"Your Name\"\ngit config user.email you@example.com");
const QString kDraftBusyText = QStringLiteral(
    "Claude is busy, so it cannot draft the message now. Send /commit with a message, or try again when the run ends.");
const QString kEditPromptText = QStringLiteral("✏️ Reply to this message with the commit message.");
const QString kNoPullRequestText = QStringLiteral(
    "To open pull requests from the chat, install GitHub's gh on the computer and sign in with \"gh auth login\".");
// Cards kept for their buttons; the oldest go first.
constexpr std::size_t kMaxCards = 64;
// The diff Claude reads to draft a message: the start of it, in UTF-16 units.
constexpr qsizetype kDraftDiffLength = 30'000;

// The words after the command, line breaks kept.
QString commandArgument(const QString &text)
{
    static const QRegularExpression firstWord(QStringLiteral(R"(^\S*\s*)"));
    QString rest = text;
    rest.remove(firstWord);
    return rest.trimmed();
}

// `git stash list`, NUL-separated: each entry's name, commit and message.
QStringList stashListArguments()
{
    return {QStringLiteral("stash"), QStringLiteral("list"), QStringLiteral("-z"),
            QStringLiteral("--format=%gd%x00%H%x00%gs")};
}

// What a call that failed says: the program's own words, or why it did not run.
QString failureOf(const Result<ToolOutput> &result)
{
    return result.ok() ? result->message() : result.error().message;
}

QString shortCommit(const QByteArray &out)
{
    return QString::fromLatin1(out.trimmed().left(7));
}

}  // namespace

ShipRoom::ShipRoom(BotConnection &connection, ResponseDelivery &delivery, RunPipeline &pipeline,
                   const BotContext &context, Timing timing, QObject *parent)
    : QObject(parent)
    , _connection(connection)
    , _delivery(delivery)
    , _pipeline(pipeline)
    , _context(context)
    , _timing(timing)
{
}

ShipRoom::~ShipRoom() = default;

bool ShipRoom::handles(const QString &command)
{
    static const QSet<QString> commands{QStringLiteral("changes"), QStringLiteral("diff"),  QStringLiteral("commit"),
                                        QStringLiteral("push"),    QStringLiteral("stash"), QStringLiteral("file")};
    return commands.contains(command);
}

bool ShipRoom::isButton(const QString &data)
{
    return data.startsWith(kShipDataPrefix);
}

WorkTree ShipRoom::_tree() const
{
    return WorkTree(_context.projectPath, _context.clock, _timing.gitTimeLimit);
}

QString ShipRoom::_newKey()
{
    QString key = PendingApprovals::randomKey();
    while (_cards.count(key) != 0)
        key = PendingApprovals::randomKey();
    return key;
}

QCoro::Task<std::optional<qint64>>
ShipRoom::_send(Place place, QString text, std::optional<InlineKeyboardMarkup> keyboard, std::optional<qint64> replyTo)
{
    QPointer<ShipRoom> self(this);
    QPointer<BotApiClient> client = co_await _connection.clientForSending();
    if (!self || !client)
        co_return std::nullopt;
    SendMessageOptions options;
    options.messageThreadId = place.threadId;
    options.replyMarkup = std::move(keyboard);
    options.replyToMessageId = replyTo;
    const Result<Message> sent = co_await client->sendMessage(place.chatId, text, options);
    if (!self)
        co_return std::nullopt;
    if (!sent.ok()) {
        _delivery.reportSendFailure(sent.error());
        co_return std::nullopt;
    }
    co_return sent->messageId;
}

QCoro::Task<> ShipRoom::_sendCard(Place place, QString text, QList<QPair<QString, QString>> buttons, Card card)
{
    QPointer<ShipRoom> self(this);
    if (buttons.isEmpty()) {
        (void)co_await _send(place, text);
        co_return;
    }
    const QString key = _newKey();
    InlineKeyboardMarkup keyboard;
    QList<InlineKeyboardButton> row;
    for (const auto &[label, action] : std::as_const(buttons)) {
        row << InlineKeyboardButton{label, kShipDataPrefix + key + QLatin1Char(':') + action, std::nullopt};
        if (row.size() == 3) {
            keyboard.inlineKeyboard << row;
            row.clear();
        }
    }
    if (!row.isEmpty())
        keyboard.inlineKeyboard << row;
    const std::optional<qint64> sent = co_await _send(place, text, std::move(keyboard));
    if (!self || !sent)
        co_return;
    card.chatId = place.chatId;
    card.threadId = place.threadId;
    card.messageId = *sent;
    card.order = ++_nextOrder;
    _cards[key] = std::move(card);
    while (_cards.size() > kMaxCards) {
        auto oldest = std::min_element(_cards.begin(), _cards.end(),
                                       [](const auto &a, const auto &b) { return a.second.order < b.second.order; });
        _cards.erase(oldest);
    }
}

// ---- commands -----------------------------------------------------------------------------

QCoro::Task<> ShipRoom::run(QString command, Message message, QStringList)
{
    const std::optional<qint64> chatId = message.chatId();
    if (!chatId)
        co_return;
    const Place place{*chatId, message.replyThreadId()};
    const QString argument = commandArgument(message.text.value_or(QString()));
    _context.log(QStringLiteral("Received /%1 command").arg(command));
    if (command == u"changes")
        co_await _showChanges(place, true);
    else if (command == u"diff")
        co_await _showDiff(place, argument);
    else if (command == u"commit")
        co_await _startCommit(place, argument);
    else if (command == u"push")
        co_await _askPush(place);
    else if (command == u"stash")
        co_await _listStash(place);
    else if (command == u"file")
        co_await _sendFile(place, argument);
}

QCoro::Task<> ShipRoom::onButton(CallbackQuery query)
{
    QPointer<ShipRoom> self(this);
    const QStringList parts = query.data.value_or(QString()).mid(kShipDataPrefix.size()).split(QLatin1Char(':'));
    const QString key = parts.value(0);
    const QString action = parts.value(1);
    const auto found = _cards.find(key);
    // Bound to its card: the press must come from the card's own message in its own chat.
    const bool valid = found != _cards.end() && query.message && query.message->chatId() == found->second.chatId
        && query.message->messageId == found->second.messageId;
    // Built before the wait: g++ 12 frees a conditional's temporary in a co_await too early.
    const QString notice = valid ? QString() : kExpiredButtonText;
    if (QPointer<BotApiClient> client = co_await _connection.clientForSending(); self && client)
        (void)co_await client->answerCallbackQuery(query.id, notice);
    if (!self || !valid)
        co_return;
    // A second press may have spent the card meanwhile.
    const auto still = _cards.find(key);
    if (still == _cards.end())
        co_return;
    const Card card = still->second;
    const Place place{card.chatId, card.threadId};
    // A card that did its one thing is spent; a changes card answers again and again.
    if (action == u"pushgo" || action == u"nopush" || action == u"cancel" || action == u"apply"
        || (action == u"commit" && !card.commitMessage.isEmpty()))
        _cards.erase(key);
    if (action == u"diff") {
        co_await _showDiff(place, {});
    } else if (action == u"commit") {
        if (card.commitMessage.isEmpty())
            co_await _startCommit(place, {});
        else
            co_await _commit(place, card.commitMessage);
    } else if (action == u"edit") {
        const std::optional<qint64> prompt = co_await _send(place, kEditPromptText, std::nullopt, card.messageId);
        if (self && prompt && _cards.count(key) != 0)
            _cards[key].editPromptId = prompt;
    } else if (action == u"cancel") {
        (void)co_await _send(place, QStringLiteral("❌ Commit cancelled."));
    } else if (action == u"nopush") {
        (void)co_await _send(place, QStringLiteral("❌ Push cancelled."));
    } else if (action == u"stash") {
        co_await _putAside(place);
    } else if (action == u"push") {
        co_await _askPush(place);
    } else if (action == u"pushgo") {
        co_await _push(place);
    } else if (action == u"pr") {
        co_await _openPullRequest(place);
    } else if (action == u"apply") {
        const int index = parts.value(2).toInt();
        if (index >= 0 && index < card.stashCommits.size())
            co_await _bringBack(place, card.stashCommits.at(index));
    }
}

QCoro::Task<bool> ShipRoom::onReply(Message message)
{
    if (!message.replyToMessage || !message.chatId() || !message.text)
        co_return false;
    const qint64 repliedTo = message.replyToMessage->messageId;
    for (auto it = _cards.begin(); it != _cards.end(); ++it) {
        const Card &card = it->second;
        if (card.chatId != *message.chatId() || card.commitMessage.isEmpty())
            continue;
        if (card.messageId != repliedTo && card.editPromptId != repliedTo)
            continue;
        const Place place{card.chatId, card.threadId};
        _cards.erase(it);
        co_await _commit(place, message.text->trimmed());
        co_return true;
    }
    co_return false;
}

// ---- the card after a run -----------------------------------------------------------------

QCoro::Task<> ShipRoom::noteTreeBeforeRun()
{
    QPointer<ShipRoom> self(this);
    _before.reset();
    _noted = false;
    const WorkTree tree = _tree();
    if (!tree.isRepository())
        co_return;
    std::optional<QByteArray> state = co_await tree.state();
    if (!self)
        co_return;
    _before = std::move(state);
    _noted = true;
}

QCoro::Task<> ShipRoom::showChangesAfterRun(qint64 chatId, std::optional<qint64> threadId)
{
    if (!_noted || !_before)
        co_return;
    QPointer<ShipRoom> self(this);
    const QByteArray before = *_before;
    _noted = false;
    _before.reset();
    const WorkTree tree = _tree();
    const std::optional<QByteArray> after = co_await tree.state();
    if (!self || !after || after->isEmpty() || *after == before)
        co_return;
    co_await _showChanges({chatId, threadId}, false);
}

QCoro::Task<> ShipRoom::_showChanges(Place place, bool sayWhenClean)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    if (!tree.isRepository()) {
        if (sayWhenClean)
            (void)co_await _send(place, kNotRepositoryText);
        co_return;
    }
    const Result<ChangeSummary> summary = co_await tree.summary();
    if (!self)
        co_return;
    if (!summary.ok()) {
        if (sayWhenClean)
            (void)co_await _send(place, QStringLiteral("git failed: %1").arg(summary.error().message));
        else
            _context.log(QStringLiteral("Changes not shown: %1").arg(summary.error().message));
        co_return;
    }
    if (summary->files.isEmpty()) {
        if (sayWhenClean)
            (void)co_await _send(place, kCleanTreeText);
        co_return;
    }
    const QList<QPair<QString, QString>> buttons{{QStringLiteral("🔍 Diff"), QStringLiteral("diff")},
                                                 {QStringLiteral("✅ Commit"), QStringLiteral("commit")},
                                                 {QStringLiteral("📦 Put aside"), QStringLiteral("stash")}};
    co_await _sendCard(place, changesCardText(*summary), buttons, Card());
}

// ---- diff ---------------------------------------------------------------------------------

QCoro::Task<> ShipRoom::_showDiff(Place place, QString path)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    if (!tree.isRepository()) {
        (void)co_await _send(place, kNotRepositoryText);
        co_return;
    }
    if (!path.isEmpty() && !isInsideFolder(QDir(_context.projectPath).filePath(path), _context.projectPath)
        && QDir::cleanPath(path) != QLatin1String(".")) {
        (void)co_await _send(place, QStringLiteral("Not shown: %1 is outside the project.").arg(path));
        co_return;
    }
    const Result<QStringList> blocks = co_await tree.diffBlocks(path);
    if (!self)
        co_return;
    if (!blocks.ok()) {
        (void)co_await _send(place, QStringLiteral("git failed: %1").arg(blocks.error().message));
        co_return;
    }
    if (blocks->isEmpty()) {
        const QString none = path.isEmpty() ? kCleanTreeText : QStringLiteral("No changes in %1.").arg(path);
        (void)co_await _send(place, none);
        co_return;
    }
    const FormattedText text = diffText(*blocks);
    if (splitFormatted(text).size() <= kMaxDiffPages) {
        (void)co_await _delivery.sendFormatted(place.chatId, text, place.threadId);
        co_return;
    }
    QPointer<BotApiClient> client = co_await _connection.clientForSending();
    if (!self || !client)
        co_return;
    SendDocumentOptions options;
    options.messageThreadId = place.threadId;
    options.caption = QStringLiteral("🔍 %1 files: the diff is too long for messages").arg(blocks->size());
    const Result<Message> sent = co_await client->sendDocument(place.chatId, QStringLiteral("changes.diff"),
                                                               blocks->join(QString()).toUtf8(), options);
    if (self && !sent.ok())
        _delivery.reportSendFailure(sent.error());
}

// ---- commit -------------------------------------------------------------------------------

QCoro::Task<bool> ShipRoom::_hasIdentity(const WorkTree &tree)
{
    static const QStringList keys{QStringLiteral("user.name"), QStringLiteral("user.email")};
    for (const QString &key : keys) {
        const Result<ToolOutput> value =
            co_await tree.git(toolArguments(QStringLiteral("config"), QStringLiteral("--get"), key));
        if (!value.ok() || !value->ok() || value->out.trimmed().isEmpty())
            co_return false;
    }
    co_return true;
}

QCoro::Task<> ShipRoom::_startCommit(Place place, QString message)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    if (!tree.isRepository()) {
        (void)co_await _send(place, kNotRepositoryText);
        co_return;
    }
    if (!message.isEmpty()) {
        co_await _commit(place, message);
        co_return;
    }
    if (!co_await _hasIdentity(tree)) {
        if (self)
            (void)co_await _send(place, kNoIdentityText);
        co_return;
    }
    const Result<QStringList> blocks = co_await tree.diffBlocks();
    if (!self)
        co_return;
    if (!blocks.ok()) {
        (void)co_await _send(place, QStringLiteral("git failed: %1").arg(blocks.error().message));
        co_return;
    }
    if (blocks->isEmpty()) {
        (void)co_await _send(place, kCleanTreeText);
        co_return;
    }
    if (_pipeline.isBusy()) {
        (void)co_await _send(place, kDraftBusyText);
        co_return;
    }
    _delivery.sendTyping(place.chatId, place.threadId);
    const Result<QString> draft = co_await _draftMessage(blocks->join(QString()));
    if (!self)
        co_return;
    if (!draft.ok()) {
        (void)co_await _send(
            place,
            QStringLiteral("No message drafted: %1\nSend /commit with a message instead.").arg(draft.error().message));
        co_return;
    }
    Card card;
    card.commitMessage = *draft;
    const QList<QPair<QString, QString>> buttons{{QStringLiteral("✅ Commit"), QStringLiteral("commit")},
                                                 {QStringLiteral("✏️ Edit"), QStringLiteral("edit")},
                                                 {QStringLiteral("❌ Cancel"), QStringLiteral("cancel")}};
    co_await _sendCard(place, QStringLiteral("Commit message:\n\n%1").arg(*draft), buttons, std::move(card));
}

QCoro::Task<Result<QString>> ShipRoom::_draftMessage(QString diff)
{
    QPointer<ShipRoom> self(this);
    const QString prompt =
        QStringLiteral("Write a git commit message for the changes below. Answer with the message only: a title line "
                       "of at most 72 characters, then, if it helps, a blank line and a short body. Do not edit, run "
                       "or write anything.\n\n")
        + diff.left(kDraftDiffLength);
    // The draft runs in a session of its own; that session must not become the project's newest,
    // or the chat's next prompt would carry on from it.
    const QDir sessions(orva::claude::ClaudeSpawner::sessionFolderFor(_context.projectPath));
    const QStringList sessionsBefore = sessions.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
    struct Outcome
    {
        QString answer;
        QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    orva::claude::RunCallbacks callbacks;
    callbacks.onOutput = [outcome](const QString &text) { outcome->answer = text; };
    callbacks.onError = [outcome](const QString &text) { outcome->error = text; };
    // No permission handler: in plan mode every tool that would change something is refused.
    co_await _context.claude->execute(std::move(callbacks), _context.projectPath, prompt,
                                      orva::claude::RunSession::fresh(), false, QStringLiteral("plan"));
    const QStringList sessionsAfter = sessions.entryList({QStringLiteral("*.jsonl")}, QDir::Files);
    for (const QString &name : sessionsAfter) {
        if (!sessionsBefore.contains(name))
            QFile::remove(sessions.filePath(name));
    }
    if (!self)
        co_return Error{ErrorKind::cancelled, QStringLiteral("the bot stopped")};
    _pipeline.startNext();
    const QString message = cleanCommitMessage(outcome->answer);
    if (message.isEmpty()) {
        const QString why = outcome->error.isEmpty() ? QStringLiteral("Claude wrote nothing") : outcome->error;
        co_return Error{ErrorKind::invalidResponse, why};
    }
    co_return message;
}

QCoro::Task<> ShipRoom::_commit(Place place, QString message)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    if (!tree.isRepository()) {
        (void)co_await _send(place, kNotRepositoryText);
        co_return;
    }
    if (!co_await _hasIdentity(tree)) {
        if (self)
            (void)co_await _send(place, kNoIdentityText);
        co_return;
    }
    const Result<ToolOutput> added = co_await tree.git(
        toolArguments(QStringLiteral("add"), QStringLiteral("-A"), QStringLiteral("--"), QStringLiteral(".")));
    if (!self)
        co_return;
    if (!added.ok() || !added->ok()) {
        (void)co_await _send(place, QStringLiteral("Commit not made: %1").arg(failureOf(added)));
        co_return;
    }
    const Result<ToolOutput> committed =
        co_await tree.git(toolArguments(QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-F"),
                                        QStringLiteral("-"), QStringLiteral("--"), QStringLiteral(".")),
                          message.toUtf8());
    if (!self)
        co_return;
    if (!committed.ok() || !committed->ok()) {
        (void)co_await _send(place, QStringLiteral("Commit not made: %1").arg(failureOf(committed)));
        co_return;
    }
    const Result<ToolOutput> head =
        co_await tree.git(toolArguments(QStringLiteral("rev-parse"), QStringLiteral("HEAD")));
    const Result<ToolOutput> branch =
        co_await tree.git(toolArguments(QStringLiteral("branch"), QStringLiteral("--show-current")));
    if (!self)
        co_return;
    const QString title = message.section(QLatin1Char('\n'), 0, 0);
    const QString where = branch.ok() && !branch->out.trimmed().isEmpty()
        ? QStringLiteral(" on %1").arg(QString::fromUtf8(branch->out.trimmed()))
        : QString();
    _context.activity(QStringLiteral("Committed from the chat: %1").arg(truncateText(title, 60)));
    const QList<QPair<QString, QString>> buttons{{QStringLiteral("⬆️ Push"), QStringLiteral("push")}};
    const QString commit = head.ok() ? shortCommit(head->out) : QString();
    const QString done = QStringLiteral("✅ Committed %1%2: %3").arg(commit, where, title);
    co_await _sendCard(place, done, buttons, Card());
}

// ---- push and pull request ----------------------------------------------------------------

QCoro::Task<Result<ShipRoom::PushTarget>> ShipRoom::_pushTarget(const WorkTree &tree)
{
    PushTarget target;
    const Result<ToolOutput> branch =
        co_await tree.git(toolArguments(QStringLiteral("branch"), QStringLiteral("--show-current")));
    if (!branch.ok())
        co_return branch.error();
    target.branch = QString::fromUtf8(branch->out.trimmed());
    if (!branch->ok() || target.branch.isEmpty())
        co_return Error{ErrorKind::file, QStringLiteral("Not on a branch: check one out at the computer first.")};
    const Result<ToolOutput> upstream =
        co_await tree.git(toolArguments(QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"),
                                        QStringLiteral("--symbolic-full-name"), QStringLiteral("@{upstream}")));
    if (!upstream.ok())
        co_return upstream.error();
    QString range;
    if (upstream->ok() && !upstream->out.trimmed().isEmpty()) {
        const Result<ToolOutput> remote = co_await tree.git(toolArguments(
            QStringLiteral("config"), QStringLiteral("--get"), QStringLiteral("branch.%1.remote").arg(target.branch)));
        const Result<ToolOutput> merge = co_await tree.git(toolArguments(
            QStringLiteral("config"), QStringLiteral("--get"), QStringLiteral("branch.%1.merge").arg(target.branch)));
        if (!remote.ok() || !merge.ok()) {
            const Error failed = remote.ok() ? merge.error() : remote.error();
            co_return failed;
        }
        target.remote = QString::fromUtf8(remote->out.trimmed());
        target.remoteBranch = QString::fromUtf8(merge->out.trimmed());
        if (target.remoteBranch.startsWith(QLatin1String("refs/heads/")))
            target.remoteBranch = target.remoteBranch.mid(11);
        range = QStringLiteral("@{upstream}..HEAD");
    } else {
        const Result<ToolOutput> remotes = co_await tree.git(toolArguments(QStringLiteral("remote")));
        if (!remotes.ok())
            co_return remotes.error();
        const QStringList names = QString::fromUtf8(remotes->out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (names.isEmpty())
            co_return Error{ErrorKind::file, QStringLiteral("The repository has no remote to push to.")};
        target.remote = names.contains(QStringLiteral("origin")) ? QStringLiteral("origin") : names.first();
        target.remoteBranch = target.branch;
        target.firstPush = true;
    }
    QStringList count = toolArguments(QStringLiteral("rev-list"), QStringLiteral("--count"));
    if (range.isEmpty())
        count << QStringLiteral("HEAD") << QStringLiteral("--not") << QStringLiteral("--remotes=%1").arg(target.remote);
    else
        count << range;
    const Result<ToolOutput> counted = co_await tree.git(count);
    if (!counted.ok())
        co_return counted.error();
    target.commits = counted->ok() ? counted->out.trimmed().toInt() : 0;
    co_return target;
}

QCoro::Task<> ShipRoom::_askPush(Place place)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    if (!tree.isRepository()) {
        (void)co_await _send(place, kNotRepositoryText);
        co_return;
    }
    const Result<PushTarget> target = co_await _pushTarget(tree);
    if (!self)
        co_return;
    if (!target.ok()) {
        (void)co_await _send(place, QStringLiteral("Push not possible: %1").arg(target.error().message));
        co_return;
    }
    const QString name = target->remote + QLatin1Char('/') + target->remoteBranch;
    if (target->commits == 0 && !target->firstPush) {
        (void)co_await _send(place, QStringLiteral("Nothing to push: %1 has every commit.").arg(name));
        co_return;
    }
    const QList<QPair<QString, QString>> buttons{{QStringLiteral("⬆️ Push"), QStringLiteral("pushgo")},
                                                 {QStringLiteral("❌ Cancel"), QStringLiteral("nopush")}};
    co_await _sendCard(place, pushQuestionText(target->commits, name), buttons, Card());
}

QCoro::Task<> ShipRoom::_push(Place place)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    const Result<PushTarget> target = co_await _pushTarget(tree);
    if (!self)
        co_return;
    if (!target.ok()) {
        (void)co_await _send(place, QStringLiteral("Push not possible: %1").arg(target.error().message));
        co_return;
    }
    // Never forced: a remote that moved on refuses the push, and the chat is told so.
    QStringList arguments{QStringLiteral("push"), QStringLiteral("--porcelain")};
    if (target->firstPush)
        arguments << QStringLiteral("--set-upstream");
    arguments << target->remote
              << QStringLiteral("refs/heads/%1:refs/heads/%2").arg(target->branch, target->remoteBranch);
    _context.activity(QStringLiteral("Pushing %1 to %2").arg(target->branch, target->remote));
    const Result<ToolOutput> pushed = co_await tree.git(arguments, {}, _timing.remoteTimeLimit);
    if (!self)
        co_return;
    const QString name = target->remote + QLatin1Char('/') + target->remoteBranch;
    if (!pushed.ok()) {
        (void)co_await _send(place, QStringLiteral("Push failed: %1").arg(pushed.error().message));
        co_return;
    }
    if (!pushed->ok()) {
        const QString said = withoutCredentials(QString::fromUtf8(pushed->err + pushed->out).trimmed());
        const bool refused =
            said.contains(QLatin1String("[rejected]")) || said.contains(QLatin1String("[remote rejected]"));
        const QString verdict = refused ? QStringLiteral("⛔ Push refused by") : QStringLiteral("Push failed to");
        const QString text = QStringLiteral("%1 %2:\n%3").arg(verdict, name, said);
        (void)co_await _send(place, text);
        co_return;
    }
    const QList<QPair<QString, QString>> buttons{{QStringLiteral("🔀 Open pull request"), QStringLiteral("pr")}};
    const QString commits = target->commits == 1 ? QStringLiteral("commit") : QStringLiteral("commits");
    const QString pushedText = QStringLiteral("⬆️ Pushed %1 %2 to %3.").arg(target->commits).arg(commits, name);
    co_await _sendCard(place, pushedText, buttons, Card());
}

QCoro::Task<> ShipRoom::_openPullRequest(Place place)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    const Result<ToolOutput> branch =
        co_await tree.git(toolArguments(QStringLiteral("branch"), QStringLiteral("--show-current")));
    if (!self)
        co_return;
    const QString branchName = branch.ok() ? QString::fromUtf8(branch->out.trimmed()) : QString();
    bool signedIn = false;
    if (!findTool(QStringLiteral("gh")).isEmpty()) {
        ToolCall check{QStringLiteral("gh"),
                       {QStringLiteral("auth"), QStringLiteral("status")},
                       _context.projectPath,
                       {},
                       _timing.gitTimeLimit};
        const Result<ToolOutput> status = co_await runTool(std::move(check), _context.clock);
        if (!self)
            co_return;
        signedIn = status.ok() && status->ok();
    }
    if (!signedIn) {
        QString text = kNoPullRequestText;
        const Result<ToolOutput> remote = co_await tree.git(
            toolArguments(QStringLiteral("remote"), QStringLiteral("get-url"), QStringLiteral("origin")));
        if (!self)
            co_return;
        if (remote.ok() && remote->ok() && !branchName.isEmpty()) {
            if (const std::optional<QString> link = compareLink(QString::fromUtf8(remote->out.trimmed()), branchName))
                text += QStringLiteral("\n\nOr open it in the browser: %1").arg(*link);
        }
        (void)co_await _send(place, text);
        co_return;
    }
    const Result<ToolOutput> title =
        co_await tree.git(toolArguments(QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")));
    const Result<ToolOutput> body =
        co_await tree.git(toolArguments(QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%b")));
    if (!self)
        co_return;
    QStringList arguments{QStringLiteral("pr"),      QStringLiteral("create"),
                          QStringLiteral("--title"), title.ok() ? QString::fromUtf8(title->out.trimmed()) : branchName,
                          QStringLiteral("--body"),  body.ok() ? QString::fromUtf8(body->out.trimmed()) : QString()};
    if (!branchName.isEmpty())
        arguments << QStringLiteral("--head") << branchName;
    _context.activity(QStringLiteral("Opening a pull request for %1").arg(branchName));
    ToolCall create{QStringLiteral("gh"), arguments, _context.projectPath, {}, _timing.remoteTimeLimit};
    const Result<ToolOutput> created = co_await runTool(std::move(create), _context.clock);
    if (!self)
        co_return;
    if (!created.ok() || !created->ok()) {
        (void)co_await _send(place, QStringLiteral("Pull request not opened: %1").arg(failureOf(created)));
        co_return;
    }
    const QStringList lines = QString::fromUtf8(created->out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString link = lines.isEmpty() ? QString() : lines.last().trimmed();
    (void)co_await _send(place, QStringLiteral("🔀 Pull request opened: %1").arg(link));
}

// ---- put aside ----------------------------------------------------------------------------

QCoro::Task<> ShipRoom::_putAside(Place place)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    if (!tree.isRepository()) {
        (void)co_await _send(place, kNotRepositoryText);
        co_return;
    }
    const QString name = QStringLiteral("Put aside from the chat at %1")
                             .arg(_context.clock->localDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    const Result<ToolOutput> stashed = co_await tree.git(
        toolArguments(QStringLiteral("stash"), QStringLiteral("push"), QStringLiteral("--include-untracked"),
                      QStringLiteral("-m"), name, QStringLiteral("--"), QStringLiteral(".")));
    if (!self)
        co_return;
    if (!stashed.ok() || !stashed->ok()) {
        (void)co_await _send(place, QStringLiteral("Not put aside: %1").arg(failureOf(stashed)));
        co_return;
    }
    if (stashed->out.contains("No local changes to save")) {
        (void)co_await _send(place, kCleanTreeText);
        co_return;
    }
    _context.activity(name);
    (void)co_await _send(place, QStringLiteral("📦 %1. /stash brings it back.").arg(name));
}

QCoro::Task<> ShipRoom::_listStash(Place place)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    if (!tree.isRepository()) {
        (void)co_await _send(place, kNotRepositoryText);
        co_return;
    }
    const Result<ToolOutput> listed = co_await tree.git(stashListArguments());
    if (!self)
        co_return;
    if (!listed.ok() || !listed->ok()) {
        (void)co_await _send(place, QStringLiteral("git failed: %1").arg(failureOf(listed)));
        co_return;
    }
    const QList<StashEntry> entries = parseStashList(listed->out);
    if (entries.isEmpty()) {
        (void)co_await _send(place, QStringLiteral("Nothing is put aside."));
        co_return;
    }
    constexpr qsizetype kShownStashes = 10;
    QStringList lines{QStringLiteral("📦 Put aside (%1):").arg(entries.size())};
    QList<QPair<QString, QString>> buttons;
    Card card;
    for (qsizetype i = 0; i < entries.size() && i < kShownStashes; ++i) {
        lines << QStringLiteral("%1. %2").arg(i + 1).arg(truncateText(entries.at(i).message, 80));
        buttons.append({QStringLiteral("↩️ %1").arg(i + 1), QStringLiteral("apply:%1").arg(i)});
        card.stashCommits << entries.at(i).commit;
    }
    lines << QStringLiteral("A button brings one back; it also stays in this list.");
    co_await _sendCard(place, lines.join(QLatin1Char('\n')), buttons, std::move(card));
}

QCoro::Task<> ShipRoom::_bringBack(Place place, QString commit)
{
    QPointer<ShipRoom> self(this);
    const WorkTree tree = _tree();
    // Found by its commit: entries put aside since the list was shown moved the numbers on.
    const Result<ToolOutput> listed = co_await tree.git(stashListArguments());
    if (!self)
        co_return;
    std::optional<StashEntry> entry;
    if (listed.ok() && listed->ok()) {
        for (const StashEntry &candidate : parseStashList(listed->out)) {
            if (candidate.commit == commit)
                entry = candidate;
        }
    }
    if (!entry) {
        (void)co_await _send(place, QStringLiteral("That entry is no longer put aside."));
        co_return;
    }
    const Result<ToolOutput> applied =
        co_await tree.git(toolArguments(QStringLiteral("stash"), QStringLiteral("apply"), entry->ref));
    if (!self)
        co_return;
    if (!applied.ok() || !applied->ok()) {
        (void)co_await _send(place, QStringLiteral("Not brought back: %1").arg(failureOf(applied)));
        co_return;
    }
    _context.activity(QStringLiteral("Brought back: %1").arg(entry->message));
    (void)co_await _send(place, QStringLiteral("↩️ Brought back: %1").arg(entry->message));
}

// ---- a file of the project ----------------------------------------------------------------

QCoro::Task<> ShipRoom::_sendFile(Place place, QString path)
{
    QPointer<ShipRoom> self(this);
    if (path.isEmpty()) {
        (void)co_await _send(place, QStringLiteral("Usage: /file <path in the project>"));
        co_return;
    }
    const QString real = resolvedPath(path, _context.projectPath);
    const QFileInfo info(real);
    QString refusal;
    if (!isInsideFolder(real, _context.projectPath))
        refusal = QStringLiteral("Not sent: %1 is outside the project.").arg(path);
    else if (!info.exists())
        refusal = QStringLiteral("Not sent: %1 does not exist.").arg(path);
    else if (!info.isFile())
        refusal = QStringLiteral("Not sent: %1 is not a regular file.").arg(path);
    else if (info.size() > kMaxUpload)
        refusal = QStringLiteral("Not sent: %1 is larger than Telegram's 50 MB limit for bots.").arg(path);
    QByteArray content;
    if (refusal.isEmpty()) {
        QFile file(real);
        if (!file.open(QIODevice::ReadOnly))
            refusal = QStringLiteral("Not sent: %1 cannot be read.").arg(path);
        else
            content = file.read(kMaxUpload + 1);
        if (content.size() > kMaxUpload)
            refusal = QStringLiteral("Not sent: %1 is larger than Telegram's 50 MB limit for bots.").arg(path);
    }
    if (!refusal.isEmpty()) {
        (void)co_await _send(place, refusal);
        co_return;
    }
    QPointer<BotApiClient> client = co_await _connection.clientForSending();
    if (!self || !client)
        co_return;
    SendDocumentOptions options;
    options.messageThreadId = place.threadId;
    const Result<Message> sent = co_await client->sendDocument(place.chatId, info.fileName(), content, options);
    if (self && !sent.ok()) {
        _delivery.reportSendFailure(sent.error());
        (void)co_await _send(place, QStringLiteral("Not sent: %1").arg(sent.error().message));
    }
}

}  // namespace orva::bot::ship
