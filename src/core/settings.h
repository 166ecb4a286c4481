#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orva::core {

using OrderedJson = nlohmann::ordered_json;

// One project: a folder and the Telegram bot that drives the CLI in it.
// An immutable value; empty texts stand for values not yet set. In memory the
// token is always the plain token; only the settings file holds it protected.
class ProjectConfig final
{
public:
    ProjectConfig() = default;
    ProjectConfig(QString name, QString path, QString telegramBotToken, QString telegramUserId);

    const QString &name() const { return _name; }
    const QString &path() const { return _path; }
    const QString &telegramBotToken() const { return _telegramBotToken; }
    // As the user typed it (digits); converted to a number only when the bot starts.
    const QString &telegramUserId() const { return _telegramUserId; }

    // The model the project's runs ask the CLI for: one of its aliases ("opus", "sonnet", "haiku")
    // or a full model name; empty: the CLI's default. Chosen from the chat with /model.
    const QString &model() const { return _model; }
    // "Daily budget": what the project's runs may cost a day in dollars before new runs wait for
    // the next day; 0: none.
    double dailyBudget() const { return _dailyBudget; }

    ProjectConfig withTelegramBotToken(QString token) const;
    ProjectConfig withModel(QString model) const;
    ProjectConfig withDailyBudget(double usd) const;

    // {"name","path","telegramBotToken","telegramUserId"}, in this order, then "model" when one is
    // chosen and "dailyBudget" when one is set.
    OrderedJson toJson() const;
    // Absent or null fields become empty texts; a value that is not a string
    // fails (nullopt, with the reason in *error when given).
    static std::optional<ProjectConfig> fromJson(const OrderedJson &json, QString *error = nullptr);

    friend bool operator==(const ProjectConfig &, const ProjectConfig &) = default;

private:
    QString _name;
    QString _path;
    QString _telegramBotToken;
    QString _telegramUserId;
    QString _model;
    double _dailyBudget = 0;
};

// Voice notes turned into text by a speech-to-text server the user chooses (an OpenAI-compatible
// transcription endpoint). Off while the address is empty. In memory the key is the plain key;
// only the settings file holds it protected, as it does bot tokens.
struct VoiceTranscription
{
    static inline const QString kDefaultModel = QStringLiteral("whisper-1");

    QString baseUrl;  // the server's base address; "/v1/audio/transcriptions" goes below it
    QString model = kDefaultModel;
    QString apiKey;  // empty: the server takes requests without one
    QString language;  // a hint such as "en"; empty: the server detects it

    bool enabled() const { return !baseUrl.trimmed().isEmpty(); }
    // The model to ask for: a blank one stands for the default.
    QString modelOrDefault() const { return model.trimmed().isEmpty() ? kDefaultModel : model.trimmed(); }

    // {"baseUrl","model","apiKey","language"}, in this order.
    OrderedJson toJson() const;
    // Absent or null keys keep their defaults; a value that is not a string fails.
    static std::optional<VoiceTranscription> fromJson(const OrderedJson &json, QString *error = nullptr);

    friend bool operator==(const VoiceTranscription &, const VoiceTranscription &) = default;
};

// How long a chat's Claude CLI stays open after a run for the chat's next message ("Keep Claude
// ready for"), in minutes; 0 = never kept.
inline constexpr int kDefaultKeepWarmMinutes = 10;
inline constexpr int kMaxKeepWarmMinutes = 24 * 60;

// The fields of an AppSettings, for building one with designated initialisers:
//   AppSettings({.projects = {p}, .autoStart = true})
struct AppSettingsFields
{
    QList<ProjectConfig> projects;
    std::optional<QString> activeProjectName;
    bool autoStart = false;
    bool startMinimized = true;
    bool skipPermissions = true;
    bool formattedAnswers = true;
    QList<qint64> welcomedUsers;
    QString installId;  // empty: a fresh one is made
    VoiceTranscription voiceTranscription;
    int keepWarmMinutes = kDefaultKeepWarmMinutes;
    // "Start Claude with the bot": a kept CLI waits for a bot's first message too.
    bool startClaudeWithBot = false;

    friend bool operator==(const AppSettingsFields &, const AppSettingsFields &) = default;
};

// The replaceable fields of AppSettings::copyWith; an empty optional keeps the old value.
// activeProjectName = std::optional<QString>{} replaces the name by none.
struct AppSettingsChanges
{
    std::optional<QList<ProjectConfig>> projects;
    std::optional<std::optional<QString>> activeProjectName;
    std::optional<bool> autoStart;
    std::optional<bool> skipPermissions;
    std::optional<bool> formattedAnswers;
    std::optional<VoiceTranscription> voiceTranscription;
    std::optional<int> keepWarmMinutes;
    std::optional<bool> startClaudeWithBot;
};

// The whole settings. An immutable value; a change makes a new one (copyWith).
class AppSettings final
{
public:
    // The defaults, with a fresh installId.
    AppSettings();
    explicit AppSettings(AppSettingsFields fields);

    const QList<ProjectConfig> &projects() const { return _f.projects; }
    const std::optional<QString> &activeProjectName() const { return _f.activeProjectName; }
    bool autoStart() const { return _f.autoStart; }
    bool startMinimized() const { return _f.startMinimized; }
    bool skipPermissions() const { return _f.skipPermissions; }
    // Answers shown with Telegram's formatting; off, as plain text with the markers stripped.
    bool formattedAnswers() const { return _f.formattedAnswers; }
    // A set kept in the order first seen.
    const QList<qint64> &welcomedUsers() const { return _f.welcomedUsers; }
    const QString &installId() const { return _f.installId; }
    const VoiceTranscription &voiceTranscription() const { return _f.voiceTranscription; }
    int keepWarmMinutes() const { return _f.keepWarmMinutes; }
    bool startClaudeWithBot() const { return _f.startClaudeWithBot; }

    // startMinimized, welcomedUsers and installId are always carried over.
    AppSettings copyWith(const AppSettingsChanges &changes) const;

    // Keys in the order "projects", "activeProjectName", "autoStart",
    // "startMinimized", "skipPermissions", "formattedAnswers", "welcomedUsers", "installId", then
    // "voiceTranscription", "keepWarmMinutes" and "startClaudeWithBot" only when they differ from
    // the defaults.
    OrderedJson toJson() const;
    // Absent or null keys take their defaults; a present value of the wrong
    // type fails the whole record (nullopt, reason in *error). Unknown keys are ignored.
    static std::optional<AppSettings> fromJson(const OrderedJson &json, QString *error = nullptr);

    friend bool operator==(const AppSettings &, const AppSettings &) = default;

private:
    AppSettingsFields _f;
};

// The older single-project layout: an object with "projectPath" and no
// "projects" becomes one project "Default" (empty token and user id) that is
// also the active one; an empty or null "projectPath" gives no projects.
// Any other object is returned unchanged.
OrderedJson migrateLegacySettings(OrderedJson json);

// The settings as the settings file's text holds them: parsed, an older layout migrated, read
// with AppSettings::fromJson. None when the text is not JSON or not a settings record (the
// reason in *problem: names of keys only, never values, which may be credentials).
std::optional<AppSettings> settingsFromFileText(QByteArrayView text, QString *problem = nullptr);

// A random version-4 UUID, 36 lower-case characters.
QString newInstallId();

// Two projects that name the same bot token. Telegram lets one program poll a bot at a time, so
// two such bots would fight (409 Conflict) and both projects would miss messages.
struct SharedBotToken
{
    QString first;
    QString second;
};
// The first such pair in list order; projects without a token share nothing.
std::optional<SharedBotToken> findSharedBotToken(const QList<ProjectConfig> &projects);
// 'Projects "A" and "B" use the same bot token; each project needs a bot of its own.'
QString sharedBotTokenText(const SharedBotToken &shared);

}  // namespace orva::core
