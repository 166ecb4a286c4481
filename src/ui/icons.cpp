#include "ui/icons.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace orva::ui {

namespace {

// Every glyph is drawn on a 24 × 24 grid and scaled to the requested size.
void drawGlyph(QPainter &p, Glyph glyph, const QColor &color)
{
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::play: {
        QPainterPath path;
        path.moveTo(7, 4.5);
        path.lineTo(19.5, 12);
        path.lineTo(7, 19.5);
        path.closeSubpath();
        p.setBrush(color);
        p.drawPath(path);
        break;
    }
    case Glyph::stop:
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        break;
    case Glyph::chevronRight:
        p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        break;
    case Glyph::back:
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case Glyph::pencil: {
        QPainterPath path;
        path.moveTo(4, 20);
        path.lineTo(5, 15.5);
        path.lineTo(15.5, 5);
        path.lineTo(19, 8.5);
        path.lineTo(8.5, 19);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        break;
    }
    case Glyph::document: {
        QPainterPath path;
        path.moveTo(6, 3);
        path.lineTo(14, 3);
        path.lineTo(19, 8);
        path.lineTo(19, 21);
        path.lineTo(6, 21);
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
        p.drawLine(QPointF(9, 13), QPointF(16, 13));
        p.drawLine(QPointF(9, 17), QPointF(16, 17));
        break;
    }
    case Glyph::refresh:
    case Glyph::update: {
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 30 * 16, 280 * 16);
        // arrow head at the arc's open end (upper right)
        QPainterPath head;
        head.moveTo(20.5, 3.5);
        head.lineTo(20.5, 9.5);
        head.lineTo(14.5, 9.5);
        p.drawPath(head);
        if (glyph == Glyph::update)
            p.drawLine(QPointF(12, 8.5), QPointF(12, 15.5));
        break;
    }
    case Glyph::warning: {
        QPainterPath path;
        path.moveTo(12, 3.5);
        path.lineTo(21.5, 20);
        path.lineTo(2.5, 20);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 17), 0.6, 0.6);
        break;
    }
    case Glyph::folder: {
        QPainterPath path;
        path.moveTo(3, 6);
        path.lineTo(9, 6);
        path.lineTo(11, 8);
        path.lineTo(21, 8);
        path.lineTo(21, 19);
        path.lineTo(3, 19);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Glyph::paperPlane: {
        QPainterPath path;
        path.moveTo(3, 11);
        path.lineTo(21, 3.5);
        path.lineTo(15, 20.5);
        path.lineTo(11, 13);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(11, 13), QPointF(21, 3.5));
        break;
    }
    case Glyph::robot:
        p.drawRoundedRect(QRectF(5, 8, 14, 11), 3, 3);
        p.drawLine(QPointF(12, 4.5), QPointF(12, 8));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 4), 1.2, 1.2);
        p.drawEllipse(QPointF(9.5, 13), 1.3, 1.3);
        p.drawEllipse(QPointF(14.5, 13), 1.3, 1.3);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(3, 12), QPointF(3, 15));
        p.drawLine(QPointF(21, 12), QPointF(21, 15));
        break;
    case Glyph::trash:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF({QPointF(9, 6.5), QPointF(9, 3.5), QPointF(15, 3.5), QPointF(15, 6.5)}));
        p.drawPolyline(QPolygonF({QPointF(6, 6.5), QPointF(7, 20.5), QPointF(17, 20.5), QPointF(18, 6.5)}));
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
        break;
    }
}

}  // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    drawGlyph(p, glyph, color);
    return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QColor &color, int size)
{
    QIcon icon;
    for (qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(glyphPixmap(glyph, color, size, dpr), QIcon::Normal);
        icon.addPixmap(glyphPixmap(glyph, theme::inactive, size, dpr), QIcon::Disabled);
    }
    return icon;
}

}  // namespace orva::ui
