// SPDX-License-Identifier: MIT
#include "app/picture_drawing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kestrove {

namespace {

// The indicator pictures have no alpha channel, so whatever the chain leaves uncovered shows this
// grey.
const QColor kBackground(240, 240, 240);

// A new QImage holds uninitialised pixels, so the fill has to come before any drawing.
QImage NewPicture() {
    QImage image(INDICATOR_PICTURE_WIDTH, INDICATOR_PICTURE_HEIGHT, QImage::Format_RGB888);
    image.fill(kBackground);
    return image;
}

// One chain link seen from the front: a hollow stadium, drawn as a dark rim with a lighter core.
void DrawFlatLink(QPainter& p, const QRectF& box, const QColor& dark, const QColor& light) {
    // Half the height as radius turns the short sides into semicircles: a box 25 high gets 12.5.
    const qreal radius = box.height() / 2;
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    p.setBrush(Qt::NoBrush);
    // Both strokes follow the same path, so the order matters: the 4 wide light one on top of the
    // 9 wide dark one leaves 2.5 of rim on each side. The pen is centred on the path, so the link
    // reaches 4.5 beyond box.
    p.setPen(QPen(dark, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(light, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

// One chain link seen edge-on: a solid bar.
void DrawEdgeLink(QPainter& p, const QPointF& from, const QPointF& to, const QColor& dark, const QColor& light) {
    p.setPen(QPen(dark, 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    p.setPen(QPen(light, 4, Qt::SolidLine, Qt::RoundCap));
    // The highlight is pulled in by 2 at both ends and raised by 1, which expects from to be the
    // left end: a bar from 42 to 95 gets its light line from 44 to 93.
    p.drawLine(from + QPointF(2, -1), to + QPointF(-2, -1));
}

// A thick mark with a white outline so it stands out over the chain.
void DrawOutlinedPath(QPainter& p, const QPainterPath& path, const QColor& color, qreal width) {
    p.setBrush(Qt::NoBrush);
    // Widest stroke first, since each later one covers the middle of the one before. For width 8
    // the pens are 14, 10 and 8, which leaves 2 of white and 1 of darker edge on each side.
    p.setPen(QPen(Qt::white, width + 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(color.darker(130), width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

}  // namespace

QImage DrawConnectedPicture() {
    QImage image = NewPicture();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor dark(22, 74, 160), light(96, 160, 235);
    DrawFlatLink(p, QRectF(10, 21, 48, 25), dark, light);
    DrawFlatLink(p, QRectF(79, 21, 48, 25), dark, light);
    // Drawn after the two links so that it lies over their inner ends, bridging the gap from 58 to
    // 79.
    DrawEdgeLink(p, QPointF(42, 33.5), QPointF(95, 33.5), dark, light);

    QPainterPath check;
    check.moveTo(52, 33);
    check.lineTo(66, 48);
    check.lineTo(90, 14);
    DrawOutlinedPath(p, check, QColor(36, 170, 60), 8);
    return image;
}

QImage DrawDisconnectedPicture() {
    QImage image = NewPicture();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor dark(110, 110, 110), light(180, 180, 180);
    DrawFlatLink(p, QRectF(6, 21, 46, 25), dark, light);
    DrawFlatLink(p, QRectF(85, 21, 46, 25), dark, light);
    // The broken middle link: two stubs with a gap between them.
    DrawEdgeLink(p, QPointF(38, 33.5), QPointF(54, 33.5), dark, light);
    // The round caps add 5 to each stub, so the visible gap runs from 59 to 78; the two small
    // ticks below fit inside it.
    DrawEdgeLink(p, QPointF(83, 33.5), QPointF(99, 33.5), dark, light);
    p.setPen(QPen(dark, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(60, 24), QPointF(63, 28));
    p.drawLine(QPointF(77, 43), QPointF(74, 39));

    QPainterPath cross;
    cross.moveTo(55, 17);
    cross.lineTo(82, 50);
    // A second moveTo starts a new subpath, so no line joins the two strokes of the cross.
    cross.moveTo(82, 17);
    cross.lineTo(55, 50);
    DrawOutlinedPath(p, cross, QColor(214, 32, 32), 7);
    return image;
}

QImage DrawApplicationIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is laid out on a 64 x 64 grid. Dividing by 64.0 keeps the fraction: size 16
    // scales by 0.25, where integer division would give 0.
    p.scale(size / 64.0, size / 64.0);

    // Blue tile.
    QLinearGradient tile(0, 0, 0, 64);
    tile.setColorAt(0, QColor(58, 132, 228));
    tile.setColorAt(1, QColor(20, 72, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    // Chip with pins.
    p.setBrush(QColor(255, 255, 255));
    for (int i = 0; i < 4; ++i) {
        // Pins start at 19, 26.5, 34 and 41.5, and each pass draws one per side. They reach 1 unit
        // under the body drawn afterwards, so no seam shows.
        const qreal at = 19 + i * 7.5;
        p.drawRect(QRectF(at, 10, 3, 6));
        p.drawRect(QRectF(at, 48, 3, 6));
        p.drawRect(QRectF(10, at, 6, 3));
        p.drawRect(QRectF(48, at, 6, 3));
    }
    p.drawRoundedRect(QRectF(15, 15, 34, 34), 4, 4);

    // Arrow up: the firmware going in.
    QPainterPath arrow;
    arrow.moveTo(32, 19);
    arrow.lineTo(43, 31);
    arrow.lineTo(36, 31);
    arrow.lineTo(36, 44);
    arrow.lineTo(28, 44);
    arrow.lineTo(28, 31);
    arrow.lineTo(21, 31);
    arrow.closeSubpath();
    p.setBrush(QColor(28, 150, 72));
    p.drawPath(arrow);
    return image;
}

}  // namespace kestrove
