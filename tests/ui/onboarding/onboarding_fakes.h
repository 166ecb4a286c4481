#pragma once

#include "app/onboarding_fakes.h"
#include "ui/onboarding/onboarding_wizard.h"

#include <QUrl>

namespace orva::test {

// The flow's harness, and what the wizard's screens talk to besides the flow: the URL opener
// and the folder picker.
struct WizardHarness : FlowHarness
{
    QList<QUrl> openedUrls;
    std::optional<QString> nextFolder;  // what the folder picker answers; none = cancelled
    int folderPrompts = 0;

    orva::ui::OnboardingWizard::Options options()
    {
        orva::ui::OnboardingWizard::Options o;
        o.flow = flowOptions();
        o.openUrl = [this](const QUrl &url) { openedUrls << url; };
        o.chooseFolder = [this](QWidget *) -> QCoro::Task<std::optional<QString>> {
            ++folderPrompts;
            std::optional<QString> answer = nextFolder;
            co_return answer;
        };
        return o;
    }
};

inline bool walkTo(orva::ui::OnboardingWizard &wizard, WizardHarness &harness, int step,
                   const QString &folder = QStringLiteral("/work/orva-demo"))
{
    return walkTo(wizard.flow(), harness, step, folder);
}

}  // namespace orva::test
