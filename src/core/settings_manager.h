#pragma once

#include "core/result.h"
#include "core/settings.h"
#include "core/token_key_store.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <memory>

namespace orva::core {

class LogService;

// Owns the application's settings: holds the current AppSettings, reads them
// from settings.prod.json at start-up and writes the whole file after every
// change. Changing operations replace settings() at once, then save; when the file cannot be
// written they put settings() back as the file has it and return the error.
class SettingsManager final : public QObject
{
    Q_OBJECT

public:
    // Logs to LogService::instance(); bot-token key in the credential store,
    // or in a key file beside the settings.
    explicit SettingsManager(QObject *parent = nullptr);
    // Logs to log; the token key comes from keyStore (the system store when null).
    SettingsManager(LogService &log, std::unique_ptr<TokenKeyStore> keyStore, QObject *parent = nullptr);
    ~SettingsManager() override;

    const AppSettings &settings() const { return _settings; }

    // <application data folder>/settings.prod.json, worked out afresh each call.
    QString settingsPath() const { return settingsFilePath(); }
    static QString settingsFilePath();
    // The per-user application data folder: on Linux $XDG_DATA_HOME/orva-tesk
    // (~/.local/share/orva-tesk), on Windows %APPDATA%\orva-tesk, on macOS
    // ~/Library/Application Support/orva-tesk. It does not depend on the
    // application name set on QCoreApplication; the home folder's ".orva_tesk"
    // when the platform reports no such folder.
    static QString applicationDataDir();

    // What load() may do beyond reading.
    enum class LoadMode {
        // The running program: a file readable by others is made private and plain tokens are
        // sealed and saved at once.
        repair,
        // A command that only reads (another instance may be running and own the file): nothing
        // is written, sealed, keyed or re-permissioned.
        readOnly,
    };
    // The settings read (the defaults without a file), or, when a file is there but cannot be
    // used, an error whose message says why (the key and what it must hold, or why the file could
    // not be read); settings() then holds the defaults.
    QCoro::Task<Result<AppSettings>> load(LoadMode mode = LoadMode::repair);
    QCoro::Task<Result<void>> save();
    QCoro::Task<Result<void>> addProject(ProjectConfig project);
    QCoro::Task<Result<void>> updateProject(QString oldName, ProjectConfig project);
    QCoro::Task<Result<void>> removeProject(QString name);
    QCoro::Task<Result<void>> updateSkipPermissions(bool value);
    QCoro::Task<Result<void>> updateFormattedAnswers(bool value);
    // "Keep Claude ready for", in minutes (0 to kMaxKeepWarmMinutes).
    QCoro::Task<Result<void>> updateKeepWarmMinutes(int minutes);
    QCoro::Task<Result<void>> updateStartClaudeWithBot(bool value);
    QCoro::Task<Result<void>> updateAutoStart(bool value);
    // Replaces the whole transcription setting; an empty key that could not be opened at load
    // keeps its stored form, as a bot token does.
    QCoro::Task<Result<void>> updateVoiceTranscription(VoiceTranscription voice);

private:
    class SaveTurn;

    QCoro::Task<Result<void>> _writeSettings();
    // Makes a change and saves it; a failed save undoes the change unless a later one has come
    // since (that one's own save decides what stays).
    QCoro::Task<Result<void>> _change(AppSettings changed, QHash<QString, QString> unopenedTokens);
    void _passSaveTurn();
    Result<void> _keepDamagedFile(const QString &path);
    QCoro::Task<void> _updateLaunchAgent(bool enabled);
    QCoro::Task<void> _updateWindowsAutoStart(bool enabled);  // compiled on Windows only

    LogService &_log;
    std::unique_ptr<TokenKeyStore> _keyStore;
    AppSettings _settings;
    // Saves take turns: one writes while later ones wait here, oldest first.
    bool _saving = false;
    QList<std::coroutine_handle<>> _saveWaiters;
    // The file found at load could not be read: keep it aside before replacing it.
    bool _damagedFilePending = false;
    // Counts changes, so a failed save undoes its own change only.
    quint64 _changeCount = 0;
    // Protected tokens that no key opened, by project name; written back as
    // they were while that project's token stays empty, so a key that is only
    // unreachable for now (a locked keyring) does not cost the token for good.
    QHash<QString, QString> _unopenedTokens;
    // The same for the transcription API key.
    std::optional<QString> _unopenedVoiceKey;
    // The key tokens are sealed with: one that opened a token at load, else
    // one made at the first save that needs it.
    std::optional<TokenKey> _writingKey;
};

}  // namespace orva::core
