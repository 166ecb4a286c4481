/*
 * Builds the CLI check screen and maps the wizard's check state onto it. The constructor lays out
 * a status card, with a spinner and an icon sharing one round badge, and an install-help card with
 * a copyable command, then calls setValues. setValues picks one of three states (checking, found
 * or missing) and restyles, shows or hides the parts to match. The Check Again button only calls
 * the stored callback, so the outcome of a new check arrives as new values.
 */
#include "ui/onboarding/steps/prerequisites_step.h"

#include "ui/onboarding/steps/onboarding_theme.h"
#include "ui/onboarding/steps/step_controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orva::ui {

using namespace orva::ui::onboarding;

const QString PrerequisitesStep::kInstallCommand = QStringLiteral("npm install -g @anthropic-ai/claude-code");
const QString PrerequisitesStep::kNodeDownloadSite = QStringLiteral("nodejs.org/en/download");

// Windows and macOS get their own wording; the freedesktop case breaks out to the generic line,
// which also covers any value outside the enum.
QString PrerequisitesStep::openTerminalInstruction(Desktop desktop)
{
    switch (desktop) {
    case Desktop::windows:
        return QStringLiteral("Open Command Prompt or PowerShell and run the command below");
    case Desktop::macos:
        return QStringLiteral("Open the Terminal app and run the command below");
    case Desktop::freedesktop:
        break;
    }
    return QStringLiteral("Open a terminal and run the command below");
}

// Chosen at compile time from the Qt platform macros, so each build always returns one fixed
// value.
PrerequisitesStep::Desktop PrerequisitesStep::currentDesktop()
{
#if defined(Q_OS_WIN)
    return Desktop::windows;
#elif defined(Q_OS_MACOS)
    return Desktop::macos;
#else
    return Desktop::freedesktop;
#endif
}

PrerequisitesStep::PrerequisitesStep(const Values &values, std::function<void()> checkAgain, QWidget *parent)
    : StepScreen(parent)
    , _checkAgain(std::move(checkAgain))
{
    addIntro(QStringLiteral("Check Prerequisites"), QStringLiteral("Orva Tesk needs Claude Code CLI to work."));

    // Status card: circle, heading and status line, and "Check Again" when the CLI is missing.
    _statusCard = makeCard(QString(), QString(), 14, QStringLiteral("statusCard"));
    auto *statusLayout = new QHBoxLayout(_statusCard);
    statusLayout->setContentsMargins(16, 16, 16, 16);
    statusLayout->setSpacing(14);

    _statusCircle = makeBox(QString(), QStringLiteral("statusCircle"));
    _statusCircle->setFixedSize(48, 48);
    auto *circleLayout = new QHBoxLayout(_statusCircle);
    circleLayout->setContentsMargins(0, 0, 0, 0);
    // The spinner and the icon sit in the same badge; setValues keeps exactly one of them visible.
    _spinner = new onboarding::Spinner(22);
    _statusIcon = new QLabel;
    _statusIcon->setAlignment(Qt::AlignCenter);
    _statusIcon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    circleLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    circleLayout->addWidget(_statusIcon, 0, Qt::AlignCenter);
    statusLayout->addWidget(_statusCircle, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    _heading = makeText(QStringLiteral("Claude Code CLI"), colors::text, 1.0, 15);
    _heading->setObjectName(QStringLiteral("cliHeading"));
    _statusLine = makeDimText(QString(), 12);
    _statusLine->setObjectName(QStringLiteral("cliStatus"));
    // Selectable, so a found CLI path can be copied.
    _statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(_heading);
    texts->addWidget(_statusLine);
    statusLayout->addLayout(texts, 1);

    _checkAgainButton = new QPushButton(QStringLiteral("Check Again"));
    _checkAgainButton->setObjectName(QStringLiteral("checkAgainButton"));
    _checkAgainButton->setCursor(Qt::PointingHandCursor);
    _checkAgainButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                                    " font-size: 13px; font-weight: 600; padding: 6px 4px; }"
                                                    "QPushButton:hover { color: %2; }")
                                         .arg(css(colors::accent), css(colors::text)));
    // An empty callback makes the button do nothing.
    connect(_checkAgainButton, &QPushButton::clicked, this, [this] {
        if (_checkAgain)
            _checkAgain();
    });
    statusLayout->addWidget(_checkAgainButton, 0, Qt::AlignVCenter);
    body()->addWidget(_statusCard);

    // Installation help, only once a check has ended without finding the CLI.
    _installCard = makeCard(css(colors::surface), css(colors::text, 0.1), 14, QStringLiteral("installCard"));
    auto *install = new QVBoxLayout(_installCard);
    install->setContentsMargins(14, 16, 14, 16);
    install->setSpacing(12);
    install->addWidget(makeBoldText(QStringLiteral("How to install Claude Code CLI:"), colors::text, 14));
    install->addWidget(makeInstruction(
        1, QStringLiteral("Make sure you have Node.js 18+ installed (download from %1)").arg(kNodeDownloadSite)));
    // The wording of the second step follows the desktop this build targets.
    install->addWidget(makeInstruction(2, openTerminalInstruction(currentDesktop())));
    install->addWidget(makeInstruction(3, QStringLiteral("Follow the authentication prompts")));
    install->addWidget(
        makeTip(QStringLiteral("Tip: If \"npm\" is not recognized, restart your terminal after installing Node.js.")));

    auto *commandBox = makeCard(css(colors::background), css(colors::text, 0.08), 10, QStringLiteral("commandBox"));
    auto *commandLayout = new QHBoxLayout(commandBox);
    // Room for the whole command on one line at the window's width.
    commandLayout->setContentsMargins(10, 6, 2, 6);
    commandLayout->setSpacing(4);
    auto *command = new QLabel(kInstallCommand);
    command->setObjectName(QStringLiteral("installCommand"));
    command->setFont(monospaceFont(11));
    // Wraps when the line does not fit instead of clipping the command.
    command->setWordWrap(true);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; background: transparent; border: none;").arg(css(colors::success)));
    commandLayout->addWidget(command, 1);
    auto *copy = new QToolButton;
    copy->setObjectName(QStringLiteral("copyButton"));
    copy->setToolTip(QStringLiteral("Copy to clipboard"));
    copy->setIcon(glyphIcon(Glyph::copy, colors::dimText, withAlpha(colors::dimText, 0.4), 16, kGlyphPixelRatio));
    copy->setIconSize({16, 16});
    copy->setCursor(Qt::PointingHandCursor);
    copy->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 6px;"
                                       " padding: 6px; } QToolButton:hover { background: %1; }")
                            .arg(css(colors::text, 0.08)));
    // Copies the full command text to the system clipboard.
    connect(copy, &QToolButton::clicked, this, &PrerequisitesStep::_copyCommand);
    commandLayout->addWidget(copy, 0, Qt::AlignVCenter);
    install->addWidget(commandBox);

    install->addWidget(makeDimText(QStringLiteral("After installation, click \"Check Again\" above."), 13));
    body()->addSpacing(16);
    body()->addWidget(_installCard);
    body()->addStretch(1);

    setValues(values);
}

void PrerequisitesStep::setValues(const Values &values)
{
    enum class Shown { checking, found, missing };
    // Checking takes priority over cliInstalled, so the spinner shows while a check runs whatever
    // cliInstalled holds; otherwise cliInstalled picks found or missing.
    const Shown shown = values.isCheckingCli ? Shown::checking : values.cliInstalled ? Shown::found : Shown::missing;

    QColor tint;
    // The card's tint opacity; its border uses three times that value, so found or missing gives
    // 0.1 fill and 0.3 border, and checking gives 0.05 and 0.15.
    qreal cardAlpha = 0.1;
    QColor headingColor = colors::text;
    switch (shown) {
    case Shown::checking:
        tint = colors::text;
        cardAlpha = 0.05;
        // The icon's pixmap is left as it was, since the icon is hidden while checking.
        _statusLine->setText(QStringLiteral("Checking..."));
        break;
    case Shown::found:
        tint = colors::success;
        headingColor = colors::success;
        _statusIcon->setPixmap(glyphPixmap(Glyph::check, colors::success, 24, kGlyphPixelRatio));
        // With no known path, the line reads "Found at system path".
        _statusLine->setText(QStringLiteral("Found at %1").arg(values.cliPath.value_or(QStringLiteral("system path"))));
        break;
    case Shown::missing:
        tint = colors::error;
        headingColor = colors::error;
        _statusIcon->setPixmap(glyphPixmap(Glyph::cross, colors::error, 24, kGlyphPixelRatio));
        _statusLine->setText(QStringLiteral("Not found"));
        break;
    }

    // Restyles the card from this state's tint on every call, replacing the previous state's
    // colours.
    setBoxRules(_statusCard, cardRules(css(tint, cardAlpha), css(tint, cardAlpha * 3), 14));
    // A 24px radius on the 48 × 48 badge makes it a circle, tinted at 0.15 opacity.
    setBoxRules(_statusCircle,
                QStringLiteral("background: %1; border: none; border-radius: 24px;").arg(css(tint, 0.15)));
    _heading->setStyleSheet(QStringLiteral("color: %1; font-size: 15px; font-weight: 600; background: transparent;"
                                           " border: none;")
                                .arg(css(headingColor)));
    _spinner->setVisible(shown == Shown::checking);
    _statusIcon->setVisible(shown != Shown::checking);
    // Both stay hidden while checking and once the CLI is found.
    _checkAgainButton->setVisible(shown == Shown::missing);
    _installCard->setVisible(shown == Shown::missing);
}

void PrerequisitesStep::_copyCommand()
{
    // Replaces whatever the clipboard held with the fixed install command.
    QGuiApplication::clipboard()->setText(kInstallCommand);
}

}  // namespace orva::ui
