// SPDX-License-Identifier: MIT
#include "app/pictures.h"

namespace kestrove {

QIcon ApplicationIcon() {
    QIcon icon;
    // Each size has its own drawing, so Qt can pick a near match instead of scaling one picture.
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/kestrove/kestrove-%1.png").arg(size), QSize(size, size));
    return icon;
}

QPixmap IndicatorPicture(bool connected, const QSize& box) {
    QPixmap picture(connected ? QStringLiteral(":/kestrove/connected.png")
                              : QStringLiteral(":/kestrove/disconnected.png"));
    // One side too large is enough to shrink: in a 100 x 60 box, a 137 x 67 picture is scaled by
    // 100/137.
    if (picture.width() > box.width() || picture.height() > box.height())
        picture = picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

}  // namespace kestrove
