#include "ui/spinner.h"

#include "ui/theme.h"

#include <QPainter>
#include <QTimer>

namespace orva::ui {

Spinner::Spinner(QWidget *parent) : QWidget(parent), _timer(new QTimer(this))
{
    setFixedSize(sizeHint());
    _timer->setInterval(16);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 8) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = 3.0;
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(QColor(theme::accent.red(), theme::accent.green(), theme::accent.blue(), 40), pen));
    p.drawEllipse(ring);
    p.setPen(QPen(theme::accent, pen, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, -_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    _timer->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    // Nothing turns while the window is hidden.
    _timer->stop();
    QWidget::hideEvent(event);
}

}  // namespace orva::ui
