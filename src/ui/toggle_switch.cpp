#include "ui/toggle_switch.h"

#include "ui/theme.h"

#include <QPainter>

namespace orva::ui {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent), _onColor(theme::accent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ToggleSwitch::setOnColor(const QColor &color)
{
    _onColor = color;
    update();
}

QColor ToggleSwitch::trackColor() const
{
    return isChecked() ? _onColor : theme::inactive;
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    QColor trackFill = trackColor();
    if (!isEnabled())
        trackFill.setAlpha(110);
    p.setPen(Qt::NoPen);
    p.setBrush(trackFill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);

    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace orva::ui
