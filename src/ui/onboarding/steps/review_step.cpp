/*
 * Builds the last wizard screen once, in the constructor, from a Values snapshot: a card with
 * three summary rows split by one-pixel dividers, a card listing what follows the launch, and a
 * closing success card. Each row comes from a local helper that pairs a green icon tile with a
 * caption, a bold value and, when given, a monospace path line. No method changes the widgets
 * afterwards, so showing different values needs a new ReviewStep.
 */
#include "ui/onboarding/steps/review_step.h"

#include "ui/onboarding/steps/onboarding_theme.h"
#include "ui/onboarding/steps/step_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orva::ui {

using namespace orva::ui::onboarding;

namespace {

// The optional subLine is tested with isNull rather than isEmpty. A default-constructed QString
// skips the path line, while an empty string that was passed in still adds an empty ElidedLabel.
// The value label takes objectName and the path label takes that name plus "Path", for example
// "reviewProject" and "reviewProjectPath".
QWidget *summaryItem(Glyph glyph, const QString &caption, const QString &value, const QString &objectName,
                     const QString &subLine = {})
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);
    // The tile is 36 pixels square, with an 18-pixel glyph in the success colour, a 10-pixel
    // corner radius, and the success colour at 15% alpha behind it.
    layout->addWidget(makeIconTile(glyph, colors::success, css(colors::success, 0.15), 36, 18, 10), 0,
                      Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeDimText(caption, 12));
    auto *valueLabel = makeBoldText(value, colors::text, 14);
    valueLabel->setObjectName(objectName);
    texts->addWidget(valueLabel);
    if (!subLine.isNull()) {
        auto *sub = new ElidedLabel;
        sub->setObjectName(objectName + QStringLiteral("Path"));
        sub->setTextFont(monospaceFont(11));
        sub->setText(subLine);
        texts->addWidget(sub);
    }
    // Stretch factor 1 gives the texts all spare width, which keeps the trailing check mark at the
    // right edge.
    layout->addLayout(texts, 1);
    layout->addWidget(makeIcon(Glyph::check, colors::success, 18), 0, Qt::AlignVCenter);
    return row;
}

// A one-pixel line in the text colour at 8% alpha. Its rules are scoped to the object name
// "summaryDivider" through makeBox, so every divider can share the name.
QFrame *divider()
{
    auto *line = makeBox(QStringLiteral("background: %1; border: none;").arg(css(colors::text, 0.08)),
                         QStringLiteral("summaryDivider"));
    line->setFixedHeight(1);
    return line;
}

}  // namespace

ReviewStep::ReviewStep(const Values &values, QWidget *parent) : StepScreen(parent)
{
    addIntro(QStringLiteral("Ready to Launch!"),
             QStringLiteral("Review your configuration and start coding from anywhere."));

    auto *summary = makeCard(css(colors::surface), css(colors::text, 0.1), 14, QStringLiteral("summaryCard"));
    auto *summaryLayout = new QVBoxLayout(summary);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(0);
    // Only the project row gets a sub-line, which is the folder path.
    summaryLayout->addWidget(summaryItem(Glyph::folderFilled, QStringLiteral("Project"), values.projectName,
                                         QStringLiteral("reviewProject"), values.projectFolder));
    summaryLayout->addWidget(divider());
    // When botUsername holds no value, the row reads "@your-bot".
    summaryLayout->addWidget(summaryItem(Glyph::robotWide, QStringLiteral("Telegram Bot"),
                                         QStringLiteral("@") + values.botUsername.value_or(QStringLiteral("your-bot")),
                                         QStringLiteral("reviewBot")));
    summaryLayout->addWidget(divider());
    summaryLayout->addWidget(
        summaryItem(Glyph::person, QStringLiteral("Your User ID"), values.userId, QStringLiteral("reviewUserId")));
    body()->addWidget(summary);
    body()->addSpacing(16);

    // The card's background runs diagonally from the accent colour to the secondary colour, both
    // at 15% alpha.
    auto *next = makeCard(QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)")
                              .arg(css(colors::accent, 0.15), css(colors::secondary, 0.15)),
                          css(colors::accent, 0.3), 14, QStringLiteral("nextCard"));
    auto *nextLayout =
        makeHeadedCardLayout(next, Glyph::rocket, accentGradientCss(), QStringLiteral("What happens next"));
    nextLayout->addWidget(makeInstruction(1, QStringLiteral("Your bot will start running")));
    nextLayout->addWidget(makeInstruction(2, QStringLiteral("Open Telegram and message your bot")));
    nextLayout->addWidget(makeInstruction(3, QStringLiteral("Ask Claude to do something with your code!")));
    nextLayout->addWidget(makeTip(QStringLiteral("Try: \"What files are in this project?\"")));
    body()->addWidget(next);
    body()->addSpacing(16);

    // Passing nullptr for the subtitle pointer leaves the success card with only its title.
    body()->addWidget(makeSuccessCard(QStringLiteral("Everything is configured. Click \"Launch Bot\" to get started!"),
                                      nullptr, QStringLiteral("readyCard")));
    // The stretch keeps the cards at the top when the scroll area is taller than its content.
    body()->addStretch(1);
}

}  // namespace orva::ui
