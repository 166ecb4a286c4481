#pragma once

#include "bot/telegram_bot_service.h"
#include "claude/cli_search.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace orva::app {

// Stands for one project's bot, running or not. Every start checks the project and the CLI
// and builds a fresh bot service; stop and dispose end it. Reports only through onLog.
class BotManager final : public QObject
{
    Q_OBJECT

public:
    using LogCallback = std::function<void(const QString &)>;
    using StatusCallback = std::function<void()>;

    BotManager(QString projectPath, QString botToken, QString userId, bool skipPermissions, LogCallback onLog,
               StatusCallback onStatusChanged, QObject *parent = nullptr);
    ~BotManager() override;

    const QString projectPath;
    const QString botToken;
    const QString userId;
    const bool skipPermissions;

    bool isRunning() const;
    // True while a start is between its first check and the service's answer.
    bool isStarting() const { return _starting; }
    QCoro::Task<bool> start();
    QCoro::Task<> stop();
    QCoro::Task<> toggle();
    // Ends the service's health check and begins its stop without waiting; drops the service.
    void dispose();

    // Ends the CLI run of the current service, if one is going (the program is ending).
    void endRun();

    // Switches the forced-update flag on (never off) and passes it to a running service.
    void setUpdateRequired();
    bool updateRequired() const { return _updateRequired; }
    // Passed to every service this manager builds and to the running one at once.
    void setFormattedAnswers(bool formatted);
    bool formattedAnswers() const { return _formattedAnswers; }
    orva::bot::TelegramBotService *botService() const { return _botService; }

    // The speech-to-text endpoint for voice notes: handed to the running service at once and to
    // every later one.
    void setVoiceTranscription(orva::core::VoiceTranscription voice);
    // "Keep Claude ready for" (0: never): handed to the running service at once and to every
    // later one.
    void setKeepWarmMinutes(int minutes);
    // "Start Claude with the bot", handed on the same way.
    void setStartClaudeWithBot(bool start);
    // The project's model (empty: the CLI's default), handed on the same way.
    void setModel(QString model);
    // The project's daily budget in dollars (0: none), handed on the same way.
    void setDailyBudget(double usd);
    // Told when the chat raised the daily budget.
    void setOnDailyBudgetRaised(std::function<void(double)> callback) { _onBudgetRaised = std::move(callback); }
    // Told when the chat chose a model with /model; the running service uses it already.
    void setOnModelChosen(std::function<void(const QString &)> callback) { _onModelChosen = std::move(callback); }

    // The last run that could tell found the CLI signed out (a later successful run clears it).
    // Kept across restarts of the bot.
    bool claudeSignedOut() const { return _claudeSignedOut; }

    // Where starts look for the CLI; the real machine unless set.
    void setCliSearchProbes(orva::claude::SearchProbes probes) { _cliProbes = std::move(probes); }

    // The allowed user list for a stored user id: the one number when it reads as a 64-bit
    // decimal integer, otherwise empty (the bot then refuses everybody).
    static QList<qint64> allowedUsersFor(const QString &userId);

private:
    LogCallback _onLog;
    StatusCallback _onStatusChanged;
    QPointer<orva::bot::TelegramBotService> _botService;
    std::optional<orva::claude::SearchProbes> _cliProbes;
    orva::core::VoiceTranscription _voiceTranscription;
    bool _updateRequired = false;
    bool _formattedAnswers = true;
    int _keepWarmMinutes = orva::core::kDefaultKeepWarmMinutes;
    bool _startClaudeWithBot = false;
    QString _model;
    std::function<void(const QString &)> _onModelChosen;
    double _dailyBudget = 0;
    std::function<void(double)> _onBudgetRaised;
    bool _claudeSignedOut = false;
    bool _starting = false;
    bool _disposed = false;
};

}  // namespace orva::app
