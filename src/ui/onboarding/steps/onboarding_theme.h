#pragma once

#include "ui/theme.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace orva::ui::onboarding {

// Every colour the onboarding screens use, in one place: the window's theme, and the two
// colours that belong to the wizard alone.
namespace colors {
inline const QColor &background = theme::background;
inline const QColor &surface = theme::surface;
inline const QColor &accent = theme::accent;
inline const QColor &secondary = theme::secondary;
inline const QColor &divider = theme::divider;
inline const QColor &text = theme::text;
inline const QColor &dimText = theme::smallText;
inline const QColor &success = theme::success;
inline const QColor &error = theme::error;

inline const QColor welcomeCard{0x1A, 0x16, 0x25};
inline const QColor telegramBlue{0x00, 0x88, 0xCC};
inline const QColor amber{0xFB, 0xBF, 0x24};
}  // namespace colors

// The wizard's icons are drawn at twice their size and scaled down, so they stay sharp on
// high-density screens.
inline constexpr qreal kGlyphPixelRatio = 2.0;

using theme::accentGradientCss;
using theme::css;

// The colour with the given opacity, for painting.
QColor withAlpha(const QColor &color, qreal alpha);

QFont monospaceFont(int pixelSize);

}  // namespace orva::ui::onboarding
