#pragma once

#include "claude/claude_spawner.h"
#include "core/settings.h"
#include "telegram/telegram_validator.h"
#include "ui/onboarding/steps/select_project_step.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QNetworkAccessManager;
class QPushButton;
class QVBoxLayout;

namespace orva::app {
class OrvaTeskAppState;
}

namespace orva::ui {

class StepIndicator;

// The first-run wizard: six steps from a fresh installation to a first project with a working
// bot. It keeps what the user enters while the user moves between the steps and hands the
// finished project to the controller; it stores nothing itself.
class OnboardingWizard final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kStepCount = 6;
    // Token texts shorter than this are not sent for checking.
    static constexpr int kMinTokenLengthToCheck = 20;
    static constexpr int kEventTimeoutMs = 5000;

    using CliCheck = std::function<QCoro::Task<orva::claude::CliCheckResult>()>;
    using TokenCheck = std::function<QCoro::Task<orva::telegram::TelegramValidationResult>(QString token)>;

    struct Options
    {
        // The installation's identifier, sent with the milestone events.
        QString installId;
        // The finished project; called at most once per wizard.
        std::function<void(const orva::core::ProjectConfig &project)> onComplete;
        // The user skipped the wizard; called at most once, and never after onComplete.
        std::function<void()> onSkip;

        // Seams for tests and for the shell; an empty one uses the real thing.
        CliCheck checkCli;                                 // a CLI runner of the wizard's own
        TokenCheck validateToken;                          // a TelegramValidator
        std::function<void(const QUrl &)> openUrl;         // the desktop's URL opener
        SelectProjectStep::FolderChooser chooseFolder;     // the system's folder picker
        QString serviceApi;                                // serviceApiBase()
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

    explicit OnboardingWizard(Options options, QWidget *parent = nullptr);
    ~OnboardingWizard() override;

    // The wiring to the controller: installId from the settings, onComplete to
    // _completeOnboarding, onSkip to _skipOnboarding.
    static Options optionsFor(orva::app::OrvaTeskAppState &app);
    // A wizard on the controller, for the window's root screen (RootView::OnboardingFactory).
    static QWidget *create(orva::app::OrvaTeskAppState &app, QWidget *parent);
    // $ORVA_TESK_SERVICE_API when set and not empty, else the build's address; no trailing "/".
    static QString serviceApiBase();
    static QString stepTitle(int step);

    const State &state() const { return _state; }
    // The screen of the current step (a WelcomeStep, PrerequisitesStep, ...).
    QWidget *stepScreen() const { return _stepScreen; }
    // True once the project was handed over or the wizard was skipped.
    bool isClosing() const { return _closing; }

    bool _canProceed() const;
    void _nextStep();
    void _previousStep();
    void _complete();
    void _skip();
    QCoro::Task<> _checkClaudeCli();
    void _validateBotToken(const QString &text);
    void _onUserIdChanged(const QString &text);
    void _onProjectSelected(const QString &folder, const QString &name);
    void _trackEvent(const QString &event);

private:
    QWidget *_buildHeader();
    QWidget *_buildNavigationBar();
    // A fresh screen for the current step, given the wizard's values.
    QWidget *_buildStepContent();
    void _trackOnboardingStarted();
    QCoro::Task<> _runTokenCheck(quint64 check, QString token);
    void _openUrl(const QUrl &url);
    // Every change of state ends here: header, step screen and navigation bar follow the state.
    void _redraw();
    void _refreshStepScreen();
    void _styleMainButton(bool enabled);

    Options _options;
    State _state;
    // Counts token checks; only the answer to the newest one, which is for the text now in the
    // field, may change the state.
    quint64 _tokenCheck = 0;
    bool _closing = false;

    QNetworkAccessManager *_network;
    QPushButton *_skipButton = nullptr;
    QLabel *_titleLabel = nullptr;
    QLabel *_progressLabel = nullptr;
    StepIndicator *_indicator = nullptr;
    QVBoxLayout *_contentLayout = nullptr;
    QPointer<QWidget> _stepScreen;
    int _shownStep = -1;
    QPushButton *_backButton = nullptr;
    QPushButton *_mainButton = nullptr;
    int _mainButtonStep = -1;
};

}  // namespace orva::ui
