#pragma once

#include "ui/onboarding/steps/step_widgets.h"

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace orva::ui {

namespace onboarding {
class Spinner;
}

// Step 1: whether the Claude Code CLI was found, and how to install it when it was not.
class PrerequisitesStep final : public onboarding::StepScreen
{
    Q_OBJECT

public:
    struct Values
    {
        bool cliInstalled = false;
        std::optional<QString> cliPath;
        bool isCheckingCli = false;
    };

    static const QString kInstallCommand;
    static const QString kNodeDownloadSite;

    // The second installation instruction names the shell of the user's desktop.
    enum class Desktop { windows, macos, freedesktop };  // freedesktop: Linux and the BSDs
    static QString openTerminalInstruction(Desktop desktop);
    static Desktop currentDesktop();

    PrerequisitesStep(const Values &values, std::function<void()> checkAgain, QWidget *parent = nullptr);

    void setValues(const Values &values);

private:
    void _copyCommand();

    std::function<void()> _checkAgain;
    QFrame *_statusCard;
    QFrame *_statusCircle;
    onboarding::Spinner *_spinner;
    QLabel *_statusIcon;
    QLabel *_heading;
    QLabel *_statusLine;
    QPushButton *_checkAgainButton;
    QFrame *_installCard;
};

}  // namespace orva::ui
