/*
 * Helpers for the onboarding palette: a copy of a colour with a new opacity, and the system
 * fixed-width font at a pixel size.
 */
#include "ui/onboarding/steps/onboarding_theme.h"

#include <QFontDatabase>

namespace orva::ui::onboarding {

QColor withAlpha(const QColor &color, qreal alpha)
{
    QColor result = color;
    result.setAlphaF(float(alpha));
    return result;
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace orva::ui::onboarding
