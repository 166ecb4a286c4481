// The wizard's wiring to the application controller, kept apart from the wizard itself, which
// knows only its callbacks.

#include "ui/onboarding/onboarding_wizard.h"

#include "app/app_state.h"
#include "core/detached_task.h"

#include <QPointer>

namespace orva::ui {

OnboardingWizard::Options OnboardingWizard::optionsFor(orva::app::OrvaTeskAppState &app)
{
    Options options;
    options.installId = app.installId();
    const QPointer<orva::app::OrvaTeskAppState> controller(&app);
    options.onComplete = [controller](const orva::core::ProjectConfig &project) {
        if (controller)
            orva::core::startDetached(controller->_completeOnboarding(project), controller.data());
    };
    options.onSkip = [controller] {
        if (controller)
            orva::core::startDetached(controller->_skipOnboarding(), controller.data());
    };
    return options;
}

QWidget *OnboardingWizard::create(orva::app::OrvaTeskAppState &app, QWidget *parent)
{
    return new OnboardingWizard(optionsFor(app), parent);
}

}  // namespace orva::ui
