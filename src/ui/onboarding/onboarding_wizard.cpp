#include "ui/onboarding/onboarding_wizard.h"

#include "build_config.h"
#include "core/detached_task.h"
#include "ui/icons.h"
#include "ui/onboarding/steps/create_bot_step.h"
#include "ui/onboarding/steps/get_user_id_step.h"
#include "ui/onboarding/steps/onboarding_theme.h"
#include "ui/onboarding/steps/prerequisites_step.h"
#include "ui/onboarding/steps/review_step.h"
#include "ui/onboarding/steps/step_indicator.h"
#include "ui/onboarding/steps/welcome_step.h"

#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace orva::ui {

using namespace orva::ui::onboarding;
using orva::claude::CliCheckResult;
using orva::telegram::TelegramValidationResult;

namespace {

constexpr int kSideSlotWidth = 72;

// The real checks hold their runner through a shared pointer captured by the callable, so a
// check still in flight when the wizard closes finishes on a live object.
OnboardingWizard::CliCheck defaultCliCheck()
{
    auto spawner = std::make_shared<orva::claude::ClaudeSpawner>();
    return [spawner]() -> QCoro::Task<CliCheckResult> { co_return co_await spawner->checkInstalled(); };
}

OnboardingWizard::TokenCheck defaultTokenCheck()
{
    auto validator = std::make_shared<orva::telegram::TelegramValidator>();
    return [validator](QString token) -> QCoro::Task<TelegramValidationResult> {
        co_return co_await validator->validateToken(token);
    };
}

QPushButton *textButton(const QString &text, const QColor &color)
{
    auto *button = new QPushButton(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                         " font-size: 14px; padding: 8px 6px; text-align: left; }"
                                         "QPushButton:hover { color: %2; }")
                              .arg(css(color), css(colors::text)));
    return button;
}

}  // namespace

OnboardingWizard::OnboardingWizard(Options options, QWidget *parent)
    : QWidget(parent)
    , _options(std::move(options))
    , _network(new QNetworkAccessManager(this))
{
    if (!_options.checkCli)
        _options.checkCli = defaultCliCheck();
    if (!_options.validateToken)
        _options.validateToken = defaultTokenCheck();
    if (_options.serviceApi.isEmpty())
        _options.serviceApi = serviceApiBase();

    setObjectName(QStringLiteral("onboardingWizard"));
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, colors::background);
    page.setColor(QPalette::WindowText, colors::text);
    page.setColor(QPalette::Text, colors::text);
    page.setColor(QPalette::PlaceholderText, withAlpha(colors::text, 0.3));
    setPalette(page);
    QFont base = font();
    base.setPixelSize(14);
    setFont(base);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_buildHeader());
    _contentLayout = new QVBoxLayout;
    _contentLayout->setContentsMargins(0, 0, 0, 0);
    root->addLayout(_contentLayout, 1);
    root->addWidget(_buildNavigationBar());

    _redraw();

    _trackOnboardingStarted();
    orva::core::startDetached(_checkClaudeCli(), this);
}

OnboardingWizard::~OnboardingWizard() = default;


QString OnboardingWizard::serviceApiBase()
{
    QString base = qEnvironmentVariable("ORVA_TESK_SERVICE_API").trimmed();
    if (base.isEmpty())
        base = QString::fromUtf8(orva::build::kServiceApi);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString OnboardingWizard::stepTitle(int step)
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

QWidget *OnboardingWizard::_buildHeader()
{
    auto *header = new QWidget;
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(16, 14, 16, 10);
    layout->setSpacing(14);

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    _skipButton = textButton(QStringLiteral("Skip"), colors::dimText);
    _skipButton->setObjectName(QStringLiteral("skipButton"));
    _skipButton->setFixedWidth(kSideSlotWidth);
    QSizePolicy keepPlace = _skipButton->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    _skipButton->setSizePolicy(keepPlace);
    connect(_skipButton, &QPushButton::clicked, this, &OnboardingWizard::_skip);
    row->addWidget(_skipButton);
    row->addStretch(1);
    _titleLabel = new QLabel;
    _titleLabel->setObjectName(QStringLiteral("stepTitle"));
    _titleLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 600;").arg(css(colors::text)));
    row->addWidget(_titleLabel);
    row->addStretch(1);
    _progressLabel = new QLabel;
    _progressLabel->setObjectName(QStringLiteral("progress"));
    _progressLabel->setFixedWidth(kSideSlotWidth);
    _progressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _progressLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(css(colors::dimText)));
    row->addWidget(_progressLabel);
    layout->addLayout(row);

    _indicator = new StepIndicator(_state.currentStep, kStepCount);
    layout->addWidget(_indicator);
    return header;
}

QWidget *OnboardingWizard::_buildNavigationBar()
{
    auto *bar = makeBox(QStringLiteral("background: transparent; border: none; border-top: 1px solid %1;")
                            .arg(css(colors::divider)),
                        QStringLiteral("navigationBar"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 14, 16, 16);

    _backButton = textButton(QStringLiteral("Back"), withAlpha(colors::text, 0.7));
    _backButton->setObjectName(QStringLiteral("backButton"));
    _backButton->setIcon(
        glyphIcon(Glyph::arrowBack, withAlpha(colors::text, 0.7), withAlpha(colors::text, 0.3), 16, kGlyphPixelRatio));
    _backButton->setIconSize({16, 16});
    QSizePolicy keepPlace = _backButton->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    _backButton->setSizePolicy(keepPlace);
    connect(_backButton, &QPushButton::clicked, this, &OnboardingWizard::_previousStep);
    layout->addWidget(_backButton);
    layout->addStretch(1);

    _mainButton = new QPushButton;
    _mainButton->setObjectName(QStringLiteral("mainButton"));
    _mainButton->setCursor(Qt::PointingHandCursor);
    _mainButton->setMinimumHeight(44);
    _mainButton->setIconSize({18, 18});
    auto *glow = new QGraphicsDropShadowEffect(_mainButton);
    glow->setColor(withAlpha(colors::accent, 0.45));
    glow->setBlurRadius(24);
    glow->setOffset(0, 4);
    _mainButton->setGraphicsEffect(glow);
    connect(_mainButton, &QPushButton::clicked, this, &OnboardingWizard::_nextStep);
    layout->addWidget(_mainButton);
    return bar;
}

QWidget *OnboardingWizard::_buildStepContent()
{
    const auto openUrl = [this](const QUrl &url) { _openUrl(url); };
    switch (_state.currentStep) {
    case 0:
        return new WelcomeStep;
    case 1:
        return new PrerequisitesStep({_state.cliInstalled, _state.cliPath, _state.isCheckingCli},
                                     [this] { orva::core::startDetached(_checkClaudeCli(), this); });
    case 2:
        return new CreateBotStep({_state.botToken, _state.botUsername, _state.isValidatingToken, _state.tokenError},
                                 [this](const QString &text) { _validateBotToken(text); }, openUrl);
    case 3:
        return new GetUserIdStep({_state.userId, _state.isUserIdValid},
                                 [this](const QString &text) { _onUserIdChanged(text); }, openUrl);
    case 4:
        return new SelectProjectStep(
            {_state.projectFolder, _state.projectName},
            [this](const QString &folder, const QString &name) { _onProjectSelected(folder, name); },
            _options.chooseFolder);
    default:
        return new ReviewStep({_state.projectName, _state.projectFolder, _state.botUsername, _state.userId});
    }
}

void OnboardingWizard::_redraw()
{
    const int step = _state.currentStep;
    _skipButton->setVisible(step == 0);
    _titleLabel->setText(stepTitle(step));
    _progressLabel->setText(QStringLiteral("%1/%2").arg(step + 1).arg(kStepCount));
    _indicator->setCurrentStep(step);

    _refreshStepScreen();

    _backButton->setVisible(step > 0);
    if (_mainButtonStep != step) {
        _mainButtonStep = step;
        const bool last = step == kStepCount - 1;
        _mainButton->setText(last ? QStringLiteral("Launch Bot") : QStringLiteral("Continue"));
        _mainButton->setIcon(glyphIcon(last ? Glyph::rocket : Glyph::arrowForward, colors::text,
                                       withAlpha(colors::text, 0.3), 18, kGlyphPixelRatio));
        // The forward arrow follows the text; the rocket leads it.
        _mainButton->setLayoutDirection(last ? Qt::LeftToRight : Qt::RightToLeft);
    }
    _styleMainButton(_canProceed() && !_closing);
}

void OnboardingWizard::_styleMainButton(bool enabled)
{
    _mainButton->setEnabled(enabled);
    _mainButton->graphicsEffect()->setEnabled(enabled);
    _mainButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                       " font-size: 15px; font-weight: 600; padding: 0 22px; }"
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(accentGradientCss(), css(colors::text), css(colors::text, 0.05), css(colors::text, 0.3)));
}

void OnboardingWizard::_refreshStepScreen()
{
    if (_shownStep != _state.currentStep) {
        // A step screen is opened afresh each time the wizard comes to its step.
        if (_stepScreen) {
            _contentLayout->removeWidget(_stepScreen);
            _stepScreen->hide();
            _stepScreen->deleteLater();
        }
        _stepScreen = _buildStepContent();
        _contentLayout->addWidget(_stepScreen);
        _shownStep = _state.currentStep;
        return;
    }
    if (auto *screen = qobject_cast<PrerequisitesStep *>(_stepScreen))
        screen->setValues({_state.cliInstalled, _state.cliPath, _state.isCheckingCli});
    else if (auto *screen = qobject_cast<CreateBotStep *>(_stepScreen))
        screen->setValues({_state.botToken, _state.botUsername, _state.isValidatingToken, _state.tokenError});
    else if (auto *screen = qobject_cast<GetUserIdStep *>(_stepScreen))
        screen->setValues({_state.userId, _state.isUserIdValid});
    else if (auto *screen = qobject_cast<SelectProjectStep *>(_stepScreen))
        screen->setValues({_state.projectFolder, _state.projectName});
}

bool OnboardingWizard::_canProceed() const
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

void OnboardingWizard::_nextStep()
{
    if (!_canProceed() || _closing)
        return;
    if (_state.currentStep == kStepCount - 1) {
        _complete();
        return;
    }
    ++_state.currentStep;
    _redraw();
}

void OnboardingWizard::_previousStep()
{
    if (_state.currentStep == 0 || _closing)
        return;
    --_state.currentStep;
    _redraw();
}

void OnboardingWizard::_complete()
{
    // The controller stores the project and starts its bot over several waits, while this
    // wizard is still on screen; a second press must not hand the same project over again.
    if (_closing)
        return;
    _closing = true;
    _redraw();
    const orva::core::ProjectConfig project(_state.projectName, _state.projectFolder, _state.botToken, _state.userId);
    // The controller may replace (and delete) this wizard from inside the call: nothing after it.
    if (_options.onComplete)
        _options.onComplete(project);
}

void OnboardingWizard::_skip()
{
    if (_closing || _state.currentStep != 0)
        return;
    _closing = true;
    if (_options.onSkip)
        _options.onSkip();
}

QCoro::Task<> OnboardingWizard::_checkClaudeCli()
{
    QPointer<OnboardingWizard> self(this);
    _state.isCheckingCli = true;
    _redraw();

    const CliCheck check = _options.checkCli;
    const CliCheckResult result = co_await check();
    if (!self)
        co_return;

    _state.cliInstalled = result.installed;
    _state.cliPath = result.path;
    _state.isCheckingCli = false;
    if (result.installed && !_state.cliEventSent) {
        _state.cliEventSent = true;
        _trackEvent(QStringLiteral("claudecli_complete"));
    }
    _redraw();
}

void OnboardingWizard::_validateBotToken(const QString &text)
{
    _state.botToken = text;
    _state.botUsername.reset();
    _state.tokenError.reset();
    const quint64 check = ++_tokenCheck;
    // Without a check for the text now in the field, no spinner either.
    _state.isValidatingToken = text.size() >= kMinTokenLengthToCheck;
    _redraw();
    if (_state.isValidatingToken)
        orva::core::startDetached(_runTokenCheck(check, text), this);
}

QCoro::Task<> OnboardingWizard::_runTokenCheck(quint64 check, QString token)
{
    QPointer<OnboardingWizard> self(this);
    const TokenCheck validate = _options.validateToken;
    const TelegramValidationResult result = co_await validate(token);
    // An answer for a text the user has since changed says nothing about the field.
    if (!self || check != _tokenCheck)
        co_return;

    _state.isValidatingToken = false;
    if (result.isValid) {
        _state.botUsername = result.username;
        _state.tokenError.reset();
    } else {
        _state.botUsername.reset();
        _state.tokenError = result.error;
    }
    _redraw();
}

void OnboardingWizard::_onUserIdChanged(const QString &text)
{
    _state.userId = text;
    _state.isUserIdValid = orva::telegram::TelegramValidator::isValidUserId(text);
    _redraw();
}

void OnboardingWizard::_onProjectSelected(const QString &folder, const QString &name)
{
    _state.projectFolder = folder;
    _state.projectName = name;
    _redraw();
}

void OnboardingWizard::_trackOnboardingStarted()
{
    if (_state.startedSent)
        return;
    _state.startedSent = true;
    _trackEvent(QStringLiteral("started"));
}

void OnboardingWizard::_trackEvent(const QString &event)
{
    QNetworkRequest request(QUrl(_options.serviceApi + QStringLiteral("/v1/events/onboarding")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kEventTimeoutMs);
    const QJsonObject body{{QStringLiteral("event"), event}, {QStringLiteral("installId"), _options.installId}};
    // The answer is not read and failures are not reported: the reply only has to go away.
    QNetworkReply *reply = _network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

void OnboardingWizard::_openUrl(const QUrl &url)
{
    if (_options.openUrl) {
        _options.openUrl(url);
        return;
    }
    // Answers false when no handler can open it; then nothing happens.
    QDesktopServices::openUrl(url);
}

}  // namespace orva::ui
