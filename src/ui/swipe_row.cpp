#include "ui/swipe_row.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace orva::ui {

namespace {
// A drag must move this far, mostly sideways, before it counts as a swipe and not a press.
constexpr int kDragStart = 8;
}  // namespace

SwipeRow::SwipeRow(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , _content(content)
    , _animation(new QVariantAnimation(this))
{
    _content->setParent(this);
    _content->move(0, 0);
    _animation->setDuration(160);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _setOffset(value.toInt()); });
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SwipeRow::sizeHint() const
{
    return _content->sizeHint();
}

QSize SwipeRow::minimumSizeHint() const
{
    return {0, _content->sizeHint().height()};
}

void SwipeRow::springBack()
{
    _dragging = false;
    _animation->stop();
    _animation->setStartValue(_offset);
    _animation->setEndValue(0);
    _animation->start();
}

void SwipeRow::dismiss()
{
    _animation->stop();
    _dragging = false;
    hide();
}

void SwipeRow::_setOffset(int offset)
{
    _offset = std::min(0, std::max(offset, -width()));
    _content->move(_offset, 0);
    update();
}

void SwipeRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _animation->stop();
    _pressed = true;
    _dragging = false;
    _pressPos = event->position().toPoint();
}

void SwipeRow::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressed)
        return;
    const QPoint delta = event->position().toPoint() - _pressPos;
    if (!_dragging && std::abs(delta.x()) >= kDragStart && std::abs(delta.x()) > std::abs(delta.y()))
        _dragging = true;
    if (_dragging)
        _setOffset(delta.x());
}

void SwipeRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_pressed || event->button() != Qt::LeftButton)
        return;
    _pressed = false;
    if (!_dragging) {
        if (rect().contains(event->position().toPoint()))
            Q_EMIT clicked();
        return;
    }
    if (-_offset >= width() * kThreshold) {
        Q_EMIT swipeCompleted();
        return;
    }
    springBack();
}

void SwipeRow::resizeEvent(QResizeEvent *event)
{
    _content->resize(width(), height());
    _content->move(_offset, 0);
    QWidget::resizeEvent(event);
}

void SwipeRow::paintEvent(QPaintEvent *)
{
    if (_offset == 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::error);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    const int icon = 20;
    p.drawPixmap(width() - 16 - icon, (height() - icon) / 2,
                 glyphPixmap(Glyph::trash, Qt::white, icon, devicePixelRatioF()));
}

}  // namespace orva::ui
