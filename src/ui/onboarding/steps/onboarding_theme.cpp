#include "ui/onboarding/steps/onboarding_theme.h"

#include <QFontDatabase>

namespace orva::ui::onboarding {

QString css(const QColor &color, qreal alpha)
{
    if (alpha >= 1.0)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(alpha, 'f', 2));
}

QString accentGradientCss()
{
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)")
        .arg(css(colors::accent), css(colors::secondary));
}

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
