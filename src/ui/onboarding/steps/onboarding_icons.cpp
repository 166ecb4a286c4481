/*
 * Paints the onboarding line icons with QPainter instead of loading image files. drawGlyph strokes
 * one glyph on a 24-unit grid; glyphPixmap sizes a transparent pixmap for the device pixel ratio
 * and scales that grid to the requested size before calling it. glyphIcon builds three such
 * pixmaps, for the normal, active and disabled icon modes.
 */
#include "ui/onboarding/steps/onboarding_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace orva::ui::onboarding {

namespace {

// Each glyph is drawn on a 24 × 24 grid with round 2-unit strokes.
void drawGlyph(QPainter &p, Glyph glyph, const QColor &color)
{
    // Every case starts from this 2-unit outline pen with round caps and joins, and no fill.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    switch (glyph) {
    case Glyph::code:
        p.drawPolyline(QPolygonF{{QPointF(8, 6), QPointF(2, 12), QPointF(8, 18)}});
        p.drawPolyline(QPolygonF{{QPointF(16, 6), QPointF(22, 12), QPointF(16, 18)}});
        p.drawLine(QPointF(14, 4), QPointF(10, 20));
        break;
    case Glyph::check:
        // Check and cross use a heavier 2.6 stroke than the other glyphs.
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{{QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 6.5)}});
        break;
    case Glyph::cross:
        p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Glyph::robot:
        p.drawRoundedRect(QRectF(4, 8, 16, 12), 3, 3);
        p.drawLine(QPointF(12, 8), QPointF(12, 4.5));
        // A filled brush for the antenna tip and the two eyes; it is reset below so the mouth and
        // side lines stay plain strokes.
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
        // Angles are in sixteenths of a degree: 0 to 180*16 is the top half of an ellipse centred
        // at (12, 21), so the shoulders run from y 14 down to y 21.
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
        // The fins start near the body's lower flanks, at x 8.3 and x 15.7.
        p.drawPolyline(QPolygonF{{QPointF(8.3, 12), QPointF(5, 15), QPointF(5, 18.5), QPointF(8.7, 16.5)}});
        p.drawPolyline(QPolygonF{{QPointF(15.7, 12), QPointF(19, 15), QPointF(19, 18.5), QPointF(15.3, 16.5)}});
        p.drawLine(QPointF(10.5, 19), QPointF(10.5, 21.5));
        p.drawLine(QPointF(13.5, 19), QPointF(13.5, 21.5));
        break;
    }
    case Glyph::folderOpen: {
        QPainterPath back;
        back.moveTo(3, 18);
        back.lineTo(3, 5);
        back.lineTo(9, 5);
        back.lineTo(11, 7.5);
        back.lineTo(18, 7.5);
        back.lineTo(18, 10);
        // The back of the open folder, left side and tab, stops at y 10, where the tilted front
        // panel begins.
        p.drawPath(back);
        QPainterPath front;
        front.moveTo(3, 19);
        front.lineTo(6.5, 10.5);
        front.lineTo(22, 10.5);
        front.lineTo(18.5, 19);
        front.closeSubpath();
        p.drawPath(front);
        break;
    }
    case Glyph::folderClosed: {
        QPainterPath folder;
        folder.moveTo(3, 6);
        folder.lineTo(9, 6);
        folder.lineTo(11, 8.5);
        folder.lineTo(21, 8.5);
        folder.lineTo(21, 19);
        folder.lineTo(3, 19);
        folder.closeSubpath();
        // Filled in full, unlike the open folder, which is outline only.
        p.setBrush(color);
        p.drawPath(folder);
        break;
    }
    case Glyph::chevronRight:
        p.drawPolyline(QPolygonF{{QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}});
        break;
    case Glyph::arrowBack:
        p.drawLine(QPointF(20, 12), QPointF(4, 12));
        p.drawPolyline(QPolygonF{{QPointF(10, 6), QPointF(4, 12), QPointF(10, 18)}});
        break;
    case Glyph::arrowForward:
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF{{QPointF(14, 6), QPointF(20, 12), QPointF(14, 18)}});
        break;
    case Glyph::copy:
        p.drawRoundedRect(QRectF(8, 8, 13, 13), 2, 2);
        p.drawPolyline(QPolygonF{{QPointF(16, 5), QPointF(16, 3), QPointF(3, 3), QPointF(3, 16), QPointF(5, 16)}});
        break;
    case Glyph::openInNew:
        p.drawPolyline(QPolygonF{{QPointF(11, 4), QPointF(4, 4), QPointF(4, 20), QPointF(20, 20), QPointF(20, 13)}});
        p.drawPolyline(QPolygonF{{QPointF(14, 4), QPointF(20, 4), QPointF(20, 10)}});
        p.drawLine(QPointF(20, 4), QPointF(11, 13));
        break;
    case Glyph::lightBulb: {
        QPainterPath bulb;
        bulb.moveTo(9, 16);
        bulb.cubicTo(9, 13.5, 5, 12, 5, 8.5);
        bulb.cubicTo(5, 4.5, 8.2, 2, 12, 2);
        bulb.cubicTo(15.8, 2, 19, 4.5, 19, 8.5);
        bulb.cubicTo(19, 12, 15, 13.5, 15, 16);
        bulb.closeSubpath();
        p.drawPath(bulb);
        p.drawLine(QPointF(9.5, 19), QPointF(14.5, 19));
        p.drawLine(QPointF(10.5, 22), QPointF(13.5, 22));
        break;
    }
    case Glyph::info:
        // Info and error share a ring of radius 9.5 and swap stem and dot: info puts the dot above
        // the stem, error puts it below.
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 7.5), 0.6, 0.6);
        break;
    case Glyph::errorCircle:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 16.8), 0.6, 0.6);
        break;
    }
}

}  // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio)
{
    // The backing store is in device pixels: size 18 at ratio 2.0 gives 36 × 36, shown as 18 × 18
    // logical pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared to transparent before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto size logical pixels; at size 18 each unit is 0.75.
    painter.scale(size / 24.0, size / 24.0);
    drawGlyph(painter, glyph, color);
    return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QColor &color, const QColor &disabledColor, int size)
{
    QIcon icon;
    // Normal and active share the main colour, so the active state looks the same as normal; only
    // the disabled mode uses disabledColor.
    icon.addPixmap(glyphPixmap(glyph, color, size), QIcon::Normal);
    icon.addPixmap(glyphPixmap(glyph, color, size), QIcon::Active);
    icon.addPixmap(glyphPixmap(glyph, disabledColor, size), QIcon::Disabled);
    return icon;
}

}  // namespace orva::ui::onboarding
