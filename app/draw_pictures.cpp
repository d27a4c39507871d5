// SPDX-License-Identifier: MIT
// Build tool: draws the indicator pictures and the application icon into a folder as PNG files.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

#include "app/picture_drawing.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.path())) return 1;
    bool ok = kestrove::DrawConnectedPicture().save(out.filePath("connected.png"), "PNG");
    ok = kestrove::DrawDisconnectedPicture().save(out.filePath("disconnected.png"), "PNG") && ok;
    for (int size : {16, 32, 48, 64, 128, 256})
        ok = kestrove::DrawApplicationIcon(size).save(out.filePath(QString("kestrove-%1.png").arg(size)), "PNG") && ok;
    if (!ok) std::fprintf(stderr, "could not write the pictures to %s\n", argv[1]);
    return ok ? 0 : 1;
}
