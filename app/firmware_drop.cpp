// SPDX-License-Identifier: MIT
#include "app/firmware_drop.h"

#include <QFileInfo>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace kestrove {

QString DroppedFirmwareFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return QString();
    const QFileInfo file(urls.first().toLocalFile());
    // The folder test also stops a folder that is itself named like a firmware file.
    if (file.fileName().isEmpty() || file.isDir()) return QString();
    // Only the part after the last dot counts: "a.b.HEX" passes, "fw.hex.bak" does not.
    if (file.suffix().compare(QLatin1String("hex"), Qt::CaseInsensitive) != 0) return QString();
    return file.absoluteFilePath();
}

}  // namespace kestrove
