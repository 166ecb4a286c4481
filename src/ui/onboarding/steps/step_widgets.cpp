/*
 * Provides the scrolling base screen that the steps here build on, plus free factory functions for
 * styled labels, cards, icon tiles, instruction rows and buttons. StepScreen wraps a transparent
 * content widget whose vertical layout, reached through body(), receives each step's widgets in
 * order. The factories style each widget through its own style sheet built from the theme colours.
 * The box helpers scope their rules to an object-name selector so the rules stay on that frame.
 */
#include "ui/onboarding/steps/step_widgets.h"

#include "ui/onboarding/steps/onboarding_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace orva::ui::onboarding {

StepScreen::StepScreen(QWidget *parent) : QScrollArea(parent)
{
    // A resizable widget follows the viewport width. With the horizontal bar off, wrapping labels
    // wrap instead of scrolling sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                 "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
                                 "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                                 "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                      .arg(css(colors::text, 0.15)));

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("stepContent"));
    content->setStyleSheet(QStringLiteral("#stepContent { background: transparent; }"));
    _body = new QVBoxLayout(content);
    _body->setContentsMargins(24, 24, 24, 24);
    _body->setSpacing(0);
    setWidget(content);
    // With the viewport's background fill off, the transparent content shows whatever lies beneath
    // it.
    viewport()->setAutoFillBackground(false);
}

void StepScreen::reveal(QWidget *part, bool shown)
{
    // appears is taken before setVisible changes isHidden, so only a change from hidden to shown
    // scrolls.
    const bool appears = shown && part->isHidden();
    part->setVisible(shown);
    if (appears)
        QTimer::singleShot(0, part, [this, part] { ensureWidgetVisible(part, 0, 24); });
}

void StepScreen::addIntro(const QString &title, const QString &subtitle)
{
    _body->addWidget(makeTitle(title));
    _body->addSpacing(8);
    _body->addWidget(makeDimText(subtitle));
    _body->addSpacing(24);
}

QFrame *makeBox(const QString &rules, const QString &objectName)
{
    auto *box = new QFrame;
    box->setObjectName(objectName);
    setBoxRules(box, rules);
    return box;
}

// The frame must already have its object name, since this reads it into the selector; makeBox sets
// it first.
void setBoxRules(QFrame *box, const QString &rules)
{
    // The selector keeps the rules on this frame; a nested box of the same name brings its own,
    // which win over inherited ones.
    box->setStyleSheet(QStringLiteral("#%1 { %2 }").arg(box->objectName(), rules));
}

QString cardRules(const QString &background, const QString &border, int radius)
{
    // The first arg call fills %1 and %2 with the strings, then the radius fills %3; radius 14
    // gives "border-radius: 14px;".
    return QStringLiteral("background: %1; border: 1px solid %2; border-radius: %3px;")
        .arg(background, border)
        .arg(radius);
}

QFrame *makeCard(const QString &background, const QString &border, int radius, const QString &objectName)
{
    return makeBox(cardRules(background, border, radius), objectName);
}

QLabel *makeText(const QString &text, const QColor &color, qreal alpha, int pixelSize)
{
    auto *label = new QLabel(text);
    // Every text label wraps; a caller that needs one line turns wrapping off, as the folder title
    // in the project step does.
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent; border: none;")
                             .arg(css(color, alpha))
                             .arg(pixelSize));
    return label;
}

QLabel *makeTitle(const QString &text, int pixelSize)
{
    auto *label = makeText(text, colors::text, 1.0, pixelSize);
    // Bold is set through QFont because the label's style sheet sets only colour and size.
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *makeBoldText(const QString &text, const QColor &color, int pixelSize)
{
    auto *label = makeText(text, color, 1.0, pixelSize);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel *makeDimText(const QString &text, int pixelSize)
{
    return makeText(text, colors::dimText, 1.0, pixelSize);
}

QLabel *makeTip(const QString &text)
{
    auto *label = makeDimText(text, 12);
    QFont font = label->font();
    font.setItalic(true);
    label->setFont(font);
    return label;
}

QLabel *makeFieldLabel(const QString &text)
{
    auto *label = makeText(text, colors::text, 0.9, 13);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel *makeIcon(Glyph glyph, const QColor &color, int size)
{
    auto *label = new QLabel;
    label->setPixmap(glyphPixmap(glyph, color, size, kGlyphPixelRatio));
    // A fixed size equal to the glyph size keeps layouts from stretching the icon.
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    return label;
}

QLabel *makeIconTile(Glyph glyph, const QColor &iconColor, const QString &background, int tileSize, int iconSize,
                     int radius)
{
    auto *tile = new QLabel;
    tile->setPixmap(glyphPixmap(glyph, iconColor, iconSize, kGlyphPixelRatio));
    tile->setAlignment(Qt::AlignCenter);
    tile->setFixedSize(tileSize, tileSize);
    tile->setStyleSheet(
        QStringLiteral("background: %1; border: none; border-radius: %2px;").arg(background).arg(radius));
    return tile;
}

QVBoxLayout *makeHeadedCardLayout(QFrame *card, Glyph glyph, const QString &tileBackground, const QString &heading)
{
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    auto *headingRow = new QHBoxLayout;
    headingRow->setSpacing(12);
    // The heading tile is 36 pixels square, with a 20-pixel glyph in the text colour over the
    // given background and a 10-pixel radius.
    headingRow->addWidget(makeIconTile(glyph, colors::text, tileBackground, 36, 20, 10));
    headingRow->addWidget(makeBoldText(heading, colors::text, 15), 1);
    layout->addLayout(headingRow);
    return layout;
}

QWidget *makeInstruction(int number, const QString &text)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *circle = new QLabel(QString::number(number));
    circle->setFixedSize(22, 22);
    circle->setAlignment(Qt::AlignCenter);
    // A 22-pixel label with an 11-pixel radius renders as a circle.
    circle->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 11px; font-size: 12px;"
                                         " font-weight: bold; border: none;")
                              .arg(css(colors::accent, 0.2), css(colors::accent)));
    layout->addWidget(circle, 0, Qt::AlignTop);

    auto *label = makeText(text, colors::text, 0.85, 14);
    // Selectable text lets the user copy an instruction, such as a command.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label, 1);
    return row;
}

QWidget *makeIconLine(Glyph glyph, const QColor &color, const QString &text, QLabel **textLabel)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makeIcon(glyph, color, 16), 0, Qt::AlignTop);
    auto *label = makeText(text, color, 1.0, 13);
    layout->addWidget(label, 1);
    // textLabel may be null; when given, it receives the label so the caller can change the text
    // later.
    if (textLabel)
        *textLabel = label;
    return row;
}

QFrame *makeSuccessCard(const QString &title, QLabel **subtitleLabel, const QString &objectName)
{
    auto *card = makeCard(css(colors::success, 0.1), css(colors::success, 0.3), 12, objectName);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);
    layout->addWidget(makeIcon(Glyph::check, colors::success, 22), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeBoldText(title, colors::success, 14));
    // Only when a subtitleLabel pointer is given is a second line added, initially empty; the
    // caller fills it through that pointer.
    if (subtitleLabel) {
        *subtitleLabel = makeText(QString(), colors::text, 1.0, 13);
        texts->addWidget(*subtitleLabel);
    }
    layout->addLayout(texts, 1);
    return card;
}

QPushButton *makeOutlinedButton(const QString &text, Glyph glyph, const QColor &color)
{
    auto *button = new QPushButton(text);
    button->setIcon(glyphIcon(glyph, color, withAlpha(color, 0.4), 16, kGlyphPixelRatio));
    button->setIconSize({16, 16});
    // The icon follows the text.
    button->setLayoutDirection(Qt::RightToLeft);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(42);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                         " border-radius: 10px; font-size: 14px; font-weight: 600; padding: 0 12px; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:pressed { background: %4; }")
                              .arg(css(color), css(color, 0.6), css(color, 0.08), css(color, 0.16)));
    return button;
}

}  // namespace orva::ui::onboarding
