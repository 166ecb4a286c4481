#pragma once

#include "ui/icons.h"

#include <QColor>
#include <QFrame>
#include <QScrollArea>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orva::ui::onboarding {

// The frame every step screen shares: a vertical scroll area whose content sits inside a
// 24-pixel margin. The screens add their parts to body() from top to bottom.
class StepScreen : public QScrollArea
{
    Q_OBJECT

public:
    explicit StepScreen(QWidget *parent = nullptr);

protected:
    QVBoxLayout *body() const { return _body; }
    // The title and the dimmed line under it that open a step.
    void addIntro(const QString &title, const QString &subtitle);
    // Shows or hides a part; one that appears is scrolled into view once the layout has settled,
    // so feedback below the fold is not missed.
    void reveal(QWidget *part, bool shown);

private:
    QVBoxLayout *_body;
};

// A frame drawn by `rules` (style sheet declarations) without passing them on to its children;
// the rules are scoped by the frame's object name.
QFrame *makeBox(const QString &rules, const QString &objectName = QStringLiteral("box"));
// Replaces the rules of a frame made by makeBox or makeCard.
void setBoxRules(QFrame *box, const QString &rules);
// The rules of a rounded card with the given background and border brushes.
QString cardRules(const QString &background, const QString &border, int radius = 14);
QFrame *makeCard(const QString &background, const QString &border, int radius = 14,
                 const QString &objectName = QStringLiteral("card"));

QLabel *makeText(const QString &text, const QColor &color, qreal alpha = 1.0, int pixelSize = 14);
QLabel *makeTitle(const QString &text, int pixelSize = 22);
// Text in the heading weight.
QLabel *makeBoldText(const QString &text, const QColor &color, int pixelSize);
// Dimmed text that wraps.
QLabel *makeDimText(const QString &text, int pixelSize = 14);
// Small dimmed italics, for tips.
QLabel *makeTip(const QString &text);
// The label above an input field.
QLabel *makeFieldLabel(const QString &text);

QLabel *makeIcon(Glyph glyph, const QColor &color, int size);
// A rounded square tile holding a glyph.
QLabel *makeIconTile(Glyph glyph, const QColor &iconColor, const QString &background, int tileSize, int iconSize,
                     int radius);

// Lays out a card under a heading row (a 36-pixel tile with the glyph on `tileBackground`, then
// the heading) and returns the layout for the rows below it.
QVBoxLayout *makeHeadedCardLayout(QFrame *card, Glyph glyph, const QString &tileBackground, const QString &heading);

// A numbered instruction: the number in a 22-pixel purple-tinted circle and the text beside it.
QWidget *makeInstruction(int number, const QString &text);
// A glyph and a line of text in one colour (error lines, the git line).
QWidget *makeIconLine(Glyph glyph, const QColor &color, const QString &text, QLabel **textLabel = nullptr);
// A green-tinted card with a check icon, a green line and an optional white second line.
QFrame *makeSuccessCard(const QString &title, QLabel **subtitleLabel = nullptr,
                        const QString &objectName = QStringLiteral("successCard"));
// A full-width outlined button in one colour with a glyph after the text.
QPushButton *makeOutlinedButton(const QString &text, Glyph glyph, const QColor &color);

}  // namespace orva::ui::onboarding
