// SPDX-License-Identifier: MIT
// The folder of the last firmware file chosen (by Browse or by a drop), kept between runs in the user's
// application-data folder (%APPDATA%\Kestrove\kestrove.conf); never beside the program, never in the
// registry.
#pragma once

#include <string>

namespace kestrove::winapp {

// The file that keeps it; empty when the user has no application-data folder.
std::wstring UserSettingsFile();
// The remembered folder when it still exists, else empty (the dialog's own default then applies).
std::wstring RememberedFirmwareFolder();
// Remembers the folder of filePath. False (with the reason) when it could not be written.
bool RememberFirmwareFolder(const std::wstring& filePath, std::string& problem);

}  // namespace kestrove::winapp
