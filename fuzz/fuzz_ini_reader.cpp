// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes as a settings file. The reader must never crash or read outside the text,
// and what it hands back must be a value as the settings reading expects it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/ini_reader.h"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniReader ini;
    ini.LoadText(reinterpret_cast<const char*>(data), size);
    static const char* const keys[] = {"VendorID",    "ProductID",         "UsagePage", "Usage",
                                       "ShowDetails", "IgnoreLowBatLevel", "",          "a"};
    for (const char* section : {"Device", "", "x"}) {
        for (const char* key : keys) {
            const std::string value = ini.Get(section, key);
            if (value.size() > INI_VALUE_MAX) std::abort();
            if (value.find('\n') != std::string::npos || value.find('\0') != std::string::npos) std::abort();
            (void)std::strtol(value.c_str(), nullptr, 16);  // as the settings reading converts it
        }
    }
    return 0;
}
