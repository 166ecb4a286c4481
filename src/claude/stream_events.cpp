#include "claude/stream_events.h"

#include "claude/skimming_json_reader.h"
#include "core/utf16_cut.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>

namespace orva::claude {

using json = nlohmann::json;
using orva::core::cutWithEllipsis;

namespace {

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A member "converted to text": strings as they are, absent or null as "", anything else as
// its compact JSON form.
QString textOf(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return fromStd(it->get_ref<const std::string &>());
    return fromStd(it->dump(-1, ' ', false, json::error_handler_t::replace));
}

QString toolDetail(const json &block)
{
    const auto input = block.find("input");
    if (input == block.end() || !input->is_object())
        return {};
    for (const char *key : {"file_path", "path", "pattern", "command"}) {
        const auto it = input->find(key);
        if (it == input->end() || it->is_null())
            continue;
        QString value = textOf(*input, key);
        const qsizetype slash = value.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            value = value.mid(slash + 1);
        return QLatin1Char(' ') + cutWithEllipsis(value, 40);
    }
    return {};
}

}  // namespace

QString firstLine(const QString &text)
{
    for (const QStringView piece : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            return cutWithEllipsis(trimmed.toString(), 100);
    }
    return {};
}

QString toolActivity(const json &block)
{
    const QString name = block.contains("name") ? textOf(block, "name") : QStringLiteral("tool");
    if (name == u"Read")
        return QStringLiteral("📖 Reading") + toolDetail(block);
    if (name == u"Edit" || name == u"Write" || name == u"NotebookEdit")
        return QStringLiteral("✏️ Editing") + toolDetail(block);
    if (name == u"Bash")
        return QStringLiteral("⚡ Running") + toolDetail(block);
    if (name == u"Grep" || name == u"Glob")
        return QStringLiteral("🔍 Searching") + toolDetail(block);
    if (name == u"Task")
        return QStringLiteral("🤖 Delegating to agent");
    if (name == u"WebFetch" || name == u"WebSearch")
        return QStringLiteral("🌐 Searching the web");
    return QStringLiteral("🔧 ") + name;
}

std::optional<QString> progressFromEvent(const json &event, QString &answerText)
{
    const auto message = event.find("message");
    if (message == event.end() || !message->is_object())
        return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_array())
        return std::nullopt;

    std::optional<QString> latest;
    for (const json &block : *content) {
        if (!block.is_object())
            continue;
        const auto type = block.find("type");
        if (type == block.end() || !type->is_string())
            continue;
        const auto &kind = type->get_ref<const std::string &>();
        if (kind == "thinking") {
            const QString thinking = textOf(block, "thinking");
            if (thinking.trimmed().isEmpty())
                continue;
            latest = firstLine(thinking);
        } else if (kind == "text") {
            const QString text = textOf(block, "text");
            if (text.trimmed().isEmpty())
                continue;
            answerText += text;
            latest = firstLine(text);
        } else if (kind == "tool_use") {
            latest = toolActivity(block);
        }
    }
    return latest;
}

StreamEventKind streamEventKind(QByteArrayView line)
{
    SkimmingJsonReader cursor(std::string_view(line.data(), size_t(line.size())));
    if (!cursor.beginObject())
        return StreamEventKind::Other;
    std::string_view key;
    while (cursor.nextMember(key)) {
        if (!jsonStringEquals(key, "type")) {
            if (!cursor.skipValue())
                return StreamEventKind::Other;
            continue;
        }
        // Whether the line as a whole parses is left to the full parse of the two kinds that
        // are acted on; any other kind is ignored either way.
        std::string_view value;
        if (cursor.peek() != '"' || !cursor.string(value))
            return StreamEventKind::Other;
        if (jsonStringEquals(value, "assistant"))
            return StreamEventKind::Assistant;
        if (jsonStringEquals(value, "result"))
            return StreamEventKind::Result;
        return StreamEventKind::Other;
    }
    return StreamEventKind::Other;
}

std::optional<RunUsage> usageOfResult(const json &event)
{
    const auto usage = event.find("usage");
    const auto cost = event.find("total_cost_usd");
    const bool hasUsage = usage != event.end() && usage->is_object();
    const bool hasCost = cost != event.end() && cost->is_number();
    if (!hasUsage && !hasCost)
        return std::nullopt;
    RunUsage figures;
    if (hasUsage) {
        const auto count = [&](const char *key) -> qint64 {
            const auto it = usage->find(key);
            if (it == usage->end() || !it->is_number())
                return 0;
            // Negative or fractional counts are no counts.
            const double value = it->get<double>();
            return value > 0 && value < 1e15 ? qint64(value) : 0;
        };
        figures.inputTokens = count("input_tokens");
        figures.cacheCreationTokens = count("cache_creation_input_tokens");
        figures.cacheReadTokens = count("cache_read_input_tokens");
        figures.outputTokens = count("output_tokens");
    }
    if (hasCost) {
        const double value = cost->get<double>();
        figures.costUsd = value > 0 && value < 1e9 ? value : 0;
    }
    const auto models = event.find("modelUsage");
    if (models != event.end() && models->is_object()) {
        for (auto it = models->begin(); it != models->end(); ++it) {
            figures.models.append(fromStd(it.key()));
            const auto cost = it->is_object() ? it->find("costUSD") : it->end();
            if (it->is_object() && cost != it->end() && cost->is_number()) {
                const double value = cost->get<double>();
                figures.sessionCostUsd = figures.sessionCostUsd.value_or(0) + (value > 0 && value < 1e9 ? value : 0);
            }
        }
    }
    const auto session = event.find("session_id");
    if (session != event.end() && session->is_string())
        figures.sessionId = fromStd(session->get_ref<const std::string &>());
    return figures;
}

bool lineHasType(QByteArrayView line, std::string_view type)
{
    SkimmingJsonReader cursor(std::string_view(line.data(), size_t(line.size())));
    if (!cursor.beginObject())
        return false;
    std::string_view key;
    while (cursor.nextMember(key)) {
        if (!jsonStringEquals(key, "type")) {
            if (!cursor.skipValue())
                return false;
            continue;
        }
        std::string_view value;
        return cursor.peek() == '"' && cursor.string(value) && jsonStringEquals(value, type);
    }
    return false;
}

bool isSystemLine(QByteArrayView line)
{
    return lineHasType(line, "system");
}

StreamCollector::StreamCollector(std::function<void(const QString &)> onProgress) : _onProgress(std::move(onProgress))
{
}

void StreamCollector::handleLine(QByteArrayView line)
{
    const StreamEventKind kind = streamEventKind(line);
    const bool system = kind == StreamEventKind::Other && isSystemLine(line);
    if (kind == StreamEventKind::Other && !system)
        return;
    if (!jsonNestingWithin(std::string_view(line.data(), size_t(line.size())))) {
        if (_onSkipped)
            _onSkipped(QStringLiteral("Skipped an output line of %1 bytes: nested too deeply").arg(line.size()));
        return;
    }

    QByteArray repaired;
    if (!line.isValidUtf8()) {
        repaired = QString::fromUtf8(line).toUtf8();
        line = repaired;
    }
    const json event = json::parse(line.begin(), line.end(), nullptr, false);
    if (event.is_discarded() || !event.is_object())
        return;

    if (system) {
        _handleSystem(event);
        return;
    }
    if (kind == StreamEventKind::Assistant) {
        const QString parentId = textOf(event, "parent_tool_use_id");
        if (!parentId.isEmpty()) {
            _handleSubagent(event, parentId);
            return;
        }
    }
    if (kind == StreamEventKind::Result) {
        if (const QString session = textOf(event, "session_id"); !session.isEmpty())
            _sessionId = session;
        const auto isError = event.find("is_error");
        _resultIsError = isError != event.end() && isError->is_boolean() && isError->get<bool>();
        const auto result = event.find("result");
        if (result != event.end() && result->is_string()) {
            QString text = fromStd(result->get_ref<const std::string &>());
            if (_keepEarlierResults && _resultText && !_resultText->trimmed().isEmpty())
                text = *_resultText + QStringLiteral("\n\n") + text;
            _resultText = std::move(text);
        }
        if (std::optional<RunUsage> figures = usageOfResult(event)) {
            if (_usage) {
                figures->inputTokens += _usage->inputTokens;
                figures->cacheCreationTokens += _usage->cacheCreationTokens;
                figures->cacheReadTokens += _usage->cacheReadTokens;
                figures->outputTokens += _usage->outputTokens;
                // The cost counts from the start of the process: it never goes down.
                figures->costUsd = std::max(figures->costUsd, _usage->costUsd);
                if (figures->models.isEmpty())
                    figures->models = _usage->models;
                if (!figures->sessionCostUsd)
                    figures->sessionCostUsd = _usage->sessionCostUsd;
                if (figures->sessionId.isEmpty())
                    figures->sessionId = _usage->sessionId;
            }
            _usage = std::move(figures);
        }
        return;
    }
    if (const auto progress = progressFromEvent(event, _answerText); progress && _onProgress)
        _onProgress(*progress);
}

}  // namespace orva::claude

namespace orva::claude {

void StreamCollector::_handleSystem(const json &event)
{
    const QString subtype = textOf(event, "subtype");
    if (subtype == u"init") {
        if (const QString session = textOf(event, "session_id"); !session.isEmpty())
            _sessionId = session;
        return;
    }
    if (subtype != u"task_started" && subtype != u"task_notification")
        return;
    const QString toolUseId = textOf(event, "tool_use_id");
    if (subtype == u"task_started") {
        // A Bash call that runs long is a task of its own turn, not a background agent.
        if (textOf(event, "task_type") == u"local_bash")
            return;
        const QString description = firstLine(textOf(event, "description"));
        _taskDescriptions[toolUseId] = description;
        if (_onProgress)
            _onProgress(QStringLiteral("🤖 ") + description);
        return;
    }
    const auto known = _taskDescriptions.find(toolUseId);
    if (known == _taskDescriptions.end())
        return;
    const QString status = textOf(event, "status");
    if (_onProgress)
        _onProgress(
            QStringLiteral("🤖 %1: %2").arg(known->second, status.isEmpty() ? QStringLiteral("ended") : status));
    _taskDescriptions.erase(known);
}

void StreamCollector::_handleSubagent(const json &event, const QString &parentId)
{
    QString description;
    if (const auto known = _taskDescriptions.find(parentId); known != _taskDescriptions.end())
        description = known->second;
    if (description.isEmpty())
        description = firstLine(textOf(event, "task_description"));
    if (description.isEmpty())
        description = QStringLiteral("Agent");
    // The subagent's own words go to the model that started it, not to the chat.
    QString ignored;
    const std::optional<QString> progress = progressFromEvent(event, ignored);
    if (progress && _onProgress)
        _onProgress(QStringLiteral("🤖 %1: %2").arg(description, *progress));
}

}  // namespace orva::claude
