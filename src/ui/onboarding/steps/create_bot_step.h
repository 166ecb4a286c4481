#pragma once

#include "ui/onboarding/steps/step_widgets.h"

#include <QUrl>

#include <functional>
#include <optional>

class QLabel;

namespace orva::ui {

namespace onboarding {
class MarkedLineEdit;
}

// Step 2: create a bot with @BotFather and paste its token; the wizard checks each change.
class CreateBotStep final : public onboarding::StepScreen
{
    Q_OBJECT

public:
    struct Values
    {
        QString botToken;
        std::optional<QString> botUsername;
        bool isValidatingToken = false;
        std::optional<QString> tokenError;
    };

    static const QUrl kBotFatherUrl;
    // The input's hint: shaped like a token, cut short.
    static const QString kTokenHint;

    CreateBotStep(const Values &values, std::function<void(const QString &)> onTokenChanged,
                  std::function<void(const QUrl &)> openUrl, QWidget *parent = nullptr);

    // Shows the wizard's current values; the text in the field stays as typed.
    void setValues(const Values &values);

private:
    onboarding::MarkedLineEdit *_tokenInput;
    QWidget *_errorLine;
    QLabel *_errorText;
    QFrame *_connectedCard;
    QLabel *_connectedName;
};

}  // namespace orva::ui
