#include "bot/pending_approvals.h"

#include <QRandomGenerator>

#include <algorithm>

namespace orva::bot {

PendingApprovals::PendingApprovals(std::shared_ptr<orva::core::Clock> clock, std::chrono::milliseconds timeLimit,
                                   std::function<QString()> newKey)
    : _clock(orva::core::Clock::orSystem(std::move(clock)))
    , _timeLimit(timeLimit)
    , _newKey(newKey ? std::move(newKey) : &PendingApprovals::randomKey)
{
}

PendingApprovals::~PendingApprovals() = default;

QString PendingApprovals::randomKey()
{
    static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString key;
    key.reserve(12);
    for (int i = 0; i < 12; ++i)
        key += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(36)]);
    return key;
}

QString PendingApprovals::add(Question question)
{
    QString key = _newKey();
    while (_questions.count(key) != 0)
        key = _newKey();
    question.key = key;
    Entry entry;
    entry.question = std::move(question);
    entry.order = _nextOrder++;
    entry.timer = _clock->start(_timeLimit, false, [this, key] { _expire(key); });
    _questions.emplace(key, std::move(entry));
    return key;
}

PendingApprovals::Question *PendingApprovals::find(const QString &key)
{
    const auto it = _questions.find(key);
    return it == _questions.end() ? nullptr : &it->second.question;
}

PendingApprovals::Question *PendingApprovals::findByReplyTarget(qint64 chatId, qint64 messageId)
{
    for (auto &[key, entry] : _questions) {
        if (entry.question.chatId == chatId && entry.question.replyTargets.contains(messageId))
            return &entry.question;
    }
    return nullptr;
}

PendingApprovals::Question *PendingApprovals::findByRequest(quint64 runId, const QString &requestId)
{
    for (auto &[key, entry] : _questions) {
        if (entry.question.runId == runId && entry.question.request.requestId == requestId)
            return &entry.question;
    }
    return nullptr;
}

std::optional<PendingApprovals::Question> PendingApprovals::take(const QString &key)
{
    const auto it = _questions.find(key);
    if (it == _questions.end())
        return std::nullopt;
    Question question = std::move(it->second.question);
    _questions.erase(it);
    return question;
}

QList<PendingApprovals::Question> PendingApprovals::takeRun(quint64 runId)
{
    _editsAllowed.remove(runId);
    return takeWhere([runId](const Question &question) { return question.runId == runId; });
}

QList<PendingApprovals::Question> PendingApprovals::takeAll()
{
    _editsAllowed.clear();
    return takeWhere([](const Question &) { return true; });
}

QList<PendingApprovals::Question> PendingApprovals::takeWhere(const std::function<bool(const Question &)> &matches)
{
    std::vector<Entry> taken;
    for (auto it = _questions.begin(); it != _questions.end();) {
        if (matches(it->second.question)) {
            taken.push_back(std::move(it->second));
            it = _questions.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(taken.begin(), taken.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });
    QList<Question> questions;
    for (Entry &entry : taken)
        questions.append(std::move(entry.question));
    return questions;
}

bool PendingApprovals::hasQuestions(quint64 runId) const
{
    return std::any_of(_questions.begin(), _questions.end(),
                       [runId](const auto &entry) { return entry.second.question.runId == runId; });
}

void PendingApprovals::_expire(const QString &key)
{
    // Dropping the entry drops its timer from inside the timer's own callback, which the clock
    // allows; `key` is a copy held by that callback and stays valid until it returns.
    std::optional<Question> question = take(key);
    if (question && _onTimeout)
        _onTimeout(std::move(*question));
}

}  // namespace orva::bot
