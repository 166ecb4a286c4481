#pragma once

#include "app/onboarding_flow.h"
#include "ui/onboarding/steps/select_project_step.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orva::app {
class OrvaTeskAppState;
}

namespace orva::ui {

class StepIndicator;

// The first-run wizard's screens: a header with the step's title and progress, the current step's
// screen and the navigation bar, all drawn from an OnboardingFlow, which decides everything.
class OnboardingWizard final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kStepCount = orva::app::OnboardingFlow::kStepCount;

    struct Options
    {
        // What the wizard decides and whom it tells: the controller's wiring, or a test's.
        orva::app::OnboardingFlow::Options flow;

        // Seams for tests and for the shell; an empty one uses the real thing.
        std::function<void(const QUrl &)> openUrl;  // the desktop's URL opener
        SelectProjectStep::FolderChooser chooseFolder;  // the system's folder picker
    };

    explicit OnboardingWizard(Options options, QWidget *parent = nullptr);
    ~OnboardingWizard() override;

    // A wizard on the controller, for the window's root screen (RootView::OnboardingFactory).
    static QWidget *create(orva::app::OrvaTeskAppState &app, QWidget *parent);

    // The flow this wizard draws; its operations are what the wizard's buttons and fields call.
    orva::app::OnboardingFlow &flow() const { return *_flow; }
    // The screen of the current step (a WelcomeStep, PrerequisitesStep, ...).
    QWidget *stepScreen() const { return _stepScreen; }

private:
    QWidget *_buildHeader();
    QWidget *_buildNavigationBar();
    // A fresh screen for the current step, given the flow's values.
    QWidget *_buildStepContent();
    void _openUrl(const QUrl &url);
    // Every change of the flow ends here: header, step screen and navigation bar follow its state.
    void _redraw();
    void _refreshStepScreen();
    void _styleMainButton(bool enabled);

    Options _options;
    orva::app::OnboardingFlow *_flow;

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
