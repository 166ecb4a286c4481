#pragma once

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
// change. Changing operations replace settings() at once, then save; they
// return whether the file was written (the change stays in memory either way).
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

    QCoro::Task<AppSettings> load();
    // Why the last load fell back to the defaults although a file was there (the key and what
    // it must hold, or why the file could not be read); none after a good load or without file.
    std::optional<QString> loadProblem() const { return _loadProblem; }
    QCoro::Task<bool> save();
    QCoro::Task<bool> addProject(ProjectConfig project);
    QCoro::Task<bool> updateProject(QString oldName, ProjectConfig project);
    QCoro::Task<bool> removeProject(QString name);
    QCoro::Task<bool> updateSkipPermissions(bool value);
    QCoro::Task<bool> updateFormattedAnswers(bool value);
    QCoro::Task<bool> updateAutoStart(bool value);

private:
    class SaveTurn;

    QCoro::Task<bool> _writeSettings();
    void _passSaveTurn();
    bool _keepDamagedFile(const QString &path);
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
    std::optional<QString> _loadProblem;
    // Protected tokens that no key opened, by project name; written back as
    // they were while that project's token stays empty, so a key that is only
    // unreachable for now (a locked keyring) does not cost the token for good.
    QHash<QString, QString> _unopenedTokens;
    // The key tokens are sealed with: one that opened a token at load, else
    // one made at the first save that needs it.
    std::optional<TokenKey> _writingKey;
};

}  // namespace orva::core
