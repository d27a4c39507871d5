// SPDX-License-Identifier: MIT
// Dialog units: the window and its controls are laid out in units of the dialog font, as the
// window's template gives them, and turned into pixels here.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace kestrove {

class DialogUnits {
public:
    // Base units of a font: average character width (of the 52 letters, rounded) and line height.
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

    int X(int units) const;  // units * baseX / 4, rounded
    int Y(int units) const;  // units * baseY / 8, rounded
    // Each edge is mapped on its own, so neighbouring controls keep their shared edges.
    QRect Rect(int x, int y, int w, int h) const;
    QSize Size(int w, int h) const;

private:
    int baseX_;
    int baseY_;
};

// The font the window's template is laid out in: a narrow sans font at the given size.
QFont DialogFont(qreal pointSize);

}  // namespace kestrove
