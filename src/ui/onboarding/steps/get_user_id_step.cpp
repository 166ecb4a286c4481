/*
 * Builds the user-ID screen: an instruction card whose button passes a fixed address to the
 * caller's URL opener, an ID field that reports only user edits, a fixed error line and a success
 * card. Validity is never computed here; the caller supplies isUserIdValid through setValues,
 * which the constructor also calls, so the first paint and every later update share one path.
 */
#include "ui/onboarding/steps/get_user_id_step.h"

#include "ui/onboarding/steps/onboarding_theme.h"
#include "ui/onboarding/steps/step_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orva::ui {

using namespace orva::ui::onboarding;

const QUrl GetUserIdStep::kUserInfoBotUrl(QStringLiteral("https://t.me/userinfobot"));

GetUserIdStep::GetUserIdStep(const Values &values, std::function<void(const QString &)> onUserIdChanged,
                             std::function<void(const QUrl &)> openUrl, QWidget *parent)
    : StepScreen(parent)
{
    addIntro(QStringLiteral("Get Your Telegram User ID"),
             QStringLiteral("This ensures only you can control your bot."));

    auto *card = makeCard(css(colors::surface), css(colors::text, 0.1), 14, QStringLiteral("instructionCard"));
    auto *cardLayout =
        makeHeadedCardLayout(card, Glyph::person, css(colors::telegramBlue), QStringLiteral("Find your User ID"));
    cardLayout->addSpacing(2);
    cardLayout->addWidget(makeInstruction(1, QStringLiteral("Open Telegram and search for @userinfobot")));
    cardLayout->addWidget(makeInstruction(2, QStringLiteral("Send any message to the bot")));
    cardLayout->addWidget(makeInstruction(3, QStringLiteral("Copy the \"Id\" number it sends back")));
    cardLayout->addSpacing(4);
    auto *open =
        makeOutlinedButton(QStringLiteral("Open @userinfobot in Telegram"), Glyph::openInNew, colors::telegramBlue);
    open->setObjectName(QStringLiteral("openUserInfoBotButton"));
    // An empty opener leaves the button inert.
    connect(open, &QPushButton::clicked, this, [openUrl] {
        if (openUrl)
            openUrl(kUserInfoBotUrl);
    });
    cardLayout->addWidget(open);
    body()->addWidget(card);
    body()->addSpacing(24);

    body()->addWidget(makeFieldLabel(QStringLiteral("Your Telegram User ID")));
    body()->addSpacing(8);
    _userIdInput = new MarkedLineEdit;
    _userIdInput->setObjectName(QStringLiteral("userIdInput"));
    QFont font = monospaceFont(15);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    _userIdInput->setTextFont(font);
    // A hint for on-screen keyboards only; letters can still be typed and are reported.
    _userIdInput->setInputMethodHints(Qt::ImhPreferNumbers);
    _userIdInput->setPlaceholderText(QStringLiteral("1234567890"));
    _userIdInput->setText(values.userId);
    // textEdited fires only for user edits, so the setText above does not report the stored ID
    // back to the caller.
    connect(_userIdInput, &QLineEdit::textEdited, this, [onUserIdChanged](const QString &text) {
        if (onUserIdChanged)
            onUserIdChanged(text);
    });
    body()->addWidget(_userIdInput);

    // Needed only to name the error label; its message is fixed here and never changes.
    QLabel *errorText = nullptr;
    _errorLine = makeIconLine(Glyph::errorCircle, colors::error, QStringLiteral("User ID should contain only numbers"),
                              &errorText);
    errorText->setObjectName(QStringLiteral("userIdError"));
    body()->addSpacing(8);
    body()->addWidget(_errorLine);

    // No name label is requested, so the card shows just its heading.
    _validCard = makeSuccessCard(QStringLiteral("User ID looks good!"), nullptr, QStringLiteral("userIdValidCard"));
    body()->addSpacing(8);
    body()->addWidget(_validCard);
    body()->addStretch(1);

    // Paints the starting state from the given values.
    setValues(values);
}

void GetUserIdStep::setValues(const Values &values)
{
    // An empty field is never flagged: "" shows neither error nor success, while "12a" with
    // isUserIdValid false shows the error line.
    const bool invalid = !values.userId.isEmpty() && !values.isUserIdValid;
    // The check mark, success colour and success card all follow isUserIdValid alone.
    _userIdInput->setMark(values.isUserIdValid ? MarkedLineEdit::Mark::check : MarkedLineEdit::Mark::none);
    _userIdInput->setBorderColors(invalid ? colors::error : colors::text, invalid ? 1.0 : 0.1,
                                  values.isUserIdValid ? colors::success : colors::accent);
    reveal(_errorLine, invalid);
    reveal(_validCard, values.isUserIdValid);
}

}  // namespace orva::ui
