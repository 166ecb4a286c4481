#pragma once

#include "ui/onboarding/steps/step_widgets.h"

namespace orva::ui {

// Step 0: what the wizard is about to do.
class WelcomeStep final : public onboarding::StepScreen
{
    Q_OBJECT

public:
    explicit WelcomeStep(QWidget *parent = nullptr);
};

}  // namespace orva::ui
