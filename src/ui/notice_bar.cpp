#include "ui/notice_bar.h"

#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace orva::ui {

NoticeBar::NoticeBar(QWidget *parent) : QWidget(parent), _label(new QLabel(this)), _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("notice"));
    _label->setWordWrap(true);
    _label->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->addWidget(_label);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &QWidget::hide);
    parent->installEventFilter(this);
    hide();
}

void NoticeBar::showNotice(const QString &text, int durationMs)
{
    _label->setText(text);
    _place();
    show();
    raise();
    _timer->start(durationMs);
}

QString NoticeBar::text() const
{
    return isHidden() ? QString() : _label->text();
}

bool NoticeBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void NoticeBar::_place()
{
    const QWidget *host = parentWidget();
    const int margin = 12;
    const int width = host->width() - 2 * margin;
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry(margin, host->height() - margin - height, width, height);
}

void NoticeBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::error);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace orva::ui
