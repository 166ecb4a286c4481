/*
 * Draws the line icons of the Glyph enum with QPainter and wraps them as pixmaps and QIcons.
 * drawGlyph describes every shape in coordinates of a 24-unit grid. glyphPixmap sizes a
 * transparent pixmap for the device pixel ratio and scales the painter by size/24, so the shapes
 * never depend on the requested size. The two glyphIcon overloads collect such pixmaps into a
 * QIcon: one at ratios 1 and 2 with theme::inactive for the disabled state, the other at a single
 * ratio with a caller-chosen disabled colour.
 */
#include "ui/icons.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace orva::ui {

// addPolygon leaves the subpath open; closeSubpath adds the edge from the last point back to the
// first, so the outline's final side is stroked and a brush fills the whole shape.
QPainterPath closedPath(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(points));
    path.closeSubpath();
    return path;
}

namespace {

// A ring with a stroke and a dot on its vertical centre line: the "i" and the "!" badges.
void drawCircleWithMark(QPainter &p, const QColor &color, qreal strokeTop, qreal strokeBottom, qreal dotY)
{
    // The caller's pen is in use and the brush is still NoBrush here, so the ring is only
    // outlined. It must be drawn before the brush is set, or it would come out as a solid disc.
    // With radius 9.5 and a pen of 2, the ring spans about 1.5 to 22.5 on the grid.
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    p.drawLine(QPointF(12, strokeTop), QPointF(12, strokeBottom));
    p.setBrush(color);
    // The 0.6 radius plus the round pen of width 2 gives a dot about 3.2 units across. Info passes
    // a stroke of 11–17 with the dot above it at 7.5, forming an "i"; errorCircle passes 7–13 with
    // the dot below at 16.8, forming a "!".
    p.drawEllipse(QPointF(12, dotY), 0.6, 0.6);
}

// Every glyph is drawn on a 24 × 24 grid and scaled to the requested size.
void drawGlyph(QPainter &p, Glyph glyph, const QColor &color)
{
    // Every glyph starts from this pen and no brush, so shapes are outlines unless a case sets the
    // brush. The width is in grid units and scales with the icon: at size 18 it is 2 × 18/24 = 1.5
    // pixels.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::play:
        p.setBrush(color);
        p.drawPath(closedPath({QPointF(7, 4.5), QPointF(19.5, 12), QPointF(7, 19.5)}));
        break;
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
    case Glyph::pencil:
        p.drawPath(
            closedPath({QPointF(4, 20), QPointF(5, 15.5), QPointF(15.5, 5), QPointF(19, 8.5), QPointF(8.5, 19)}));
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        break;
    case Glyph::document:
        p.drawPath(closedPath({QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
        p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
        p.drawLine(QPointF(9, 13), QPointF(16, 13));
        p.drawLine(QPointF(9, 17), QPointF(16, 17));
        break;
    case Glyph::refresh:
    case Glyph::update: {
        // Angles are in sixteenths of a degree. The arc starts at 30° and sweeps 280°
        // counter-clockwise to 310°, which leaves an 80° gap on the right side for the arrow head.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 30 * 16, 280 * 16);
        // arrow head at the arc's open end (upper right)
        QPainterPath head;
        // The head is an open path drawn without a brush, so it shows as two strokes meeting at a
        // corner rather than a filled triangle.
        head.moveTo(20.5, 3.5);
        head.lineTo(20.5, 9.5);
        head.lineTo(14.5, 9.5);
        p.drawPath(head);
        // Update shares the refresh arc and adds only this vertical stroke through the centre.
        if (glyph == Glyph::update)
            p.drawLine(QPointF(12, 8.5), QPointF(12, 15.5));
        break;
    }
    case Glyph::warning:
        p.drawPath(closedPath({QPointF(12, 3.5), QPointF(21.5, 20), QPointF(2.5, 20)}));
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 17), 0.6, 0.6);
        break;
    case Glyph::folder:
        p.drawPath(closedPath(
            {QPointF(3, 6), QPointF(9, 6), QPointF(11, 8), QPointF(21, 8), QPointF(21, 19), QPointF(3, 19)}));
        break;
    case Glyph::paperPlane:
        p.drawPath(closedPath({QPointF(3, 11), QPointF(21, 3.5), QPointF(15, 20.5), QPointF(11, 13)}));
        p.drawLine(QPointF(11, 13), QPointF(21, 3.5));
        break;
    case Glyph::robot:
        p.drawRoundedRect(QRectF(5, 8, 14, 11), 3, 3);
        p.drawLine(QPointF(12, 4.5), QPointF(12, 8));
        // The antenna tip and eyes are filled. The brush is then reset so that later shapes in
        // this case stay outlines.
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
    case Glyph::code:
        p.drawPolyline(QPolygonF({QPointF(8, 6), QPointF(2, 12), QPointF(8, 18)}));
        p.drawPolyline(QPolygonF({QPointF(16, 6), QPointF(22, 12), QPointF(16, 18)}));
        p.drawLine(QPointF(14, 4), QPointF(10, 20));
        break;
    case Glyph::check:
        // Check and cross use a heavier pen of 2.6 units, so they read well as status marks.
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 6.5)}));
        break;
    case Glyph::cross:
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Glyph::robotWide:
        p.drawRoundedRect(QRectF(4, 8, 16, 12), 3, 3);
        p.drawLine(QPointF(12, 8), QPointF(12, 4.5));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 3.5), 1.2, 1.2);
        p.drawEllipse(QPointF(9, 13), 1.2, 1.2);
        p.drawEllipse(QPointF(15, 13), 1.2, 1.2);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(9.5, 16.8), QPointF(14.5, 16.8));
        p.drawLine(QPointF(2, 12), QPointF(2, 16));
        p.drawLine(QPointF(22, 12), QPointF(22, 16));
        break;
    case Glyph::person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        // The upper half (0° to 180°) of a 16×14 ellipse at y 14 draws the shoulders from y 14 to
        // 21. The lower half, which would pass the grid's bottom, is never drawn.
        p.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
        break;
    case Glyph::rocket: {
        QPainterPath body;
        body.moveTo(12, 2);
        body.cubicTo(16.5, 5, 17, 11, 15.5, 16);
        body.lineTo(8.5, 16);
        body.cubicTo(7, 11, 7.5, 5, 12, 2);
        p.drawPath(body);
        p.drawEllipse(QPointF(12, 9), 1.8, 1.8);
        p.drawPolyline(QPolygonF({QPointF(8.3, 12), QPointF(5, 15), QPointF(5, 18.5), QPointF(8.7, 16.5)}));
        p.drawPolyline(QPolygonF({QPointF(15.7, 12), QPointF(19, 15), QPointF(19, 18.5), QPointF(15.3, 16.5)}));
        p.drawLine(QPointF(10.5, 19), QPointF(10.5, 21.5));
        p.drawLine(QPointF(13.5, 19), QPointF(13.5, 21.5));
        break;
    }
    case Glyph::folderOpen: {
        QPainterPath back;
        // The back panel is added without closeSubpath, so its end at (18, 10) stays open where
        // the front panel covers it.
        back.addPolygon(QPolygonF(
            {QPointF(3, 18), QPointF(3, 5), QPointF(9, 5), QPointF(11, 7.5), QPointF(18, 7.5), QPointF(18, 10)}));
        p.drawPath(back);
        p.drawPath(closedPath({QPointF(3, 19), QPointF(6.5, 10.5), QPointF(22, 10.5), QPointF(18.5, 19)}));
        break;
    }
    case Glyph::folderFilled:
        p.setBrush(color);
        p.drawPath(closedPath(
            {QPointF(3, 6), QPointF(9, 6), QPointF(11, 8.5), QPointF(21, 8.5), QPointF(21, 19), QPointF(3, 19)}));
        break;
    case Glyph::arrowBack:
        p.drawLine(QPointF(20, 12), QPointF(4, 12));
        p.drawPolyline(QPolygonF({QPointF(10, 6), QPointF(4, 12), QPointF(10, 18)}));
        break;
    case Glyph::arrowForward:
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(14, 6), QPointF(20, 12), QPointF(14, 18)}));
        break;
    case Glyph::copy:
        p.drawRoundedRect(QRectF(8, 8, 13, 13), 2, 2);
        p.drawPolyline(QPolygonF({QPointF(16, 5), QPointF(16, 3), QPointF(3, 3), QPointF(3, 16), QPointF(5, 16)}));
        break;
    case Glyph::openInNew:
        p.drawPolyline(QPolygonF({QPointF(11, 4), QPointF(4, 4), QPointF(4, 20), QPointF(20, 20), QPointF(20, 13)}));
        p.drawPolyline(QPolygonF({QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}));
        p.drawLine(QPointF(20, 4), QPointF(11, 13));
        break;
    case Glyph::lightBulb: {
        QPainterPath bulb;
        bulb.moveTo(9, 16);
        bulb.cubicTo(9, 13.5, 5, 12, 5, 8.5);
        bulb.cubicTo(5, 4.5, 8.2, 2, 12, 2);
        bulb.cubicTo(15.8, 2, 19, 4.5, 19, 8.5);
        bulb.cubicTo(19, 12, 15, 13.5, 15, 16);
        // Closing the path joins (15, 16) back to (9, 16), which forms the flat base of the bulb
        // above the two screw lines.
        bulb.closeSubpath();
        p.drawPath(bulb);
        p.drawLine(QPointF(9.5, 19), QPointF(14.5, 19));
        p.drawLine(QPointF(10.5, 22), QPointF(13.5, 22));
        break;
    }
    case Glyph::info:
        drawCircleWithMark(p, color, 11, 17, 7.5);
        break;
    case Glyph::errorCircle:
        drawCircleWithMark(p, color, 7, 13, 16.8);
        break;
    }
}

}  // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio)
{
    // The backing store is in physical pixels. At size 18 and ratio 2 it is 36×36, and
    // setDevicePixelRatio makes it paint and lay out as 18×18 logical pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap's contents are undefined; filling it with transparent keeps the area around
    // the strokes see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The ratio is already applied by the pixmap, so this scale only maps the 24-unit grid to
    // logical pixels: 18/24 = 0.75.
    p.scale(size / 24.0, size / 24.0);
    drawGlyph(p, glyph, color);
    return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QColor &color, int size)
{
    QIcon icon;
    // Pixmaps at both 1× and 2× let QIcon choose a sharp one on high-density screens.
    for (qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(glyphPixmap(glyph, color, size, dpr), QIcon::Normal);
        icon.addPixmap(glyphPixmap(glyph, theme::inactive, size, dpr), QIcon::Disabled);
    }
    return icon;
}

QIcon glyphIcon(Glyph glyph, const QColor &color, const QColor &disabledColor, int size, qreal devicePixelRatio)
{
    QIcon icon;
    icon.addPixmap(glyphPixmap(glyph, color, size, devicePixelRatio), QIcon::Normal);
    // The Active state gets the same colour as Normal, and Disabled gets its own colour. Drawing
    // happens at only the one given ratio.
    icon.addPixmap(glyphPixmap(glyph, color, size, devicePixelRatio), QIcon::Active);
    icon.addPixmap(glyphPixmap(glyph, disabledColor, size, devicePixelRatio), QIcon::Disabled);
    return icon;
}

}  // namespace orva::ui
