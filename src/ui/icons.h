#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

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
};

QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 1.0);
// The icon in its colour, with a greyed-out variant for disabled buttons.
QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 18);

}  // namespace orva::ui
