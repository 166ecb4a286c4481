#pragma once

#include "claude/claude_spawner.h"
#include "core/http_client.h"
#include "core/settings.h"
#include "telegram/telegram_validator.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace orva::app {

class OrvaTeskAppState;

// The first-run wizard's logic, without a widget: six steps from a fresh installation to a first
// project with a working bot. It keeps what the user enters while the user moves between the
// steps, runs the CLI and token checks, reports the two milestones to the maker's service and
// hands the finished project to the controller; it stores nothing itself. The wizard's screens
// call its operations and redraw from `state()` whenever `changed` fires.
class OnboardingFlow final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kStepCount = 6;
    // Token texts shorter than this are not sent for checking.
    static constexpr int kMinTokenLengthToCheck = 20;
    static constexpr int kEventTimeoutMs = 5000;

    // The CLI's path, or why it was not found.
    using CliCheck = std::function<QCoro::Task<orva::core::Result<QString>>()>;
    using TokenCheck = std::function<QCoro::Task<orva::core::Result<orva::telegram::BotIdentity>>(QString token)>;

    struct Options
    {
        // The installation's identifier, sent with the milestone events.
        QString installId;
        // The finished project; called at most once per flow.
        std::function<void(const orva::core::ProjectConfig &project)> onComplete;
        // The user skipped the wizard; called at most once, and never after onComplete.
        std::function<void()> onSkip;
        // Every finished CLI check, so the controller's own view of the CLI follows it.
        std::function<void(const orva::core::Result<QString> &result)> onCliChecked;

        // Seams for tests; an empty one uses the real thing.
        CliCheck checkCli;  // a CLI runner of the flow's own
        TokenCheck validateToken;  // a TelegramValidator
        QUrl serviceApi;  // UpdateService::serviceApiFromEnvironment()
    };

    // What the wizard knows; created when it opens and dropped with it.
    struct State
    {
        int currentStep = 0;
        bool isCheckingCli = true;
        bool cliInstalled = false;
        std::optional<QString> cliPath;
        QString botToken;
        std::optional<QString> botUsername;
        bool isValidatingToken = false;
        std::optional<QString> tokenError;
        QString userId;
        bool isUserIdValid = false;
        QString projectFolder;
        QString projectName;
        bool startedSent = false;
        bool cliEventSent = false;
    };

    explicit OnboardingFlow(Options options, QObject *parent = nullptr);
    ~OnboardingFlow() override;

    // The wiring to the controller: installId from the settings, onComplete to
    // completeOnboarding, onSkip to skipOnboarding, onCliChecked to its CLI flag.
    static Options optionsFor(OrvaTeskAppState &app);
    static QString stepTitle(int step);

    // Sends "started" and runs the first CLI check; the screens call it once they can draw.
    void start();

    const State &state() const { return _state; }
    // True once the project was handed over or the wizard was skipped.
    bool isClosing() const { return _closing; }

    bool canProceed() const;
    void nextStep();
    void previousStep();
    void complete();
    void skip();
    QCoro::Task<> checkClaudeCli();
    void validateBotToken(const QString &text);
    void onUserIdChanged(const QString &text);
    void onProjectSelected(const QString &folder, const QString &name);
    void trackEvent(const QString &event);

Q_SIGNALS:
    // The state changed: redraw.
    void changed();

private:
    void _trackOnboardingStarted();
    QCoro::Task<> _runTokenCheck(quint64 check, QString token);

    Options _options;
    State _state;
    // Counts token checks; only the answer to the newest one, which is for the text now in the
    // field, may change the state.
    quint64 _tokenCheck = 0;
    bool _closing = false;
    // The maker's web service, the same one the update check asks.
    orva::core::HttpClient _service;
};

}  // namespace orva::app
