/*
 * Builds the bot-token screen: an instruction card whose button hands a fixed address to the
 * caller's URL opener, a token field that reports only user edits, and an error line and a
 * connected card below it. The constructor lays out every widget once and ends by calling
 * setValues, so one path paints both the first state and every later one. setValues only swaps the
 * field's mark, border colours, texts and visibility; it never touches the field's text.
 */
#include "ui/onboarding/steps/create_bot_step.h"

#include "ui/onboarding/steps/onboarding_theme.h"
#include "ui/onboarding/steps/step_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orva::ui {

using namespace orva::ui::onboarding;

const QUrl CreateBotStep::kBotFatherUrl(QStringLiteral("https://t.me/BotFather"));
const QString CreateBotStep::kTokenHint = QStringLiteral("1234567890:ABCdefGHI-jklMNO...");

CreateBotStep::CreateBotStep(const Values &values, std::function<void(const QString &)> onTokenChanged,
                             std::function<void(const QUrl &)> openUrl, QWidget *parent)
    : StepScreen(parent)
{
    addIntro(QStringLiteral("Create a Telegram Bot"),
             QStringLiteral("You'll use this bot to send messages to Claude from your phone."));

    auto *card = makeCard(css(colors::surface), css(colors::text, 0.1), 14, QStringLiteral("instructionCard"));
    auto *cardLayout = makeHeadedCardLayout(card, Glyph::robotWide, css(colors::telegramBlue),
                                            QStringLiteral("Create a bot with BotFather"));
    cardLayout->addSpacing(2);
    cardLayout->addWidget(makeInstruction(1, QStringLiteral("Open Telegram and search for @BotFather")));
    cardLayout->addWidget(makeInstruction(2, QStringLiteral("Send /newbot and follow the prompts")));
    auto *tip = makeTip(QStringLiteral("Tip: Name the bot after the project you intend to work on"));
    // A left margin of 34 moves the tip in from the card's edge, between instructions 2 and 3.
    tip->setContentsMargins(34, 0, 0, 0);
    cardLayout->addWidget(tip);
    cardLayout->addWidget(makeInstruction(3, QStringLiteral("Copy the token it gives you and paste it below")));
    cardLayout->addSpacing(4);
    auto *open = makeOutlinedButton(QStringLiteral("Open BotFather"), Glyph::openInNew, colors::telegramBlue);
    open->setObjectName(QStringLiteral("openBotFatherButton"));
    // Captures the opener by value; an empty one makes the button do nothing.
    connect(open, &QPushButton::clicked, this, [openUrl] {
        if (openUrl)
            openUrl(kBotFatherUrl);
    });
    cardLayout->addWidget(open);
    body()->addWidget(card);
    body()->addSpacing(24);

    body()->addWidget(makeFieldLabel(QStringLiteral("Bot Token")));
    body()->addSpacing(8);
    _tokenInput = new MarkedLineEdit;
    _tokenInput->setObjectName(QStringLiteral("tokenInput"));
    _tokenInput->setTextFont(monospaceFont(13));
    _tokenInput->setPlaceholderText(kTokenHint);
    _tokenInput->setText(values.botToken);
    // Only the user's edits count as changes; filling the field when the screen opens does not.
    connect(_tokenInput, &QLineEdit::textEdited, this, [onTokenChanged](const QString &text) {
        if (onTokenChanged)
            onTokenChanged(text);
    });
    body()->addWidget(_tokenInput);

    _errorLine = makeIconLine(Glyph::errorCircle, colors::error, QString(), &_errorText);
    _errorText->setObjectName(QStringLiteral("tokenError"));
    body()->addSpacing(8);
    body()->addWidget(_errorLine);

    _connectedCard =
        makeSuccessCard(QStringLiteral("Bot connected!"), &_connectedName, QStringLiteral("botConnectedCard"));
    _connectedName->setObjectName(QStringLiteral("botUsername"));
    body()->addSpacing(8);
    body()->addWidget(_connectedCard);
    body()->addStretch(1);

    // Applies the first values so the mark, borders, error line and card match them before the
    // screen is shown.
    setValues(values);
}

void CreateBotStep::setValues(const Values &values)
{
    // A known username is what counts as connected; the token text itself is not inspected here.
    const bool connected = values.botUsername.has_value();
    // Validation wins over connected: with isValidatingToken true and a username present, the
    // spinner shows, not the check.
    if (values.isValidatingToken)
        _tokenInput->setMark(MarkedLineEdit::Mark::spinner);
    else if (connected)
        _tokenInput->setMark(MarkedLineEdit::Mark::check);
    else
        _tokenInput->setMark(MarkedLineEdit::Mark::none);

    const bool failed = values.tokenError.has_value();
    // With an error the border is the error colour at full opacity, otherwise text at 0.1; the
    // third colour becomes success once connected and is accent before that.
    _tokenInput->setBorderColors(failed ? colors::error : colors::text, failed ? 1.0 : 0.1,
                                 connected ? colors::success : colors::accent);

    _errorText->setText(values.tokenError.value_or(QString()));
    reveal(_errorLine, failed);
    // With no username this yields just "@", but the card holding it is hidden then.
    _connectedName->setText(QStringLiteral("@") + values.botUsername.value_or(QString()));
    reveal(_connectedCard, connected);
}

}  // namespace orva::ui
