#pragma once

#include "app/onboarding_flow.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace orva::test {

using CliCheckResult = orva::core::Result<QString>;
using TelegramValidationResult = orva::core::Result<orva::telegram::BotIdentity>;

// Answers that the test gives when it chooses: each call waits on its own promise, so calls can
// be answered in any order, or never.
template <typename Result> class PendingCalls
{
public:
    struct Call
    {
        QString argument;
        std::shared_ptr<QPromise<Result>> promise;
    };

    PendingCalls() = default;
    PendingCalls(const PendingCalls &) = delete;
    PendingCalls &operator=(const PendingCalls &) = delete;
    // Calls still waiting get an empty answer, so no coroutine is left on a broken promise.
    ~PendingCalls()
    {
        for (Call &call : _pending) {
            call.promise->addResult(Result{});
            call.promise->finish();
        }
    }

    QCoro::Task<Result> wait(QString argument)
    {
        arguments << argument;
        if (_answerAtOnce)
            co_return *_answerAtOnce;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        _pending.push_back({argument, promise});
        co_return co_await future;
    }

    // From now on every call is answered with this at once.
    void answerAllWith(Result result) { _answerAtOnce = std::move(result); }

    int pendingCount() const { return int(_pending.size()); }

    // Answers the oldest waiting call for this argument; false when there is none.
    bool answer(const QString &argument, Result result)
    {
        for (auto it = _pending.begin(); it != _pending.end(); ++it) {
            if (it->argument == argument) {
                Call call = *it;
                _pending.erase(it);
                call.promise->addResult(std::move(result));
                call.promise->finish();
                return true;
            }
        }
        return false;
    }

    // Answers the oldest waiting call.
    bool answerNext(Result result)
    {
        if (_pending.empty())
            return false;
        return answer(_pending.front().argument, std::move(result));
    }

    QStringList arguments;  // every call, in order

private:
    std::list<Call> _pending;
    std::optional<Result> _answerAtOnce;
};

// An answer of a fake reaches the waiting flow as a posted event (the future's watcher);
// delivering what is posted, and what that posts in turn, hands over every answer already given
// without waiting for any time to pass.
inline void deliverAnswers()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

inline TelegramValidationResult validBot(std::optional<QString> username)
{
    orva::telegram::BotIdentity bot;
    bot.username = std::move(username);
    bot.firstName = QStringLiteral("Test Bot");
    bot.id = 4242;
    return bot;
}

inline TelegramValidationResult rejected(const QString &error)
{
    return orva::core::Error{orva::core::ErrorKind::api, error, {}};
}

// The user-ID field's cases, for the flow and the wizard alike: "typed" and whether it is "valid".
inline void addUserIdCases()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::newRow("digits") << "123456789" << true;
    QTest::newRow("long run of digits") << "98765432109876543210" << true;
    QTest::newRow("trailing blank") << "123456789 " << false;
    QTest::newRow("digits then a letter") << "12345a" << false;
    QTest::newRow("negative") << "-42" << false;
    QTest::newRow("empty") << "" << false;
}

// A found CLI; an empty path stands for one whose path is not known.
inline CliCheckResult cliFound(std::optional<QString> path)
{
    return path.value_or(QString());
}

inline CliCheckResult cliMissing()
{
    return orva::core::Error{orva::core::ErrorKind::notFound, QStringLiteral("Claude CLI not found"), {}};
}

// Everything an onboarding flow under test talks to, recorded.
struct FlowHarness
{
    PendingCalls<CliCheckResult> cliChecks;
    PendingCalls<TelegramValidationResult> tokenChecks;
    QList<orva::core::ProjectConfig> completed;
    int skipped = 0;
    QList<CliCheckResult> reportedCliChecks;

    orva::app::OnboardingFlow::Options flowOptions()
    {
        orva::app::OnboardingFlow::Options o;
        o.installId = QStringLiteral("5b0c2a4e-7c41-4a8e-9d1f-0f3c2b6a9e10");
        o.onComplete = [this](const orva::core::ProjectConfig &project) { completed << project; };
        o.onSkip = [this] { ++skipped; };
        o.onCliChecked = [this](const CliCheckResult &result) { reportedCliChecks << result; };
        o.checkCli = [this]() { return cliChecks.wait(QString()); };
        o.validateToken = [this](QString token) { return tokenChecks.wait(std::move(token)); };
        return o;
    }
};

inline const QString kSampleToken = QStringLiteral("7312948823:AAH3kq-Zx9pLmN0vWcR5tYb2uE8sQf1dJgH");

// Takes the flow forward to `step` with values that satisfy every step on the way: the CLI
// found, kSampleToken accepted as @orva_demo_bot, user ID 123456789, and `folder` named after
// its last part. The values of `step` itself are left alone. False when a step did not unlock.
inline bool walkTo(orva::app::OnboardingFlow &flow, FlowHarness &harness, int step,
                   const QString &folder = QStringLiteral("/work/orva-demo"))
{
    while (flow.state().currentStep < step) {
        switch (flow.state().currentStep) {
        case 1:
            if (!flow.state().cliInstalled) {
                harness.cliChecks.answerNext(cliFound(QStringLiteral("/usr/local/bin/claude")));
                if (!QTest::qWaitFor([&] { return flow.state().cliInstalled; }))
                    return false;
            }
            break;
        case 2:
            if (!flow.state().botUsername) {
                flow.validateBotToken(kSampleToken);
                harness.tokenChecks.answer(kSampleToken, validBot(QStringLiteral("orva_demo_bot")));
                if (!QTest::qWaitFor([&] { return flow.state().botUsername.has_value(); }))
                    return false;
            }
            break;
        case 3:
            if (!flow.state().isUserIdValid)
                flow.onUserIdChanged(QStringLiteral("123456789"));
            break;
        case 4:
            if (flow.state().projectFolder.isEmpty())
                flow.onProjectSelected(folder, QDir(folder).dirName());
            break;
        }
        const int before = flow.state().currentStep;
        flow.nextStep();
        if (flow.state().currentStep != before + 1)
            return false;
    }
    return flow.state().currentStep == step;
}

}  // namespace orva::test
