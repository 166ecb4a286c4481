#include "ui/tray_icon_image.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QtEndian>

namespace orva::ui {

namespace {

enum class Look { running, stopped, application };

QImage paintIcon(Look look, int size)
{
    const bool running = look != Look::stopped;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);

    // The tile fills most of the icon so it reads at 16 pixels.
    const QRectF tile(1, 1, 30, 30);
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    if (running) {
        gradient.setColorAt(0, theme::accent);
        gradient.setColorAt(1, theme::secondary);
    } else {
        gradient.setColorAt(0, QColor(0x4B, 0x55, 0x63));
        gradient.setColorAt(1, QColor(0x37, 0x41, 0x51));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(tile, 7, 7);

    // Paper plane.
    const QColor plane = running ? QColor(Qt::white) : QColor(0xD1, 0xD5, 0xDB);
    p.setBrush(plane);
    p.drawPath(closedPath({QPointF(6, 15), QPointF(26, 6.5), QPointF(19.5, 25.5), QPointF(15, 17)}));
    p.setPen(QPen(running ? theme::secondary : QColor(0x37, 0x41, 0x51), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(15, 17), QPointF(26, 6.5));

    if (look == Look::running) {
        p.setPen(QPen(QColor(0x03, 0x00, 0x14), 1.5));
        p.setBrush(theme::success);
        p.drawEllipse(QPointF(25, 25), 5.5, 5.5);
    }
    return image;
}

}  // namespace

QImage paintTrayIcon(bool running, int size)
{
    return paintIcon(running ? Look::running : Look::stopped, size);
}

QImage paintAppIcon(int size)
{
    return paintIcon(Look::application, size);
}

QByteArray encodeIco(const QList<QImage> &images)
{
    QList<QByteArray> payloads;
    for (const QImage &image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        payloads << png;
    }

    QByteArray out;
    auto put16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    auto put32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    put16(0);  // reserved
    put16(1);  // type: icon
    put16(quint16(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QImage &image = images[i];
        // 256 is written as 0 in the one-byte size fields.
        out.append(char(image.width() >= 256 ? 0 : image.width()));
        out.append(char(image.height() >= 256 ? 0 : image.height()));
        out.append(char(0));  // no palette
        out.append(char(0));  // reserved
        put16(1);  // colour planes
        put16(32);  // bits per pixel
        put32(quint32(payloads[i].size()));
        put32(offset);
        offset += quint32(payloads[i].size());
    }
    for (const QByteArray &png : payloads)
        out.append(png);
    return out;
}

}  // namespace orva::ui
