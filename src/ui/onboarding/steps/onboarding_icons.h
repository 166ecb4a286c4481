#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace orva::ui::onboarding {

// Line icons of the onboarding screens, drawn in code so they look the same on every desktop
// and need no icon theme.
enum class Glyph {
    code,
    check,
    cross,
    robot,
    person,
    rocket,
    folderOpen,
    folderClosed,
    chevronRight,
    arrowBack,
    arrowForward,
    copy,
    openInNew,
    lightBulb,
    info,
    errorCircle,
};

QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 2.0);
// The glyph in its colour, and in `disabledColor` for the disabled state.
QIcon glyphIcon(Glyph glyph, const QColor &color, const QColor &disabledColor, int size = 18);

}  // namespace orva::ui::onboarding
