#include "app/onboarding_flow.h"

#include "app/app_state.h"
#include "core/detached_task.h"
#include "update/update_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <memory>

namespace orva::app {

using CliCheckResult = orva::core::Result<QString>;
using TelegramValidationResult = orva::core::Result<orva::telegram::BotIdentity>;

namespace {

// The real checks hold their runner through a shared pointer captured by the callable, so a
// check still in flight when the flow closes finishes on a live object.
OnboardingFlow::CliCheck defaultCliCheck()
{
    auto spawner = std::make_shared<orva::claude::ClaudeSpawner>();
    return [spawner]() -> QCoro::Task<CliCheckResult> { co_return co_await spawner->findClaudePath(); };
}

OnboardingFlow::TokenCheck defaultTokenCheck()
{
    auto validator = std::make_shared<orva::telegram::TelegramValidator>();
    return [validator](QString token) -> QCoro::Task<TelegramValidationResult> {
        co_return co_await validator->validateToken(token);
    };
}

}  // namespace

OnboardingFlow::OnboardingFlow(Options options, QObject *parent)
    : QObject(parent)
    , _options(std::move(options))
    , _service(_options.serviceApi.isEmpty() ? orva::update::UpdateService::serviceApiFromEnvironment()
                                             : _options.serviceApi,
               this)
{
    if (!_options.checkCli)
        _options.checkCli = defaultCliCheck();
    if (!_options.validateToken)
        _options.validateToken = defaultTokenCheck();
}

OnboardingFlow::~OnboardingFlow() = default;

OnboardingFlow::Options OnboardingFlow::optionsFor(OrvaTeskAppState &app)
{
    Options options;
    options.installId = app.installId();
    const QPointer<OrvaTeskAppState> controller(&app);
    options.onComplete = [controller](const orva::core::ProjectConfig &project) {
        if (controller)
            orva::core::startDetached(controller->projectEditor().completeOnboarding(project), controller.data());
    };
    options.onSkip = [controller] {
        if (controller)
            orva::core::startDetached(controller->skipOnboarding(), controller.data());
    };
    // Handed over on the next turn of the event loop: a check may finish while the wizard is still
    // being built for the controller's own redraw, and must not start another redraw from there.
    options.onCliChecked = [controller](const CliCheckResult &result) {
        if (!controller)
            return;
        QMetaObject::invokeMethod(
            controller.data(), [controller, result] { controller->applyCliCheck(result); }, Qt::QueuedConnection);
    };
    return options;
}

QString OnboardingFlow::stepTitle(int step)
{
    switch (step) {
    case 0:
        return QStringLiteral("Welcome");
    case 1:
        return QStringLiteral("Prerequisites");
    case 2:
        return QStringLiteral("Create Bot");
    case 3:
        return QStringLiteral("User ID");
    case 4:
        return QStringLiteral("Project");
    case 5:
        return QStringLiteral("Launch");
    default:
        return {};
    }
}

void OnboardingFlow::start()
{
    _trackOnboardingStarted();
    orva::core::startDetached(checkClaudeCli(), this);
}

bool OnboardingFlow::canProceed() const
{
    switch (_state.currentStep) {
    case 0:
        return true;
    case 1:
        return _state.cliInstalled;
    case 2:
        return _state.botUsername.has_value();
    case 3:
        return _state.isUserIdValid;
    case 4:
        return !_state.projectFolder.isEmpty() && !_state.projectName.isEmpty();
    case 5:
        return true;
    default:
        return false;
    }
}

void OnboardingFlow::nextStep()
{
    if (!canProceed() || _closing)
        return;
    if (_state.currentStep == kStepCount - 1) {
        complete();
        return;
    }
    ++_state.currentStep;
    Q_EMIT changed();
}

void OnboardingFlow::previousStep()
{
    if (_state.currentStep == 0 || _closing)
        return;
    --_state.currentStep;
    Q_EMIT changed();
}

void OnboardingFlow::complete()
{
    // The controller stores the project and starts its bot over several waits, while the
    // wizard is still on screen; a second press must not hand the same project over again.
    if (_closing)
        return;
    _closing = true;
    Q_EMIT changed();
    const orva::core::ProjectConfig project(_state.projectName, _state.projectFolder, _state.botToken, _state.userId);
    // The controller may replace (and delete) the wizard, and this flow with it, from inside
    // the call: nothing after it.
    if (_options.onComplete)
        _options.onComplete(project);
}

void OnboardingFlow::skip()
{
    if (_closing || _state.currentStep != 0)
        return;
    _closing = true;
    if (_options.onSkip)
        _options.onSkip();
}

QCoro::Task<> OnboardingFlow::checkClaudeCli()
{
    QPointer<OnboardingFlow> self(this);
    _state.isCheckingCli = true;
    Q_EMIT changed();

    const CliCheck check = _options.checkCli;
    const CliCheckResult result = co_await check();
    if (!self)
        co_return;

    _state.cliInstalled = result.ok();
    _state.cliPath.reset();
    if (result && !result.value().isEmpty())
        _state.cliPath = result.value();
    _state.isCheckingCli = false;
    if (result && !_state.cliEventSent) {
        _state.cliEventSent = true;
        trackEvent(QStringLiteral("claudecli_complete"));
    }
    // The main screen's CLI warning comes from the controller's own check at start-up; a CLI
    // installed while the wizard was open must not leave it standing after the wizard.
    if (_options.onCliChecked)
        _options.onCliChecked(result);
    if (self)
        Q_EMIT changed();
}

void OnboardingFlow::validateBotToken(const QString &text)
{
    _state.botToken = text;
    _state.botUsername.reset();
    _state.tokenError.reset();
    const quint64 check = ++_tokenCheck;
    // Without a check for the text now in the field, no spinner either.
    _state.isValidatingToken = text.size() >= kMinTokenLengthToCheck;
    Q_EMIT changed();
    if (_state.isValidatingToken)
        orva::core::startDetached(_runTokenCheck(check, text), this);
}

QCoro::Task<> OnboardingFlow::_runTokenCheck(quint64 check, QString token)
{
    QPointer<OnboardingFlow> self(this);
    const TokenCheck validate = _options.validateToken;
    const TelegramValidationResult result = co_await validate(token);
    // An answer for a text the user has since changed says nothing about the field.
    if (!self || check != _tokenCheck)
        co_return;

    _state.isValidatingToken = false;
    if (result) {
        _state.botUsername = result.value().username;
        _state.tokenError.reset();
    } else {
        _state.botUsername.reset();
        _state.tokenError = result.error().message;
    }
    Q_EMIT changed();
}

void OnboardingFlow::onUserIdChanged(const QString &text)
{
    _state.userId = text;
    _state.isUserIdValid = orva::telegram::TelegramValidator::isValidUserId(text);
    Q_EMIT changed();
}

void OnboardingFlow::onProjectSelected(const QString &folder, const QString &name)
{
    _state.projectFolder = folder;
    _state.projectName = name;
    Q_EMIT changed();
}

void OnboardingFlow::_trackOnboardingStarted()
{
    if (_state.startedSent)
        return;
    _state.startedSent = true;
    trackEvent(QStringLiteral("started"));
}

void OnboardingFlow::trackEvent(const QString &event)
{
    const QJsonObject body{{QStringLiteral("event"), event}, {QStringLiteral("installId"), _options.installId}};
    // The answer is not read and failures are not reported.
    _service.postAndForget(QStringLiteral("/v1/events/onboarding"), QByteArrayLiteral("application/json"),
                           QJsonDocument(body).toJson(QJsonDocument::Compact),
                           std::chrono::milliseconds(kEventTimeoutMs));
}

}  // namespace orva::app
