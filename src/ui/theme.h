#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

namespace orva::ui::theme {

// The dark theme of the window. Colours that carry meaning keep one role each across the
// screens: green means running, red an error or a destructive action, grey something inactive,
// orange a warning, purple the accent.
inline const QColor background{0x03, 0x00, 0x14};
inline const QColor surface{0x0D, 0x0B, 0x1A};
inline const QColor accent{0xA8, 0x55, 0xF7};
inline const QColor secondary{0x3B, 0x82, 0xF6};
inline const QColor errorSoft{0xCF, 0x66, 0x79};
inline const QColor divider{0x1F, 0x1B, 0x2E};
inline const QColor text{0xFF, 0xFF, 0xFF};
inline const QColor smallText{0x9C, 0xA3, 0xAF};

inline const QColor success{0x22, 0xC5, 0x5E};
inline const QColor error{0xEF, 0x44, 0x44};
inline const QColor inactive{0x6B, 0x72, 0x80};
inline const QColor warning{0xF9, 0x73, 0x16};
inline const QColor logGrey{0x9C, 0xA3, 0xAF};

// "#rrggbb", or "rgba(r, g, b, a)" when alpha is below 1, for style sheets.
QString css(const QColor &color, qreal alpha = 1.0);
// The accent gradient (purple to blue) as a style sheet brush.
QString accentGradientCss();

QFont monospaceFont(int pointSize = 10);

// Fusion style with the dark palette and the theme's style sheet; a hidden field shows each
// letter as "•" at once.
void apply(QApplication &app);

}  // namespace orva::ui::theme
