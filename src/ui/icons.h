#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>

#include <initializer_list>

namespace orva::ui {

// Small line icons drawn in code, so the screens look the same on every desktop and need no
// icon theme or font with pictographs.
enum class Glyph {
    play,
    stop,
    chevronRight,
    back,
    pencil,
    document,
    refresh,
    warning,
    folder,
    paperPlane,
    robot,
    update,
    trash,
    // The onboarding screens' set.
    code,
    check,
    cross,
    robotWide,  // wider than `robot`, with a mouth: the heading tiles
    person,
    rocket,
    folderOpen,
    folderFilled,
    arrowBack,  // full width, paired with arrowForward on the wizard's buttons
    arrowForward,
    copy,
    openInNew,
    lightBulb,
    info,
    errorCircle,
};

// A closed outline through the points, in order: the filled and outlined shapes of the icons.
QPainterPath closedPath(std::initializer_list<QPointF> points);

QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 1.0);
// The icon in its colour, with a greyed-out variant for disabled buttons.
QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 18);
// The icon in its colour and in `disabledColor` for disabled buttons, drawn at the one pixel ratio.
QIcon glyphIcon(Glyph glyph, const QColor &color, const QColor &disabledColor, int size, qreal devicePixelRatio);

}  // namespace orva::ui
