#pragma once

#include "claude/permission_prompts.h"
#include "core/clock.h"
#include "telegram/types.h"

#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace orva::bot {

// The permission questions of a bot that wait for a button press, each under a short random key
// that its buttons carry. A question leaves the registry exactly once: answered (take), ended
// with its run (takeRun), or timed out (the onTimeout callback). A press whose key is no longer
// here belongs to a question that has already ended.
//
// Keys are random rather than counted so that a button left in the chat from an earlier start of
// the bot can never answer a new question that happens to get the same number.
class PendingApprovals final
{
public:
    static constexpr std::chrono::milliseconds kAnswerTimeLimit{10 * 60'000};

    // One of the questions of an AskUserQuestion request, each in a message of its own.
    struct AskItem
    {
        QString question;  // the text the answer is keyed by
        QString header;
        QList<std::pair<QString, QString>> options;  // label, description
        bool multiSelect = false;
        QSet<int> chosen;  // multiSelect: the options toggled on
        std::optional<QString> answer;  // once answered
        std::optional<qint64> messageId;
        QString text;  // the message as sent
    };

    enum class Kind {
        permission,  // a tool that needs permission
        ask,  // Claude's questions to the user (AskUserQuestion)
        plan,  // a plan to approve (ExitPlanMode)
    };

    struct Question
    {
        QString key;
        Kind kind = Kind::permission;
        quint64 runId = 0;
        orva::claude::PermissionRequest request;
        // Sends the answer to the CLI; empty once the run can no longer take one.
        std::function<void(const orva::claude::PermissionAnswer &)> answer;
        qint64 chatId = 0;
        std::optional<qint64> threadId;
        std::optional<qint64> messageId;  // the question's message, once sent
        QString text;  // the question as sent, for the edit that shows the decision
        QList<telegram::MessageEntity> entities;  // its formatting as sent (none: plain)
        QList<AskItem> items;  // Kind::ask
        // Kind::plan: "Keep planning" was pressed; a reply with the changes is awaited.
        bool awaitingChanges = false;
        // Kind::plan: some part of the plan did not reach the chat; it cannot be approved.
        bool planIncomplete = false;
        // Messages a reply to which answers the question in the user's own words.
        QList<qint64> replyTargets;
    };

    explicit PendingApprovals(std::shared_ptr<orva::core::Clock> clock = orva::core::Clock::system(),
                              std::chrono::milliseconds timeLimit = kAnswerTimeLimit,
                              std::function<QString()> newKey = {});
    ~PendingApprovals();
    PendingApprovals(const PendingApprovals &) = delete;
    PendingApprovals &operator=(const PendingApprovals &) = delete;

    // Called with a question whose time limit ran out; it has already left the registry.
    void setOnTimeout(std::function<void(Question)> onTimeout) { _onTimeout = std::move(onTimeout); }

    // Registers the question under a new key (returned) and starts its time limit.
    QString add(Question question);
    // The waiting question under the key, to fill in what is known later (its message id).
    Question *find(const QString &key);
    // The waiting question a reply to the message answers, if any.
    Question *findByReplyTarget(qint64 chatId, qint64 messageId);
    // The waiting question of the run that answers the CLI's request with this id.
    Question *findByRequest(quint64 runId, const QString &requestId);
    // Removes the question; none when the key is unknown (answered, timed out or its run ended).
    std::optional<Question> take(const QString &key);
    // Removes and returns every question of the run, oldest first, and forgets the run's
    // allowance for edits.
    QList<Question> takeRun(quint64 runId);
    // Every waiting question of every run, oldest first; allowances are forgotten too.
    QList<Question> takeAll();
    // The waiting questions that match, oldest first.
    QList<Question> takeWhere(const std::function<bool(const Question &)> &matches);
    bool hasQuestions(quint64 runId) const;

    // "Allow edits for this run": later file edits of the run are allowed without asking.
    void allowEdits(quint64 runId) { _editsAllowed.insert(runId); }
    bool editsAllowed(quint64 runId) const { return _editsAllowed.contains(runId); }

    qsizetype size() const { return qsizetype(_questions.size()); }
    std::chrono::milliseconds timeLimit() const { return _timeLimit; }

    // Twelve random characters from [0-9a-z].
    static QString randomKey();

private:
    struct Entry
    {
        Question question;
        std::unique_ptr<orva::core::Clock::Timer> timer;
        quint64 order = 0;
    };

    void _expire(const QString &key);

    std::shared_ptr<orva::core::Clock> _clock;
    std::chrono::milliseconds _timeLimit;
    std::function<QString()> _newKey;
    std::function<void(Question)> _onTimeout;
    std::map<QString, Entry> _questions;
    QSet<quint64> _editsAllowed;
    quint64 _nextOrder = 0;
};

}  // namespace orva::bot
