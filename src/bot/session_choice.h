#pragma once

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/response_delivery.h"
#include "bot/run_pipeline.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>

#include <optional>

namespace orva::bot {

// The CLI session each chat runs in, and the recovery from a full context: the prompt is kept,
// the project's recent sessions are offered as buttons, and a press runs the kept prompt once in
// the chosen or a fresh session, which the chat then keeps.
class SessionChoice final : public QObject
{
    Q_OBJECT

public:
    SessionChoice(BotConnection &connection, ResponseDelivery &delivery, RunPipeline &pipeline,
                  const BotContext &context, QObject *parent = nullptr);

    // The session the chat chose, if any; without one a run continues the most recent session.
    std::optional<QString> selected(qint64 chatId) const;
    void clear(qint64 chatId);

    // The session picker for a run that hit a full context; the run is kept whole for the re-run.
    QCoro::Task<> offerSessions(RunPipeline::RunRequest request);
    // Whether the picker offered `selection` ("new" or a session id) to the chat.
    bool wasOffered(qint64 chatId, const QString &selection) const;
    // A press on the picker; selection: "new" or a session id the picker offered.
    QCoro::Task<> choose(qint64 chatId, QString selection, std::optional<qint64> threadId);

private:
    BotConnection &_connection;
    ResponseDelivery &_delivery;
    RunPipeline &_pipeline;
    const BotContext &_context;
    // One kept run per chat: a newer one replaces it, so every picker runs the latest.
    QHash<qint64, RunPipeline::RunRequest> _pendingMessages;
    QHash<qint64, QString> _selectedSessions;
    // The session ids each chat's latest picker offered: a button carries nothing else to the CLI.
    QHash<qint64, QSet<QString>> _offeredSessions;
};

}  // namespace orva::bot
