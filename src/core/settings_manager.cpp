#include "core/settings_manager.h"

#include "core/atomic_file.h"
#include "core/auto_start.h"
#include "core/home_dir.h"
#include "core/log_service.h"
#include "core/private_files.h"
#include "core/token_cipher.h"
#include "core/token_key_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>

namespace orva::core {

namespace {

const QString kTag = QStringLiteral("App");
const QString kFileName = QStringLiteral("settings.prod.json");

bool holdsToken(const AppSettings &settings)
{
    for (const ProjectConfig &project : settings.projects()) {
        if (!project.telegramBotToken().isEmpty())
            return true;
    }
    return !settings.voiceTranscription().apiKey.isEmpty();
}

// The transcription key is sealed and opened the same way as the bot tokens.
std::optional<QString> openWithKeys(const QList<TokenKey> &keys, const QString &stored,
                                    std::optional<TokenKey> &writingKey)
{
    const auto keyId = sealedTokenKeyId(stored);
    for (const TokenKey &key : keys) {
        if (key.id != *keyId)
            continue;
        if (auto opened = openToken(key.bytes, stored)) {
            if (!writingKey)
                writingKey = key;
            return opened;
        }
    }
    return std::nullopt;
}

}  // namespace

// Awaited by a save that starts while another one is writing; resumed when
// the turn passes to it.
class SettingsManager::SaveTurn
{
public:
    explicit SaveTurn(SettingsManager *manager) : _manager(manager) { }
    bool await_ready() const noexcept { return !_manager->_saving; }
    void await_suspend(std::coroutine_handle<> waiter) { _manager->_saveWaiters.append(waiter); }
    void await_resume() const noexcept { }

private:
    SettingsManager *_manager;
};

SettingsManager::SettingsManager(QObject *parent) : SettingsManager(LogService::instance(), nullptr, parent)
{
}

SettingsManager::SettingsManager(LogService &log, std::unique_ptr<TokenKeyStore> keyStore, QObject *parent)
    : QObject(parent)
    , _log(log)
    , _keyStore(std::move(keyStore))
{
    if (!_keyStore) {
        _keyStore = std::make_unique<SystemTokenKeyStore>(applicationDataDir(),
                                                          SystemTokenKeyStore::systemCredentials(_log), _log);
    }
}

SettingsManager::~SettingsManager() = default;

QString SettingsManager::applicationDataDir()
{
    // Computed from the generic per-user data folder rather than
    // QStandardPaths::AppDataLocation, which depends on the names set on
    // QCoreApplication (and would follow a test executable's name).
#if defined(Q_OS_WIN)
    QString base = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));  // the roaming profile
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    if (!base.isEmpty())
        return base + QStringLiteral("/orva-tesk");
    QString home = homeDir();
    if (home.isEmpty())
        home = QStringLiteral("C:\\");
    return home + QStringLiteral("/.orva_tesk");
}

QString SettingsManager::settingsFilePath()
{
    return applicationDataDir() + QLatin1Char('/') + kFileName;
}

// Members are returned as explicit copies: QCoro's Task moves from an lvalue
// handed to co_return, which would empty the member itself.
QCoro::Task<Result<AppSettings>> SettingsManager::load(LoadMode mode)
{
    QPointer<SettingsManager> self(this);
    const QString path = settingsPath();
    _damagedFilePending = false;
    _unopenedTokens.clear();
    _unopenedVoiceKey.reset();
    _writingKey.reset();

    if (!QFileInfo::exists(path)) {
        _settings = AppSettings();
        co_return AppSettings(_settings);
    }

    // Reasons name keys only, never values: the file holds credentials.
    QString problem;
    std::optional<AppSettings> loaded;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        loaded = settingsFromFileText(file.readAll(), &problem);
    }
    if (!loaded) {
        // The damaged file stays where it is; the first save moves it aside.
        _settings = AppSettings();
        _damagedFilePending = true;
        _log.warn(kTag,
                  QStringLiteral("Settings file %1 could not be read (%2); using the defaults").arg(path, problem));
        co_return Error{ErrorKind::file, problem};
    }

    // Each sealed token names its key; only those keys are asked for.
    QStringList keyIds;
    for (const ProjectConfig &project : loaded->projects()) {
        if (const auto id = sealedTokenKeyId(project.telegramBotToken()))
            keyIds.append(*id);
    }
    const QString storedVoiceKey = loaded->voiceTranscription().apiKey;
    if (const auto id = sealedTokenKeyId(storedVoiceKey))
        keyIds.append(*id);
    QList<TokenKey> keys;
    if (!keyIds.isEmpty()) {
        keys = co_await _keyStore->findKeys(keyIds);
        if (!self)
            co_return AppSettings(*loaded);
    }

    QList<ProjectConfig> projects;
    for (const ProjectConfig &project : loaded->projects()) {
        const QString &stored = project.telegramBotToken();
        const auto keyId = sealedTokenKeyId(stored);
        if (!keyId) {
            // A plain token from an older or hand-written file: protected below.
            projects.append(project);
            continue;
        }
        std::optional<QString> token;
        for (const TokenKey &key : std::as_const(keys)) {
            if (key.id != *keyId || !(token = openToken(key.bytes, stored)))
                continue;
            // Later saves seal with a key that is known to be reachable.
            if (!_writingKey)
                _writingKey = key;
            break;
        }
        if (!token) {
            _unopenedTokens.insert(project.name(), stored);
            _log.warn(kTag,
                      QStringLiteral("The bot token of project \"%1\" could not be decrypted; "
                                     "enter it again in the project's settings")
                          .arg(project.name()));
        }
        projects.append(project.withTelegramBotToken(token.value_or(QString())));
    }
    VoiceTranscription voice = loaded->voiceTranscription();
    if (sealedTokenKeyId(storedVoiceKey)) {
        const std::optional<QString> opened = openWithKeys(keys, storedVoiceKey, _writingKey);
        if (!opened) {
            _unopenedVoiceKey = storedVoiceKey;
            _log.warn(kTag,
                      QStringLiteral("The API key of voice transcription could not be decrypted; "
                                     "enter it again in the settings"));
        }
        voice.apiKey = opened.value_or(QString());
    }
    _settings = loaded->copyWith({.projects = projects, .voiceTranscription = voice});
    if (mode == LoadMode::readOnly)
        co_return AppSettings(_settings);

    // A hand-written file (as for headless use) may be readable by others and
    // hold plain tokens; headless mode never saves by itself, so both are put
    // right here rather than left until some later change.
    if (restrictToOwner(path, kOwnerOnlyFile) == Tightening::tightened)
        _log.warn(kTag,
                  QStringLiteral("Settings file %1 was readable by other users; it is now private to you").arg(path));
    const bool anyPlain =
        std::any_of(loaded->projects().begin(), loaded->projects().end(),
                    [](const ProjectConfig &p) {
                        return !p.telegramBotToken().isEmpty() && !isSealedToken(p.telegramBotToken());
                    })
        || (!storedVoiceKey.isEmpty() && !isSealedToken(storedVoiceKey));
    if (anyPlain) {
        const Result<void> sealed = co_await save();
        if (!self)
            co_return AppSettings(*loaded);
        if (sealed)
            _log.info(kTag, QStringLiteral("The plain bot tokens in %1 are now encrypted").arg(path));
        else
            _log.warn(kTag, QStringLiteral("The plain bot tokens in %1 could not be encrypted yet").arg(path));
    }
    co_return AppSettings(_settings);
}

QCoro::Task<Result<void>> SettingsManager::save()
{
    QPointer<SettingsManager> self(this);
    // One save at a time, so two never mix their bytes; each writes the
    // settings as they are when its turn comes, so the last one leaves the
    // latest settings on disk.
    if (_saving) {
        co_await SaveTurn(this);
        if (!self)
            co_return Error{ErrorKind::cancelled, QStringLiteral("The settings were closed before they were saved")};
    }
    _saving = true;
    Result<void> ok = co_await _writeSettings();
    if (self)
        _passSaveTurn();
    co_return ok;
}

void SettingsManager::_passSaveTurn()
{
    if (_saveWaiters.isEmpty()) {
        _saving = false;
        return;
    }
    // The next save keeps _saving set; it is resumed from the event loop
    // rather than from inside the save that just ended.
    const std::coroutine_handle<> next = _saveWaiters.takeFirst();
    QMetaObject::invokeMethod(
        this, [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<Result<void>> SettingsManager::_writeSettings()
{
    QPointer<SettingsManager> self(this);
    if (holdsToken(_settings) && !_writingKey) {
        // No key opened a token at load: a new one, under a new name. Tokens
        // that no key opened keep their sealed form, which names their key.
        auto made = co_await _keyStore->makeKey();
        if (!self)
            co_return Error{ErrorKind::cancelled, QStringLiteral("The settings were closed before they were saved")};
        if (!_writingKey)
            _writingKey = std::move(made);
        if (!_writingKey) {
            // Never fall back to writing the plain token.
            const QString message = QStringLiteral("Settings not saved: no key to protect the bot tokens");
            _log.error(kTag, message);
            co_return Error{ErrorKind::file, message};
        }
    }
    const std::optional<TokenKey> key = _writingKey;

    // From here on nothing waits: the file gets the settings of this moment.
    const AppSettings current = _settings;
    QList<ProjectConfig> stored;
    QHash<QString, QString> stillUnopened;
    for (const ProjectConfig &project : current.projects()) {
        const QString &token = project.telegramBotToken();
        if (!token.isEmpty()) {
            const QString sealed = sealToken(key->bytes, token, key->id);
            if (sealed.isEmpty()) {
                const QString message = QStringLiteral("Settings not saved: a bot token could not be protected");
                _log.error(kTag, message);
                co_return Error{ErrorKind::file, message};
            }
            stored.append(project.withTelegramBotToken(sealed));
        } else if (const auto it = _unopenedTokens.constFind(project.name()); it != _unopenedTokens.cend()) {
            stillUnopened.insert(it.key(), it.value());
            stored.append(project.withTelegramBotToken(it.value()));
        } else {
            stored.append(project);
        }
    }

    VoiceTranscription storedVoice = current.voiceTranscription();
    std::optional<QString> voiceStillUnopened;
    if (!storedVoice.apiKey.isEmpty()) {
        storedVoice.apiKey = sealToken(key->bytes, storedVoice.apiKey, key->id);
        if (storedVoice.apiKey.isEmpty()) {
            const QString message =
                QStringLiteral("Settings not saved: the transcription API key could not be protected");
            _log.error(kTag, message);
            co_return Error{ErrorKind::file, message};
        }
    } else if (_unopenedVoiceKey) {
        voiceStillUnopened = _unopenedVoiceKey;
        storedVoice.apiKey = *_unopenedVoiceKey;
    }

    const QByteArray bytes =
        QByteArray::fromStdString(current.copyWith({.projects = stored, .voiceTranscription = storedVoice})
                                      .toJson()
                                      .dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    const QString path = settingsPath();
    if (_damagedFilePending) {
        if (Result<void> kept = _keepDamagedFile(path); !kept)
            co_return kept;
        _damagedFilePending = false;
    }
    QString error;
    if (!makePrivateFolder(QFileInfo(path).absolutePath())) {
        const QString message = QStringLiteral("Settings could not be saved to %1: cannot create its folder").arg(path);
        _log.warn(kTag, message);
        co_return Error{ErrorKind::file, message};
    }
    if (!writeFileAtomically(path, bytes, kOwnerOnly, &error)) {
        const QString message = QStringLiteral("Settings could not be saved to %1: %2").arg(path, error);
        _log.warn(kTag, message);
        co_return Error{ErrorKind::file, message};
    }
    _unopenedTokens = stillUnopened;
    _unopenedVoiceKey = voiceStillUnopened;
    co_return Result<void>::success();
}

Result<void> SettingsManager::_keepDamagedFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return Result<void>::success();
    const QString base = path + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString keptAs = base;
    for (int n = 2; QFileInfo::exists(keptAs); ++n)
        keptAs = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, keptAs)) {
        const QString message =
            QStringLiteral("Settings not saved: the unreadable settings file %1 could not be kept as %2")
                .arg(path, keptAs);
        _log.error(kTag, message);
        return Error{ErrorKind::file, message};
    }
    _log.warn(kTag, QStringLiteral("The unreadable settings file was kept as %1").arg(keptAs));
    return Result<void>::success();
}

QCoro::Task<Result<void>> SettingsManager::_change(AppSettings changed, QHash<QString, QString> unopenedTokens)
{
    QPointer<SettingsManager> self(this);
    const AppSettings before = _settings;
    const QHash<QString, QString> unopenedBefore = _unopenedTokens;
    const quint64 change = ++_changeCount;
    _settings = std::move(changed);
    _unopenedTokens = std::move(unopenedTokens);
    Result<void> saved = co_await save();
    if (self && !saved && _changeCount == change) {
        _settings = before;
        _unopenedTokens = unopenedBefore;
    }
    co_return saved;
}

QCoro::Task<Result<void>> SettingsManager::addProject(ProjectConfig project)
{
    AppSettingsChanges changes{.projects = _settings.projects()};
    changes.projects->append(project);
    if (!_settings.activeProjectName())
        changes.activeProjectName = std::optional<QString>(project.name());
    AppSettings changed = _settings.copyWith(changes);
    co_return co_await _change(std::move(changed), _unopenedTokens);
}

QCoro::Task<Result<void>> SettingsManager::updateProject(QString oldName, ProjectConfig project)
{
    QList<ProjectConfig> projects = _settings.projects();
    for (ProjectConfig &entry : projects) {
        if (entry.name() == oldName)
            entry = project;
    }
    // A renamed project whose token could not be opened keeps its stored form.
    QHash<QString, QString> unopened = _unopenedTokens;
    if (oldName != project.name() && project.telegramBotToken().isEmpty() && unopened.contains(oldName))
        unopened.insert(project.name(), unopened.take(oldName));
    AppSettings changed = _settings.copyWith({.projects = projects});
    co_return co_await _change(std::move(changed), std::move(unopened));
}

QCoro::Task<Result<void>> SettingsManager::removeProject(QString name)
{
    QList<ProjectConfig> projects = _settings.projects();
    projects.removeIf([&name](const ProjectConfig &p) { return p.name() == name; });
    AppSettingsChanges changes{.projects = projects};
    if (_settings.activeProjectName() == name) {
        changes.activeProjectName =
            projects.isEmpty() ? std::optional<QString>() : std::optional<QString>(projects.first().name());
    }
    QHash<QString, QString> unopened = _unopenedTokens;
    unopened.remove(name);
    AppSettings changed = _settings.copyWith(changes);
    co_return co_await _change(std::move(changed), std::move(unopened));
}

QCoro::Task<Result<void>> SettingsManager::updateSkipPermissions(bool value)
{
    AppSettings changed = _settings.copyWith({.skipPermissions = value});
    co_return co_await _change(std::move(changed), _unopenedTokens);
}

QCoro::Task<Result<void>> SettingsManager::updateFormattedAnswers(bool value)
{
    AppSettings changed = _settings.copyWith({.formattedAnswers = value});
    co_return co_await _change(std::move(changed), _unopenedTokens);
}

QCoro::Task<Result<void>> SettingsManager::updateKeepWarmMinutes(int minutes)
{
    AppSettings changed = _settings.copyWith({.keepWarmMinutes = std::clamp(minutes, 0, kMaxKeepWarmMinutes)});
    co_return co_await _change(std::move(changed), _unopenedTokens);
}

QCoro::Task<Result<void>> SettingsManager::updateStartClaudeWithBot(bool value)
{
    AppSettings changed = _settings.copyWith({.startClaudeWithBot = value});
    co_return co_await _change(std::move(changed), _unopenedTokens);
}

QCoro::Task<Result<void>> SettingsManager::updateVoiceTranscription(VoiceTranscription voice)
{
    AppSettings changed = _settings.copyWith({.voiceTranscription = voice});
    co_return co_await _change(std::move(changed), _unopenedTokens);
}

QCoro::Task<Result<void>> SettingsManager::updateAutoStart(bool value)
{
    QPointer<SettingsManager> self(this);
    AppSettings changed = _settings.copyWith({.autoStart = value});
    Result<void> saved = co_await _change(std::move(changed), _unopenedTokens);
    if (!self)
        co_return saved;
    // A failed save leaves the login registration as it was.
    if (saved)
        co_await _updateLaunchAgent(value);
    co_return saved;
}

QCoro::Task<void> SettingsManager::_updateLaunchAgent(bool enabled)
{
#if defined(Q_OS_WIN)
    co_await _updateWindowsAutoStart(enabled);
#elif defined(Q_OS_MACOS)
    if (!updateMacLaunchAgent(enabled, QCoreApplication::applicationFilePath()))
        _log.warn(kTag,
                  QStringLiteral("The login item %1 could not be %2")
                      .arg(macLaunchAgentPath(), enabled ? QStringLiteral("written") : QStringLiteral("removed")));
    co_return;
#else
    // Failures change nothing for the user: the switch stays as chosen.
    const QString executable =
        desktopAutoStartExecutable(QCoreApplication::applicationFilePath(), qEnvironmentVariable("APPIMAGE"));
    if (!updateDesktopAutoStart(enabled, executable))
        _log.warn(kTag,
                  QStringLiteral("The autostart entry %1 could not be %2")
                      .arg(desktopAutoStartPath(), enabled ? QStringLiteral("written") : QStringLiteral("removed")));
    co_return;
#endif
}

}  // namespace orva::core
