// SPDX-License-Identifier: MIT
// The folder of the last firmware file chosen (by Browse or by a drop), kept between runs in the user's
// configuration folder ($XDG_CONFIG_HOME/kestrove/kestrove.conf); never beside the program.
#pragma once

#include <QString>

namespace kestrove {

// The file that keeps it; empty when the user has no usable configuration folder.
QString UserSettingsFile();

// The remembered folder when it still exists, else empty (the dialog's own default then applies).
QString RememberedFirmwareFolder();

// Remembers the folder of filePath. False (with the reason) when it could not be written.
bool RememberFirmwareFolder(const QString& filePath, QString& problem);

}  // namespace kestrove
