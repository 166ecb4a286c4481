#include "core/settings.h"

#include <QUuid>

#include <limits>

namespace orva::core {

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toUtf8(const QString &text)
{
    return text.toStdString();
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// Reads json[key] into out when it is a string; absent and null leave out alone.
// The message names the key only: values may be credentials.
bool readString(const OrderedJson &json, const char *key, QString &out, QString *error)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return true;
    if (!it->is_string())
        return fail(error, QStringLiteral("\"%1\" must be a string (text in double quotes)").arg(QLatin1String(key)));
    out = fromUtf8(it->get_ref<const std::string &>());
    return true;
}

bool readBool(const OrderedJson &json, const char *key, bool &out, QString *error)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return true;
    if (!it->is_boolean())
        return fail(error, QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
    out = it->get<bool>();
    return true;
}

}  // namespace

QString newInstallId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// ---------------------------------------------------------------------------

ProjectConfig::ProjectConfig(QString name, QString path, QString telegramBotToken, QString telegramUserId)
    : _name(std::move(name))
    , _path(std::move(path))
    , _telegramBotToken(std::move(telegramBotToken))
    , _telegramUserId(std::move(telegramUserId))
{
}

ProjectConfig ProjectConfig::withTelegramBotToken(QString token) const
{
    ProjectConfig copy = *this;
    copy._telegramBotToken = std::move(token);
    return copy;
}

ProjectConfig ProjectConfig::withModel(QString model) const
{
    ProjectConfig copy = *this;
    copy._model = std::move(model);
    return copy;
}

ProjectConfig ProjectConfig::withDailyBudget(double usd) const
{
    ProjectConfig copy = *this;
    copy._dailyBudget = usd;
    return copy;
}

OrderedJson ProjectConfig::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json["name"] = toUtf8(_name);
    json["path"] = toUtf8(_path);
    json["telegramBotToken"] = toUtf8(_telegramBotToken);
    json["telegramUserId"] = toUtf8(_telegramUserId);
    if (!_model.isEmpty())
        json["model"] = toUtf8(_model);
    if (_dailyBudget > 0)
        json["dailyBudget"] = _dailyBudget;
    return json;
}

std::optional<ProjectConfig> ProjectConfig::fromJson(const OrderedJson &json, QString *error)
{
    if (!json.is_object()) {
        fail(error, QStringLiteral("a project must be an object"));
        return std::nullopt;
    }
    ProjectConfig project;
    if (!readString(json, "name", project._name, error) || !readString(json, "path", project._path, error)
        || !readString(json, "telegramBotToken", project._telegramBotToken, error)
        || !readString(json, "telegramUserId", project._telegramUserId, error)
        || !readString(json, "model", project._model, error)) {
        return std::nullopt;
    }
    if (const auto budget = json.find("dailyBudget"); budget != json.end() && !budget->is_null()) {
        if (!budget->is_number() || budget->get<double>() < 0) {
            fail(error, QStringLiteral("\"dailyBudget\" must be a number of dollars, 0 or more"));
            return std::nullopt;
        }
        project._dailyBudget = budget->get<double>();
    }
    return project;
}

// ---------------------------------------------------------------------------

OrderedJson VoiceTranscription::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json["baseUrl"] = toUtf8(baseUrl);
    json["model"] = toUtf8(model);
    json["apiKey"] = toUtf8(apiKey);
    json["language"] = toUtf8(language);
    return json;
}

std::optional<VoiceTranscription> VoiceTranscription::fromJson(const OrderedJson &json, QString *error)
{
    if (!json.is_object()) {
        fail(error, QStringLiteral("\"voiceTranscription\" must be an object"));
        return std::nullopt;
    }
    VoiceTranscription voice;
    if (!readString(json, "baseUrl", voice.baseUrl, error) || !readString(json, "model", voice.model, error)
        || !readString(json, "apiKey", voice.apiKey, error) || !readString(json, "language", voice.language, error)) {
        if (error)
            *error = QStringLiteral("voiceTranscription: %1").arg(*error);
        return std::nullopt;
    }
    return voice;
}

// ---------------------------------------------------------------------------

AppSettings::AppSettings() : AppSettings(AppSettingsFields{})
{
}

AppSettings::AppSettings(AppSettingsFields fields) : _f(std::move(fields))
{
    if (_f.installId.isEmpty())
        _f.installId = newInstallId();
    // A set: the first occurrence of an id keeps its place.
    QList<qint64> unique;
    for (qint64 id : std::as_const(_f.welcomedUsers)) {
        if (!unique.contains(id))
            unique.append(id);
    }
    _f.welcomedUsers = std::move(unique);
}

AppSettings AppSettings::copyWith(const AppSettingsChanges &changes) const
{
    AppSettingsFields fields = _f;
    if (changes.projects)
        fields.projects = *changes.projects;
    if (changes.activeProjectName)
        fields.activeProjectName = *changes.activeProjectName;
    if (changes.autoStart)
        fields.autoStart = *changes.autoStart;
    if (changes.skipPermissions)
        fields.skipPermissions = *changes.skipPermissions;
    if (changes.formattedAnswers)
        fields.formattedAnswers = *changes.formattedAnswers;
    if (changes.keepWarmMinutes)
        fields.keepWarmMinutes = *changes.keepWarmMinutes;
    if (changes.startClaudeWithBot)
        fields.startClaudeWithBot = *changes.startClaudeWithBot;
    if (changes.voiceTranscription)
        fields.voiceTranscription = *changes.voiceTranscription;
    return AppSettings(std::move(fields));
}

OrderedJson AppSettings::toJson() const
{
    OrderedJson projects = OrderedJson::array();
    for (const ProjectConfig &project : _f.projects)
        projects.push_back(project.toJson());
    OrderedJson welcomed = OrderedJson::array();
    for (qint64 id : _f.welcomedUsers)
        welcomed.push_back(id);

    OrderedJson json = OrderedJson::object();
    json["projects"] = std::move(projects);
    json["activeProjectName"] = _f.activeProjectName ? OrderedJson(toUtf8(*_f.activeProjectName)) : OrderedJson();
    json["autoStart"] = _f.autoStart;
    json["startMinimized"] = _f.startMinimized;
    json["skipPermissions"] = _f.skipPermissions;
    json["formattedAnswers"] = _f.formattedAnswers;
    json["welcomedUsers"] = std::move(welcomed);
    json["installId"] = toUtf8(_f.installId);
    // Files of installations that never set transcription up stay as they were.
    if (_f.voiceTranscription != VoiceTranscription{})
        json["voiceTranscription"] = _f.voiceTranscription.toJson();
    if (_f.keepWarmMinutes != kDefaultKeepWarmMinutes)
        json["keepWarmMinutes"] = _f.keepWarmMinutes;
    if (_f.startClaudeWithBot)
        json["startClaudeWithBot"] = true;
    return json;
}

std::optional<AppSettings> AppSettings::fromJson(const OrderedJson &json, QString *error)
{
    if (!json.is_object()) {
        fail(error, QStringLiteral("the top level must be an object"));
        return std::nullopt;
    }
    AppSettingsFields fields;

    if (const auto it = json.find("projects"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) {
            fail(error, QStringLiteral("\"projects\" must be an array of project objects"));
            return std::nullopt;
        }
        for (const OrderedJson &item : *it) {
            auto project = ProjectConfig::fromJson(item, error);
            if (!project) {
                // Which project: its place in the list, 1 for the first.
                if (error)
                    *error = QStringLiteral("project %1: %2").arg(fields.projects.size() + 1).arg(*error);
                return std::nullopt;
            }
            fields.projects.append(std::move(*project));
        }
    }

    if (const auto it = json.find("activeProjectName"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) {
            fail(error, QStringLiteral("\"activeProjectName\" must be a string (text in double quotes) or null"));
            return std::nullopt;
        }
        fields.activeProjectName = fromUtf8(it->get_ref<const std::string &>());
    }

    if (!readBool(json, "autoStart", fields.autoStart, error)
        || !readBool(json, "startMinimized", fields.startMinimized, error)
        || !readBool(json, "skipPermissions", fields.skipPermissions, error)
        || !readBool(json, "formattedAnswers", fields.formattedAnswers, error)
        || !readBool(json, "startClaudeWithBot", fields.startClaudeWithBot, error)) {
        return std::nullopt;
    }
    if (const auto it = json.find("keepWarmMinutes"); it != json.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<qint64>() < 0 || it->get<qint64>() > kMaxKeepWarmMinutes) {
            fail(error,
                 QStringLiteral("\"keepWarmMinutes\" must be a whole number of minutes from 0 to %1")
                     .arg(kMaxKeepWarmMinutes));
            return std::nullopt;
        }
        fields.keepWarmMinutes = int(it->get<qint64>());
    }

    if (const auto it = json.find("welcomedUsers"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) {
            fail(error, QStringLiteral("\"welcomedUsers\" must be an array of integers"));
            return std::nullopt;
        }
        for (const OrderedJson &item : *it) {
            const bool fits = item.is_number_integer()
                && (!item.is_number_unsigned()
                    || item.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()));
            if (!fits) {
                fail(error, QStringLiteral("\"welcomedUsers\" must be an array of integers"));
                return std::nullopt;
            }
            fields.welcomedUsers.append(item.get<qint64>());
        }
    }

    if (!readString(json, "installId", fields.installId, error))
        return std::nullopt;

    if (const auto it = json.find("voiceTranscription"); it != json.end() && !it->is_null()) {
        auto voice = VoiceTranscription::fromJson(*it, error);
        if (!voice)
            return std::nullopt;
        fields.voiceTranscription = std::move(*voice);
    }

    return AppSettings(std::move(fields));
}

std::optional<SharedBotToken> findSharedBotToken(const QList<ProjectConfig> &projects)
{
    for (qsizetype i = 0; i < projects.size(); ++i) {
        const QString &token = projects[i].telegramBotToken();
        if (token.isEmpty())
            continue;
        for (qsizetype j = i + 1; j < projects.size(); ++j) {
            if (projects[j].telegramBotToken() == token)
                return SharedBotToken{projects[i].name(), projects[j].name()};
        }
    }
    return std::nullopt;
}

QString sharedBotTokenText(const SharedBotToken &shared)
{
    return QStringLiteral("Projects \"%1\" and \"%2\" use the same bot token; each project needs a bot of its own.")
        .arg(shared.first, shared.second);
}

std::optional<AppSettings> settingsFromFileText(QByteArrayView text, QString *problem)
{
    // The record is three levels deep. Deeper values are not even built: copying one (which an
    // insertion into an object may do) walks it recursively, and a damaged file nested a few
    // hundred thousand levels deep would exhaust the stack.
    constexpr int kMaxDepth = 32;
    bool tooDeep = false;
    const OrderedJson::parser_callback_t limitDepth = [&tooDeep](int depth, OrderedJson::parse_event_t event,
                                                                 OrderedJson &) {
        if (depth >= kMaxDepth
            && (event == OrderedJson::parse_event_t::object_start
                || event == OrderedJson::parse_event_t::array_start)) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    auto json = OrderedJson::parse(text.begin(), text.end(), limitDepth, false);
    if (json.is_discarded()) {
        fail(problem, QStringLiteral("not valid JSON"));
        return std::nullopt;
    }
    if (tooDeep) {
        fail(problem, QStringLiteral("nested too deeply"));
        return std::nullopt;
    }
    return AppSettings::fromJson(migrateLegacySettings(std::move(json)), problem);
}

OrderedJson migrateLegacySettings(OrderedJson json)
{
    if (!json.is_object() || !json.contains("projectPath") || json.contains("projects"))
        return json;
    const OrderedJson &projectPath = json["projectPath"];
    if (projectPath.is_string() && !projectPath.get_ref<const std::string &>().empty()) {
        const ProjectConfig project(QStringLiteral("Default"), fromUtf8(projectPath.get_ref<const std::string &>()),
                                    QString(), QString());
        json["projects"] = OrderedJson::array({project.toJson()});
        json["activeProjectName"] = "Default";
    } else {
        json["projects"] = OrderedJson::array();
    }
    return json;
}

}  // namespace orva::core
