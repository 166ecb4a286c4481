#include "ui/onboarding/onboarding_wizard.h"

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
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orva::ui {

using namespace orva::ui::onboarding;
using orva::app::OnboardingFlow;

namespace {

constexpr int kSideSlotWidth = 72;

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
    , _flow(new OnboardingFlow(std::move(_options.flow), this))
{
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
    connect(_flow, &OnboardingFlow::changed, this, &OnboardingWizard::_redraw);
    _flow->start();
}

OnboardingWizard::~OnboardingWizard() = default;

QWidget *OnboardingWizard::create(orva::app::OrvaTeskAppState &app, QWidget *parent)
{
    return new OnboardingWizard({OnboardingFlow::optionsFor(app), {}, {}}, parent);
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
    connect(_skipButton, &QPushButton::clicked, _flow, &OnboardingFlow::skip);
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

    _indicator = new StepIndicator(_flow->state().currentStep, kStepCount);
    layout->addWidget(_indicator);
    return header;
}

QWidget *OnboardingWizard::_buildNavigationBar()
{
    auto *bar = makeBox(
        QStringLiteral("background: transparent; border: none; border-top: 1px solid %1;").arg(css(colors::divider)),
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
    connect(_backButton, &QPushButton::clicked, _flow, &OnboardingFlow::previousStep);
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
    connect(_mainButton, &QPushButton::clicked, _flow, &OnboardingFlow::nextStep);
    layout->addWidget(_mainButton);
    return bar;
}

QWidget *OnboardingWizard::_buildStepContent()
{
    const auto openUrl = [this](const QUrl &url) { _openUrl(url); };
    OnboardingFlow *flow = _flow;
    const OnboardingFlow::State &state = flow->state();
    switch (state.currentStep) {
    case 0:
        return new WelcomeStep;
    case 1:
        return new PrerequisitesStep({state.cliInstalled, state.cliPath, state.isCheckingCli},
                                     [flow] { orva::core::startDetached(flow->checkClaudeCli(), flow); });
    case 2:
        return new CreateBotStep(
            {state.botToken, state.botUsername, state.isValidatingToken, state.tokenError},
            [flow](const QString &text) { flow->validateBotToken(text); }, openUrl);
    case 3:
        return new GetUserIdStep(
            {state.userId, state.isUserIdValid}, [flow](const QString &text) { flow->onUserIdChanged(text); }, openUrl);
    case 4:
        return new SelectProjectStep(
            {state.projectFolder, state.projectName},
            [flow](const QString &folder, const QString &name) { flow->onProjectSelected(folder, name); },
            _options.chooseFolder);
    default:
        return new ReviewStep({state.projectName, state.projectFolder, state.botUsername, state.userId});
    }
}

void OnboardingWizard::_redraw()
{
    const int step = _flow->state().currentStep;
    _skipButton->setVisible(step == 0);
    _titleLabel->setText(OnboardingFlow::stepTitle(step));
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
    _styleMainButton(_flow->canProceed() && !_flow->isClosing());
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
    const OnboardingFlow::State &state = _flow->state();
    if (_shownStep != state.currentStep) {
        // A step screen is opened afresh each time the wizard comes to its step.
        if (_stepScreen) {
            _contentLayout->removeWidget(_stepScreen);
            _stepScreen->hide();
            _stepScreen->deleteLater();
        }
        _stepScreen = _buildStepContent();
        _contentLayout->addWidget(_stepScreen);
        _shownStep = state.currentStep;
        return;
    }
    if (auto *screen = qobject_cast<PrerequisitesStep *>(_stepScreen))
        screen->setValues({state.cliInstalled, state.cliPath, state.isCheckingCli});
    else if (auto *screen = qobject_cast<CreateBotStep *>(_stepScreen))
        screen->setValues({state.botToken, state.botUsername, state.isValidatingToken, state.tokenError});
    else if (auto *screen = qobject_cast<GetUserIdStep *>(_stepScreen))
        screen->setValues({state.userId, state.isUserIdValid});
    else if (auto *screen = qobject_cast<SelectProjectStep *>(_stepScreen))
        screen->setValues({state.projectFolder, state.projectName});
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
