#pragma once

#include "bot/bot_connection.h"
#include "bot/bot_context.h"
#include "bot/permission_questions.h"
#include "bot/response_delivery.h"
#include "bot/status_message.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orva::bot {

// One CLI run of a prompt and how its outcome reaches the chat: "typing" and "Thinking...",
// the live status message, the answer, the error, the exit, a crash, a rate limit, a full
// context (handed to onContextFull), and the end of a run whose bot stops. Also the busy gate
// every new run passes.
class RunPipeline final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTypingInterval{4'000};

    // One CLI run and how its outcome is handled. A text message uses every part; attachment
    // runs and re-runs after a session choice switch parts off.
    struct RunRequest
    {
        enum class Mode { continueRecent, resume, fresh };

        qint64 chatId = 0;
        std::optional<qint64> threadId;  // topic the answers go to
        QString prompt;
        Mode mode = Mode::continueRecent;
        QString sessionId;  // Mode::resume
        QString startActivity;  // activity line written right before the CLI starts
        QString errorLabel;  // "Error ({label}): ..." log entry; none when empty
        bool logResult = true;  // _logClaudeResult at exit
        bool detectConditions = true;  // rate-limit and full-context tests on answer and error
    };

    // A prompt that hit a full context: (chat, prompt, topic).
    using ContextFullHandler = std::function<QCoro::Task<>(qint64, QString, std::optional<qint64>)>;

    RunPipeline(BotConnection &connection, ResponseDelivery &delivery, PermissionQuestions &questions,
                const BotContext &context, QObject *parent = nullptr);
    ~RunPipeline() override;

    void setOnContextFull(ContextFullHandler handler) { _onContextFull = std::move(handler); }

    // Sends "typing" and "Thinking...", runs the CLI, and returns when the run has ended and its
    // handlers have been started.
    QCoro::Task<> run(RunRequest request);
    // True when the runner is busy; the message then got the busy answer.
    QCoro::Task<bool> refuseIfBusy(telegram::Message message);
    // The same for collected groups, which have no single message to answer.
    QCoro::Task<bool> refuseIfBusy(qint64 chatId, std::optional<qint64> threadId);
    // Ends the run in progress, if any, because the bot stops: its status message goes and the
    // chat gets one line; nothing else of the run is sent.
    QCoro::Task<> endRunOnComputer();

    // From the start of a stop until the next start no run begins: a message that reaches the
    // pipeline meanwhile (a download that finishes, an update fetched while the stop ends the
    // current run) is answered that it was not run, instead of starting a CLI nobody will wait for.
    void setClosing(bool closing) { _closing = closing; }
    // Returns once every such answer has been sent (or failed), so the stop can close the
    // connection without cutting one off.
    QCoro::Task<> notRunAnswersSent();

Q_SIGNALS:
    void notRunAnswerDone();

private:
    struct RunState;
    // Log entries and activity lines show this much of a CLI error; the chat gets all of it.
    static constexpr qsizetype kLoggedErrorLength = 2000;

    QCoro::Task<> _handleRunOutput(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _handleRunError(std::shared_ptr<RunState> run, QString text);
    QCoro::Task<> _handleRunExit(std::shared_ptr<RunState> run, int exitCode);
    QCoro::Task<> _sendRateLimitNotice(std::shared_ptr<RunState> run);
    QCoro::Task<> _handleContextFull(const RunRequest &request);
    std::unique_ptr<StatusMessageChannel> _statusChannel(qint64 chatId, qint64 messageId);
    void _logClaudeResult(int exitCode, const QString &prompt, const std::optional<QString> &sessionId = {});

    BotConnection &_connection;
    ResponseDelivery &_delivery;
    PermissionQuestions &_questions;
    const BotContext &_context;
    ContextFullHandler _onContextFull;
    std::weak_ptr<RunState> _activeRun;
    quint64 _lastRunId = 0;
    bool _closing = false;
    int _notRunAnswersInFlight = 0;
};

}  // namespace orva::bot
