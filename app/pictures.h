// SPDX-License-Identifier: MIT
// The pictures compiled into the program: application icon and the two connection indicator pictures.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace kestrove {

QIcon ApplicationIcon();
// Picture 133 (connected) or 134 (disconnected), made smaller only where box is smaller than it.
QPixmap IndicatorPicture(bool connected, const QSize& box);

}  // namespace kestrove
