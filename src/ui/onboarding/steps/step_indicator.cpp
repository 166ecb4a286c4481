/*
 * Paints the wizard's progress row directly with QPainter, without child widgets. circleState and
 * connectorDone decide each circle's and each line's look from _currentStep alone. sizeHint gives
 * the row's width, which paintEvent also uses to centre the row. setCurrentStep only stores the
 * step and schedules a repaint.
 */
#include "ui/onboarding/steps/step_indicator.h"

#include "ui/icons.h"
#include "ui/onboarding/steps/onboarding_theme.h"

#include <QPainter>

namespace orva::ui {

using namespace orva::ui::onboarding;

StepIndicator::StepIndicator(int currentStep, int totalSteps, QWidget *parent)
    : QWidget(parent)
    , _currentStep(currentStep)
    , _totalSteps(totalSteps)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StepIndicator::setCurrentStep(int step)
{
    // An unchanged step skips the repaint.
    if (step == _currentStep)
        return;
    _currentStep = step;
    update();
}

StepIndicator::CircleState StepIndicator::circleState(int index) const
{
    // Indices are zero-based against _currentStep, while the circle shows index + 1. With
    // _currentStep 2, circles 0 and 1 are done and circle 2 is current and shows "3".
    if (index < _currentStep)
        return CircleState::done;
    if (index == _currentStep)
        return CircleState::current;
    return CircleState::later;
}

QSize StepIndicator::sizeHint() const
{
    // Five steps give 5 × 28 + 4 × 24 = 236 pixels. qMax keeps zero steps at width 0 instead of
    // -24.
    const int width = _totalSteps * kCircle + qMax(0, _totalSteps - 1) * kConnectorLength;
    return {width, kCircle};
}

void StepIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const int rowWidth = sizeHint().width();
    // Starting at half the spare width centres the row. A widget narrower than the row makes x
    // negative, and both ends are clipped.
    qreal x = (width() - rowWidth) / 2.0;
    const qreal y = (height() - kCircle) / 2.0;

    QFont numberFont = font();
    numberFont.setPixelSize(12);
    numberFont.setBold(true);
    painter.setFont(numberFont);

    for (int i = 0; i < _totalSteps; ++i) {
        // The border is drawn inside the 28-pixel box.
        const QRectF circle(x + kBorder / 2.0, y + kBorder / 2.0, kCircle - kBorder, kCircle - kBorder);
        QColor fill;
        QColor border;
        switch (circleState(i)) {
        case CircleState::done:
            fill = colors::accent;
            border = colors::accent;
            break;
        case CircleState::current:
            fill = withAlpha(colors::accent, 0.2);
            border = colors::accent;
            break;
        case CircleState::later:
            fill = withAlpha(colors::text, 0.05);
            border = withAlpha(colors::text, 0.2);
            break;
        }
        painter.setPen(QPen(border, kBorder));
        painter.setBrush(fill);
        painter.drawEllipse(circle);

        const QRectF box(x, y, kCircle, kCircle);
        switch (circleState(i)) {
        case CircleState::done: {
            const int size = 16;
            // The 16-pixel check is centred in the 28-pixel box, 6 pixels from each edge.
            painter.drawPixmap(QPointF(x + (kCircle - size) / 2.0, y + (kCircle - size) / 2.0),
                               glyphPixmap(Glyph::check, colors::text, size, kGlyphPixelRatio));
            break;
        }
        case CircleState::current:
            painter.setPen(colors::accent);
            painter.drawText(box, Qt::AlignCenter, QString::number(i + 1));
            break;
        case CircleState::later:
            painter.setPen(withAlpha(colors::text, 0.4));
            painter.drawText(box, Qt::AlignCenter, QString::number(i + 1));
            break;
        }
        x += kCircle;

        // A connector is drawn only when another circle follows. It starts at the circle's right
        // edge and is centred vertically, 2 pixels thick.
        if (i + 1 < _totalSteps) {
            const QColor line = connectorDone(i) ? colors::accent : withAlpha(colors::text, 0.1);
            painter.setPen(Qt::NoPen);
            painter.setBrush(line);
            painter.drawRect(
                QRectF(x, y + (kCircle - kConnectorThickness) / 2.0, kConnectorLength, kConnectorThickness));
            x += kConnectorLength;
        }
    }
}

}  // namespace orva::ui
