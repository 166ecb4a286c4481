#pragma once

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/command_texts.h"
#include "bot/permission_questions.h"
#include "bot/response_delivery.h"
#include "bot/run_pipeline.h"
#include "bot/session_choice.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace orva::bot {

// The slash commands. Each answers in the command's chat and topic and works while the
// forced-update gate is on; who may send them is settled before they are started.
class BotCommands final : public QObject
{
    Q_OBJECT

public:
    BotCommands(BotConnection &connection, ResponseDelivery &delivery, SessionChoice &sessions,
                PermissionQuestions &questions, RunPipeline &pipeline, const BotContext &context,
                QObject *parent = nullptr);

    // True for a command this bot has ("start", not "/start").
    bool handles(const QString &command) const;
    // Runs the command's handler; args: the words after the command.
    QCoro::Task<> run(QString command, telegram::Message message, QStringList args);
    // Offers the commands in the chat's command menu; a failure is only logged.
    QCoro::Task<> registerMenu();
    // A press on a /queue listing's button: "drop:{id}" or "clear"; the listing is redrawn.
    QCoro::Task<> onQueueButton(telegram::Message listing, QString action);
    // A press on a /permissions listing's button ("rules:" left off); the listing is redrawn.
    QCoro::Task<> onRulesButton(telegram::CallbackQuery query, QString action);
    // A press on a /model button ("model:" left off: "{key}:{choice}"); the choice is handed to
    // the model setter and the message redrawn. A key this chat was not given is expired.
    QCoro::Task<> onModelButton(telegram::CallbackQuery query, QString action);
    // Where a model chosen from the chat goes (empty: the CLI's default).
    void setModelSetter(std::function<void(const QString &)> setter) { _setModel = std::move(setter); }

private:
    using Handler = QCoro::Task<> (BotCommands::*)(telegram::Message message, QStringList args);
    struct Entry
    {
        QString command;
        Handler handler;
    };

    QCoro::Task<> _onStartCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onStatusCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onCancelCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onContextCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onSessionCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onStubCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onHelpCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onQueueCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onUsageCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onPlanCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onPermissionsCommand(telegram::Message message, QStringList args);
    QCoro::Task<> _onModelCommand(telegram::Message message, QStringList args);
    // The chat's own waiting prompts.
    QueueListing _listing(qint64 chatId) const;

    BotConnection &_connection;
    ResponseDelivery &_delivery;
    SessionChoice &_sessions;
    PermissionQuestions &_questions;
    RunPipeline &_pipeline;
    const BotContext &_context;
    // In the order they are tried.
    const std::vector<Entry> _commands;
    std::function<void(const QString &)> _setModel;
    // The keys of the /model messages sent, with their chats, oldest first.
    QList<std::pair<QString, qint64>> _modelKeys;
    static constexpr qsizetype kMaxModelKeys = 20;
};

}  // namespace orva::bot
