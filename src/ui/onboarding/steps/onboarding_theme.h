#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace orva::ui::onboarding {

// Every colour the onboarding screens use, in one place. The first group is the window's dark
// theme; the second gives meaning (green success, red error, purple accent) as on the main
// screen; the last two belong to the wizard alone.
namespace colors {
inline const QColor background{0x03, 0x00, 0x14};
inline const QColor surface{0x0D, 0x0B, 0x1A};
inline const QColor accent{0xA8, 0x55, 0xF7};
inline const QColor secondary{0x3B, 0x82, 0xF6};
inline const QColor divider{0x1F, 0x1B, 0x2E};
inline const QColor text{0xFF, 0xFF, 0xFF};
inline const QColor dimText{0x9C, 0xA3, 0xAF};

inline const QColor success{0x22, 0xC5, 0x5E};
inline const QColor error{0xEF, 0x44, 0x44};

inline const QColor welcomeCard{0x1A, 0x16, 0x25};
inline const QColor telegramBlue{0x00, 0x88, 0xCC};
inline const QColor amber{0xFB, 0xBF, 0x24};
}  // namespace colors

// "#rrggbb", or "rgba(r, g, b, a)" when alpha is below 1, for style sheets.
QString css(const QColor &color, qreal alpha = 1.0);
// The accent gradient, purple to blue, as a style sheet brush.
QString accentGradientCss();
// The colour with the given opacity, for painting.
QColor withAlpha(const QColor &color, qreal alpha);

QFont monospaceFont(int pixelSize);

}  // namespace orva::ui::onboarding
