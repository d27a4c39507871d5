// SPDX-License-Identifier: MIT
// Our own drawings of the connection indicator pictures and the application icon. The build draws
// them once (kestrove_draw_pictures) and compiles the PNG files into the program as Qt resources.
#pragma once

#include <QImage>

namespace kestrove {

constexpr int INDICATOR_PICTURE_WIDTH = 137;
constexpr int INDICATOR_PICTURE_HEIGHT = 67;

// 137 x 67, 24-bit: a blue chain with a green check mark over it.
QImage DrawConnectedPicture();
// 137 x 67, 24-bit: a grey broken chain with a red cross over it.
QImage DrawDisconnectedPicture();
// Square, with transparency: a chip with an arrow pointing up, on a blue tile.
QImage DrawApplicationIcon(int size);

}  // namespace kestrove
