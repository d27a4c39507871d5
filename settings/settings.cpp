// SPDX-License-Identifier: MIT
#include "settings/settings.h"

#include <cstdio>
#include <cstdlib>

#include "os/program_folder.h"
#include "settings/ini_reader.h"
#include "shell/process_state.h"

namespace kestrove {

// Finds the settings file in the program's folder and turns its Device section into numbers.
// ReadSettings insists on the four ids, while the two switches fall back to 0. SettingsWarnings
// and ReadReconnectTimeout each load the file again, so they need no earlier ReadSettings call.
const char* const SETTINGS_FAILURE_MESSAGE = "读取 \"Setting.ini\" 失败，请检查文件是否存在或文件配置是否正确！";

std::string GetModuleDirectory() { return ProgramFolder(); }

// The name is appended as is, so a folder without a trailing separator gives the empty path, which
// ReadSettings reports as a failure.
std::string SettingsPathIn(const std::string& folder) {
    if (folder.empty() || !IsPathSeparator(folder.back())) return std::string();
    return folder + "setting.ini";
}

std::string DefaultSettingsPath() { return SettingsPathIn(GetModuleDirectory()); }

namespace {

// strtol in base 16 on the whole value text.
long HexValue(const std::string& text) { return std::strtol(text.c_str(), nullptr, 16); }

}  // namespace

bool ReadSettings(const std::string& path, uint16_t& vendorId, uint16_t& productId, uint16_t& usagePage,
                  uint16_t& usage, std::string& problem) {
    if (path.empty()) {
        problem = "the program's own folder cannot be found";
        return false;
    }
    IniReader ini;
    std::string fileProblem;
    if (!ini.LoadFile(path, fileProblem)) {
        problem = "cannot read: " + fileProblem;
        return false;
    }

    const char* const names[4] = {"VendorID", "ProductID", "UsagePage", "Usage"};
    uint16_t values[4];
    for (int i = 0; i < 4; ++i) {
        const std::string value = ini.Get("Device", names[i]);
        // The limit counts characters, not digits: "0x1A" passes and gives 0x1A, but "0x001A" is
        // refused.
        if (value.empty() || value.size() > 4) {
            problem = std::string(names[i]) + (value.empty() ? " missing or empty" : " longer than four characters");
            return false;
        }
        // Text that is not hexadecimal does not fail here: "12G4" gives 0x12 and "XYZ" gives 0. A
        // sign is accepted, so "-1" becomes 0xFFFF.
        values[i] = static_cast<uint16_t>(static_cast<unsigned long>(HexValue(value)) & 0xFFFF);
    }
    // Assigned only once all four ids have passed, so a failure leaves the caller's values and
    // both switches unchanged.
    vendorId = values[0];
    productId = values[1];
    usagePage = values[2];
    usage = values[3];
    // A missing key reads as empty text, which converts to 0. The value is hexadecimal, so "01"
    // switches on but "10" is 16 and does not.
    ShowDetails = HexValue(ini.Get("Device", "ShowDetails")) == 1 ? 1 : 0;
    IgnoreLowBatLevel = HexValue(ini.Get("Device", "IgnoreLowBatLevel")) == 1 ? 1 : 0;
    problem.clear();
    return true;
}

std::vector<std::string> SettingsWarnings(const std::string& path) {
    std::vector<std::string> warnings;
    IniReader ini;
    if (path.empty() || !ini.LoadFile(path)) return warnings;
    for (const char* name : {"VendorID", "ProductID", "UsagePage", "Usage", "ShowDetails", "IgnoreLowBatLevel"}) {
        const std::string value = ini.Get("Device", name);
        if (value.empty()) continue;
        char* end = nullptr;
        const unsigned long number = std::strtoul(value.c_str(), &end, 16);
        // The conversion reached the end of the text, so nothing was ignored. For "12G4" it stops
        // at "G4" and the warning shows 0x0012.
        if (*end == '\0') continue;
        char read[16];
        std::snprintf(read, sizeof read, "0x%04lX", number & 0xFFFF);
        const std::string setting = std::string(name) + "=" + value + " is read as " + read;
        warnings.push_back(end == value.c_str() ? setting + ": it is no hexadecimal number"
                                                : setting + ": \"" + end + "\" after the number is not part of it");
    }
    return warnings;
}

bool ReadSettings(const std::string& path, uint16_t& vendorId, uint16_t& productId, uint16_t& usagePage,
                  uint16_t& usage) {
    std::string problem;
    return ReadSettings(path, vendorId, productId, usagePage, usage, problem);
}

bool ParseReconnectTimeout(const std::string& text, unsigned& seconds) {
    // The digit check keeps out the signs and leading blanks strtoul would accept, and four digits
    // cannot overflow. Leading zeros count, so "00010" is refused.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < 1 || value > RECONNECT_TIMEOUT_MAX_S) return false;
    seconds = static_cast<unsigned>(value);
    return true;
}

// A missing file or key counts as success and leaves seconds at the caller's preset; only a value
// that is present but invalid returns false and sets problem.
bool ReadReconnectTimeout(const std::string& path, unsigned& seconds, std::string& problem) {
    IniReader ini;
    if (path.empty() || !ini.LoadFile(path)) return true;
    const std::string value = ini.Get("Device", "ReconnectTimeout");
    if (value.empty()) return true;
    if (ParseReconnectTimeout(value, seconds)) return true;
    problem = "ReconnectTimeout is not a whole number of seconds from 1 to " + std::to_string(RECONNECT_TIMEOUT_MAX_S);
    return false;
}

}  // namespace kestrove
