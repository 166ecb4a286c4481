#include "ui/onboarding/steps/welcome_step.h"

#include "ui/onboarding/steps/onboarding_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orva::ui {

using namespace orva::ui::onboarding;

namespace {

QWidget *checkItem(const QString &text)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *mark = makeIconTile(Glyph::check, colors::accent, css(colors::accent, 0.2), 24, 14, 12);
    layout->addWidget(mark, 0, Qt::AlignTop);
    layout->addWidget(makeText(text, colors::text, 0.9, 14), 1);
    return row;
}

}  // namespace

WelcomeStep::WelcomeStep(QWidget *parent) : StepScreen(parent)
{
    body()->addStretch(1);

    auto *tile = makeIconTile(Glyph::code, colors::text, accentGradientCss(), 80, 40, 22);
    auto *glow = new QGraphicsDropShadowEffect(tile);
    glow->setColor(withAlpha(colors::accent, 0.5));
    glow->setBlurRadius(36);
    glow->setOffset(0, 6);
    tile->setGraphicsEffect(glow);
    body()->addWidget(tile, 0, Qt::AlignHCenter);
    body()->addSpacing(28);

    auto *title = makeTitle(QStringLiteral("Welcome to Orva Tesk"), 26);
    title->setAlignment(Qt::AlignCenter);
    body()->addWidget(title);
    body()->addSpacing(10);

    auto *tagline = makeText(QStringLiteral("Code from anywhere using Telegram"), colors::text, 0.7, 15);
    tagline->setAlignment(Qt::AlignCenter);
    body()->addWidget(tagline);
    body()->addSpacing(32);

    auto *card = makeCard(css(colors::welcomeCard), css(colors::text, 0.1), 16);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 20, 20, 20);
    cardLayout->setSpacing(14);
    cardLayout->addWidget(makeBoldText(QStringLiteral("In the next few steps, we'll:"), colors::text, 14));
    cardLayout->addWidget(checkItem(QStringLiteral("Verify Claude Code is installed")));
    cardLayout->addWidget(checkItem(QStringLiteral("Create your personal Telegram bot")));
    cardLayout->addWidget(checkItem(QStringLiteral("Connect it to your project")));
    cardLayout->addSpacing(2);
    cardLayout->addWidget(makeDimText(QStringLiteral("This only takes a few minutes."), 13));
    body()->addWidget(card);

    body()->addStretch(1);
}

}  // namespace orva::ui
