#pragma once

// One running bot service between the fake Bot API server and the fake `claude`, for tests that
// talk to the bot the way a user's phone would.

#include "bot/telegram_bot_service.h"
#include "claude/claude_spawner.h"
#include "fake_bot_api.h"
#include "fake_claude.h"
#include "support/manual_clock.h"

#include <QCoroTask>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

namespace orva::test {

class BotHarness final
{
public:
    static inline const QString kToken = QStringLiteral("123456:TEST-token");
    static constexpr qint64 kUser = 4242;
    static constexpr qint64 kChat = 4242;
    static constexpr qint64 kStranger = 999;
    // How long a check waits for the bot: generous, as tests share two cores with builds.
    static constexpr int kWait = 20'000;

    // What build() makes: the bot service of a project folder, not started, on the fake Bot API
    // alone (no fake CLI on the PATH).
    struct Frame
    {
        QString token = kToken;
        QList<qint64> allowed{kUser};
        QString projectPath;  // made by the caller
        orva::bot::TelegramBotService::Timing timing = {};
    };

    // For the suites of the service's own frame (start and stop, reconnection, the health check,
    // the download cleanup): builds the service on a new manual clock without starting it; the
    // fake Bot API is made (knowing kToken) unless there is one.
    void build(Frame frame)
    {
        if (!api) {
            api = std::make_unique<FakeBotApi>();
            api->addBot(kToken);
            qputenv("ORVA_TESK_TELEGRAM_API", api->baseUrl().toUtf8());
        }
        clock = std::make_shared<ManualClock>();
        frame.timing.connection.clientTimeouts.outbox.pacing.reset();
        service = std::make_unique<orva::bot::TelegramBotService>(
            frame.allowed, frame.token, [this](const QString &line) { activity.append(line); },
            [this] { ++statusCalls; }, frame.projectPath, true, std::move(frame.timing));
        service->setClock(clock);
    }

    // Starts the bot; false (with a test failure message) when something is missing.
    bool start(orva::bot::TelegramBotService::Timing timing = {}, bool skipPermissions = false)
    {
        api = std::make_unique<FakeBotApi>();
        api->addBot(kToken);
        qputenv("ORVA_TESK_TELEGRAM_API", api->baseUrl().toUtf8());
        // A test may set up the project folder and the fake CLI before the bot starts.
        if (!claude)
            claude = std::make_unique<FakeClaude>();
        if (!claude->isValid())
            return false;
        claude->putOnPath();
        if (!project)
            project = std::make_unique<QTemporaryDir>();
        clock = std::make_shared<ManualClock>();
        if (startWallTime)
            clock->setWallTime(*startWallTime);
        // Without Telegram's limits the outbox keeps order and waits but no pace, which would
        // otherwise hold every burst until the test walks the clock.
        if (telegramLimits)
            api->limitRates(*telegramLimits, [clock = clock] { return clock->now(); });
        else
            timing.connection.clientTimeouts.outbox.pacing.reset();
        service = std::make_unique<orva::bot::TelegramBotService>(
            QList<qint64>{kUser}, kToken, [this](const QString &line) { activity.append(line); },
            [this] { ++statusCalls; }, project->path(), skipPermissions, std::move(timing));
        service->setClock(clock);
        if (!QCoro::waitFor(service->start()))
            return false;
        return QTest::qWaitFor([this] { return api->waitingPolls() > 0; }, 10'000);
    }

    void stop()
    {
        if (service)
            QCoro::waitFor(service->stop());
        service.reset();
        claude.reset();
        api.reset();
        project.reset();
        activity.clear();
        statusCalls = 0;
        startWallTime.reset();
        telegramLimits.reset();
    }

    // Runs the event loop until the bot has taken every update pushed so far: a later poll has
    // confirmed them, so each one has been dispatched (and an album's photo put in its group).
    bool allTaken() const
    {
        return QTest::qWaitFor([this] { return api->pendingUpdateCount(kToken) == 0; }, 10'000);
    }

    QStringList chat() const { return api->sentTexts(kToken, kChat); }
    bool activityHas(const QString &line) const { return activity.contains(line); }
    int runsEnded() const
    {
        return int(std::count_if(activity.begin(), activity.end(), [](const QString &line) {
            return line.startsWith(QLatin1String("Claude exited with code "));
        }));
    }

    void send(const QString &text, qint64 from = kUser) { api->pushText(kToken, kChat, from, text); }

    // Proves that something did not happen without waiting out a guessed time: a message sent
    // after the action runs and is answered "marker done"; once that answer is in the chat and the
    // marker's status message, deleted after it, is gone, the bot has handled everything before
    // it, so what the action caused would be there too.
    static inline const QString kMarkerAnswer = QStringLiteral("marker done");
    bool sendMarker()
    {
        claude->setForPrompt(QStringLiteral("marker"),
                             FakeClaudeScript().init().text(kMarkerAnswer).result(kMarkerAnswer));
        send(QStringLiteral("marker"));
        return QTest::qWaitFor(
            [this] {
                const QStringList texts = chat();
                return texts.endsWith(kMarkerAnswer) && texts.value(texts.size() - 2) != QStringLiteral("Thinking...");
            },
            30'000);
    }

    // The prompt of the n-th start of the fake CLI: its first user turn on standard input, or else
    // what follows "--", the last argument.
    QString promptOfRun(int n) const
    {
        const FakeClaudeInvocation invocation = claude->invocations().value(n);
        // With permission prompts answered on the phone the prompt comes on standard input.
        if (invocation.inputPrompt)
            return *invocation.inputPrompt;
        const QStringList args = invocation.arguments;
        const qsizetype at = args.indexOf(QStringLiteral("--"));
        return at < 0 ? QString() : args.value(at + 1);
    }

    // Where the CLI keeps this project's sessions.
    QString sessionFolder() const { return orva::claude::ClaudeSpawner::sessionFolderFor(project->path()); }

    // Whether an activity line starts with `start`.
    bool hasActivityStartingWith(const QString &start) const
    {
        return std::any_of(activity.begin(), activity.end(),
                           [&](const QString &line) { return line.startsWith(start); });
    }

    // The newest message the bot sent to the chat whose text starts with `start`.
    QJsonObject sentMessageStartingWith(const QString &start) const
    {
        const QList<QJsonObject> sent = api->sentMessages(kToken, kChat);
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            if (it->value(QStringLiteral("text")).toString().startsWith(start))
                return *it;
        }
        return {};
    }

    std::unique_ptr<FakeBotApi> api;
    std::unique_ptr<FakeClaude> claude;
    std::unique_ptr<QTemporaryDir> project;
    std::shared_ptr<ManualClock> clock;
    // The wall time the bot's clock starts at (set before start()); the real time when empty.
    std::optional<QDateTime> startWallTime;
    // Set before start(): the fake Bot API meets calls with Telegram's limits on the bot's clock,
    // and the bot's outbox paces its calls to them.
    std::optional<TelegramLimits> telegramLimits;
    std::unique_ptr<orva::bot::TelegramBotService> service;
    QStringList activity;
    // How often the service said its running state changed.
    int statusCalls = 0;
};

// A run that answers `text` the way the CLI does: an assistant event, then the result.
inline FakeClaudeScript answering(const QString &text)
{
    return FakeClaudeScript().init().text(text).result(text);
}

}  // namespace orva::test
