#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace orva::claude {

// The first line of text that is not blank, trimmed, cut to 100 UTF-16 units plus "…";
// "" when every line is blank.
QString firstLine(const QString &text);

// The progress label of a tool_use block: "📖 Reading main.cpp", "⚡ Running npm test", ...
QString toolActivity(const nlohmann::json &block);

// Walks an assistant event's content blocks: appends text blocks to answerText and yields the
// progress line of the last block that produced one (thinking, text or tool_use).
std::optional<QString> progressFromEvent(const nlohmann::json &event, QString &answerText);

// The top-level "type" of one stream line, read without parsing the rest when it comes first
// (the CLI writes it first; tool results of many megabytes then cost nothing).
enum class StreamEventKind { Assistant, Result, Other };
StreamEventKind streamEventKind(QByteArrayView line);
// Whether the line's top-level "type" is the given one, read the same way: tool results of many
// megabytes come through the same reader, so lines are only skimmed.
bool lineHasType(QByteArrayView line, std::string_view type);
bool isSystemLine(QByteArrayView line);

// What one run cost, as its result lines report it. `usage` covers one turn, so a run of several
// turns (a background subagent's follow-up) adds them up; `total_cost_usd` counts from the start
// of the process, so the last one is the run's cost.
struct RunUsage
{
    qint64 inputTokens = 0;
    qint64 cacheCreationTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 outputTokens = 0;
    double costUsd = 0;
    // The models modelUsage names, in name order.
    QStringList models;
    // The session's cost so far, summed over modelUsage, which the CLI carries over from the
    // session's earlier runs on -c and -r; none when modelUsage has no costs.
    std::optional<double> sessionCostUsd;
    QString sessionId;

    // Every token the model read: the prompt's own and those written to or read from the cache.
    qint64 allInputTokens() const { return inputTokens + cacheCreationTokens + cacheReadTokens; }
};

// The figures of one result line; none when it carries neither usage nor cost.
std::optional<RunUsage> usageOfResult(const nlohmann::json &event);

// What one run's standard output adds up to: the joined text of assistant text blocks, the
// latest string `result`, and a progress line per assistant event that yields one. A background
// subagent's lines (they carry parent_tool_use_id) and its task_* system lines are progress
// only ("🤖 <description>: <tool>"); its words are not the answer.
class StreamCollector final
{
public:
    explicit StreamCollector(std::function<void(const QString &)> onProgress = {});
    // Told about every assistant or result line that is skipped because its JSON is nested
    // deeper than kMaxJsonDepth (working on it would recurse that deep).
    void setOnSkipped(std::function<void(const QString &)> onSkipped) { _onSkipped = std::move(onSkipped); }

    // One line of standard output, without its line end. Blank lines, lines that are not JSON
    // objects and events other than assistant/result are ignored; bytes that are not valid UTF-8
    // are replaced, never ending the run.
    void handleLine(QByteArrayView line);

    const QString &answerText() const { return _answerText; }
    const std::optional<QString> &resultText() const { return _resultText; }
    // The figures of the result lines so far; none before the first that has any.
    const std::optional<RunUsage> &usage() const { return _usage; }
    // The result text when one arrived, else the joined text.
    QString answer() const { return _resultText ? *_resultText : _answerText; }
    // From now on a later result adds its text to the earlier ones instead of replacing them: the
    // user sent another prompt into the run, and each turn's answer counts.
    void keepEarlierResults() { _keepEarlierResults = true; }
    // The session the CLI named in its init or result lines; empty before the first.
    const QString &sessionId() const { return _sessionId; }
    // The latest result line said is_error.
    bool resultIsError() const { return _resultIsError; }

private:
    std::function<void(const QString &)> _onProgress;
    std::function<void(const QString &)> _onSkipped;
    QString _answerText;
    std::optional<QString> _resultText;
    std::optional<RunUsage> _usage;
    QString _sessionId;
    bool _resultIsError = false;
    bool _keepEarlierResults = false;
    // Background tasks' descriptions by the tool_use id that started them.
    std::map<QString, QString> _taskDescriptions;

    void _handleSystem(const nlohmann::json &event);
    void _handleSubagent(const nlohmann::json &event, const QString &parentId);
};

}  // namespace orva::claude
