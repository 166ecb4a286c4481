#pragma once

#include "ui/onboarding/steps/step_widgets.h"

#include <optional>

namespace orva::ui {

// Step 5: a summary of what is about to be stored, and what happens after "Launch Bot".
class ReviewStep final : public onboarding::StepScreen
{
    Q_OBJECT

public:
    struct Values
    {
        QString projectName;
        QString projectFolder;
        std::optional<QString> botUsername;
        QString userId;
    };

    explicit ReviewStep(const Values &values, QWidget *parent = nullptr);
};

}  // namespace orva::ui
