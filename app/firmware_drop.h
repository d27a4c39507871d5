// SPDX-License-Identifier: MIT
// What a drag carries, seen as a firmware file for the path field.
#pragma once

#include <QString>

class QMimeData;

namespace kestrove {

// The full path of the one local file the drag carries, when it is named *.hex (any case) and is not a
// folder; empty for anything else (several files, a folder, a remote address, plain text). Whether the
// file can be read is left to the Upgrade command's checks, as for a path chosen with Browse.
QString DroppedFirmwareFile(const QMimeData* data);

}  // namespace kestrove
