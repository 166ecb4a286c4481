/*
 * Declares the user-ID step screen, whose Values carry the typed ID and the caller's verdict on
 * it; setValues repaints marks and messages without changing the typed text.
 */
#pragma once

#include "ui/onboarding/steps/step_widgets.h"

#include <QUrl>

#include <functional>

namespace orva::ui {

namespace onboarding {
class MarkedLineEdit;
}

// Step 3: find the user's numeric Telegram ID with @userinfobot and enter it.
class GetUserIdStep final : public onboarding::StepScreen
{
    Q_OBJECT

public:
    struct Values
    {
        QString userId;
        // Decided by the caller; the screen only displays it.
        bool isUserIdValid = false;
    };

    static const QUrl kUserInfoBotUrl;

    GetUserIdStep(const Values &values, std::function<void(const QString &)> onUserIdChanged,
                  std::function<void(const QUrl &)> openUrl, QWidget *parent = nullptr);

    void setValues(const Values &values);

private:
    onboarding::MarkedLineEdit *_userIdInput;
    QWidget *_errorLine;
    QFrame *_validCard;
};

}  // namespace orva::ui
