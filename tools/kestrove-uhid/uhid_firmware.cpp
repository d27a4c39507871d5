// SPDX-License-Identifier: MIT
#include "tools/kestrove-uhid/uhid_firmware.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/firmware_image.h"

namespace kestrove::uhid {

namespace {

// Turns the program's command-line options into a firmware that is installed and known to boot.
// ParseFirmwareOption fills FirmwareOptions one argument at a time; MakeDeviceFirmware then gets
// an image, built by BuildLayoutFirmware or read by LoadFirmwareFile, and installs it in a new
// DeviceFirmware. Both sources deliver a BuiltFirmware, so installation and the boot check are the
// same for either. The parsers and the loader write their result only when the whole input has
// been accepted, so a failure leaves the caller's value as it was.
bool ParseHexField(const std::string& text, const char* prefix, uint32_t& value) {
    const size_t n = std::strlen(prefix);
    if (text.compare(0, n, prefix) != 0 || text.size() == n) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str() + n, &end, 16);
    // The number must reach the end of the text: ds20g0 stops at g and is refused.
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool IsSsCandidate(uint32_t address) {
    for (uint32_t candidate : SS_CANDIDATES)
        if (candidate == address) return true;
    return false;
}

}  // namespace

bool ParseLayout(const std::string& text, RigLayout& layout) {
    RigLayout result;
    std::vector<std::string> parts;
    // type1-ss1000-ds2000 yields three parts. A trailing dash yields an empty last part, which
    // matches no prefix below and is refused.
    for (size_t start = 0;;) {
        const size_t dash = text.find('-', start);
        parts.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    if (parts.size() < 2) return false;
    if (parts[0] == "type0") {
        result.nvmType = NVM_TYPE_BYTE;
        result.dsLocation = DS_LOCATION_TYPE0;
    } else if (parts[0] == "type1") {
        result.nvmType = NVM_TYPE_FLASH;
        result.dsLocation = 0x3000;
    } else {
        return false;
    }
    // The SS part must come second; the parts after it may stand in any order, and of two alike
    // the last wins.
    if (!ParseHexField(parts[1], "ss", result.ssAddress) || !IsSsCandidate(result.ssAddress)) return false;
    for (size_t i = 2; i < parts.size(); ++i) {
        uint32_t value = 0;
        if (ParseHexField(parts[i], "ds", value)) {
            // Only flash has a choice of DS location, so type0 with a ds part is refused whatever
            // its value.
            if (result.nvmType != NVM_TYPE_FLASH || (value != 0x2000 && value != 0x3000)) return false;
            result.dsLocation = value;
        } else if (ParseHexField(parts[i], "nvm", value)) {
            if (SizeClassOfNvm(value) == 0) return false;
            result.nvmSize = value;
        } else {
            return false;
        }
    }
    layout = result;
    return true;
}

// The SS address is no part of the recipe; MakeDeviceFirmware gives it to InstallFirmware.
BuiltFirmware BuildLayoutFirmware(const RigLayout& layout, uint16_t version, uint16_t deviceId) {
    FirmwareRecipe recipe;
    recipe.nvmType = layout.nvmType;
    recipe.nvmSize = layout.nvmSize;
    recipe.dsLocation = layout.dsLocation;
    recipe.version = version;
    recipe.deviceId = deviceId;
    return BuildFirmware(recipe);
}

bool LoadFirmwareFile(const std::string& path, BuiltFirmware& firmware, std::string& error) {
    std::unique_ptr<FirmwareImage> image;
    uint32_t endAddress = 0;
    const int result = LoadFirmwareImage(path, image, endAddress);
    if (result != IMAGE_LOADED || !image) {
        error = "cannot load " + path + " as a firmware file";
        return false;
    }
    const uint8_t* bytes = image->bytes.data();
    uint32_t dsLocation = 0, vsLocation = 0, payloadOffset = 0;
    if (!FindImageRecord(bytes, FIRMWARE_IMAGE_SIZE, dsLocation, vsLocation, payloadOffset)) {
        error = path + ": no memory layout record";
        return false;
    }
    const bool flash = dsLocation == 0x2000 || dsLocation == 0x3000;
    if (!flash && dsLocation != DS_LOCATION_TYPE0) {
        error = path + ": a DS location the device does not know";
        return false;
    }
    DsHeader header;
    if (!DecodeDsHeader(bytes + dsLocation, header)) {
        error = path + ": no firmware header at the DS location";
        return false;
    }
    // The Bluetooth address record, found by walking the chain as the device does.
    uint32_t bdRecord = 0;
    for (uint32_t p = 0; p + 3 <= 0x100 && bytes[p] != RECORD_END;) {
        if (bytes[p] == RECORD_BD_ADDRESS) {
            bdRecord = p;
            break;
        }
        // A record is a type byte, a little-endian 16-bit length and that many bytes: with 06 00
        // as length at p = 0 the next starts at 9.
        p += 3 + (uint32_t(bytes[p + 1]) | uint32_t(bytes[p + 2]) << 8);
    }
    // bdRecord is 0 both for a match in the first record and for no match, so the type byte tells
    // the two apart.
    if (bytes[bdRecord] != RECORD_BD_ADDRESS) {
        error = path + ": no Bluetooth address record";
        return false;
    }

    BuiltFirmware fw;
    // nvmSize is not set here; MakeDeviceFirmware takes the size from the layout option.
    fw.recipe.nvmType = flash ? NVM_TYPE_FLASH : NVM_TYPE_BYTE;
    fw.recipe.dsLocation = dsLocation;
    fw.recipe.version = header.version;
    fw.recipe.build = header.build;
    fw.recipe.deviceId = FindImageIdentity(*image, endAddress);
    fw.recipe.identityMarker = fw.recipe.deviceId != 0;
    fw.recipe.dsLength = header.length;
    fw.fill = FillByteForDsLocation(dsLocation);
    fw.dsLocation = dsLocation;
    fw.vsLocation = vsLocation;
    fw.transferEnd = flash ? TRANSFER_END_TYPE1 : TRANSFER_END_TYPE0;
    fw.endAddress = endAddress;
    fw.dsFieldOffset = payloadOffset;
    fw.bdRecordOffset = bdRecord;
    fw.image.assign(bytes, bytes + FIRMWARE_IMAGE_SIZE);
    firmware = std::move(fw);
    return true;
}

std::shared_ptr<DeviceFirmware> MakeDeviceFirmware(const FirmwareOptions& options, std::string& error) {
    RigLayout layout = options.layout;
    BuiltFirmware running;
    if (!options.hexFile.empty()) {
        if (!LoadFirmwareFile(options.hexFile, running, error)) return nullptr;
        // The file decides the memory type and the DS location; the SS place stays the layout's.
        layout.nvmType = running.recipe.nvmType;
        layout.dsLocation = running.dsLocation;
    } else {
        try {
            running = BuildLayoutFirmware(layout, options.version, options.deviceId);
        } catch (const std::exception& e) {
            error = e.what();
            return nullptr;
        }
    }

    auto firmware = std::make_shared<DeviceFirmware>(layout.nvmType, layout.nvmSize);
    // Starts from the device's own identity, so fields not set below keep their values.
    DeviceIdentity identity = firmware->Identity();
    identity.name = options.name;
    identity.bdAddress = options.bdAddress;
    identity.battery = options.battery;
    // With a file the id comes from its image, and options.deviceId has no effect.
    identity.deviceId = options.hexFile.empty() ? options.deviceId : running.recipe.deviceId;
    firmware->SetIdentity(identity);
    firmware->SetRebootAwayMs(options.rebootAwayMs);
    firmware->KeepRequests(false);  // runs until stopped: only the count is kept
    InstallFirmware(*firmware, running, layout.ssAddress);
    // An image can be loaded and installed and still not boot; this finds out before the caller
    // gets it.
    const BootInfo boot = firmware->CheckMemory();
    if (!boot.bootable) {
        error = "the installed firmware does not boot: " + DescribeBoot(boot);
        return nullptr;
    }
    return firmware;
}

bool ParseHex16(const char* text, uint16_t& value) {
    char* end = nullptr;
    // strtoul sets errno on overflow but never clears it, so an older error would refuse a good
    // value.
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 16);
    // An empty text leaves end at text. 0100 gives 256, 10000 is above 16 bits and refused; -1
    // wraps to the largest unsigned long and is refused too.
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFF) return false;
    value = static_cast<uint16_t>(v);
    return true;
}

bool ParseMs(const char* text, uint32_t& value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    // The limit is one hour; 0 is allowed.
    if (errno != 0 || end == text || *end != '\0' || v > 3600000ul) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// "00:1A:7D:DA:71:13" or "001a7dda7113": the six bytes in the order the device reports them.
bool ParseAddress(const char* text, std::array<uint8_t, 6>& address) {
    std::string digits;
    for (const char* c = text; *c; ++c)
        if (*c != ':') digits.push_back(*c);
    // Colons are dropped wherever they stand, so only twelve hex digits count. Checking them first
    // keeps std::stoul from throwing.
    if (digits.size() != 12 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    for (size_t i = 0; i < 6; ++i) address[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

// Returns whether arg is one of these options; ok tells whether its value could be read. ok is
// written only by the options that are parsed, so the caller must set it to true beforehand. value
// must not be null, since strings are made from it.
bool ParseFirmwareOption(const std::string& arg, const char* value, FirmwareOptions& options, bool& ok) {
    if (arg == "--firmware")
        options.hexFile = value;
    else if (arg == "--layout")
        ok = ParseLayout(value, options.layout);
    else if (arg == "--version")
        ok = ParseHex16(value, options.version);
    else if (arg == "--device-id")
        ok = ParseHex16(value, options.deviceId);
    else if (arg == "--name")
        options.name = value;
    else if (arg == "--address")
        ok = ParseAddress(value, options.bdAddress);
    else if (arg == "--reboot-away")
        ok = ParseMs(value, options.rebootAwayMs);
    else
        return false;
    return true;
}

static_assert(DEFAULT_REBOOT_AWAY_MS == 2000, "the help below gives the default");
// Only the reboot default is held by an assertion; the others must be kept in step by hand.
const char* const FIRMWARE_OPTIONS_HELP =
    "  --firmware FILE.hex run this firmware (default: a built-in one, see --layout and --version)\n"
    "  --layout NAME       memory layout: type0-ss0000 (default), type0-ss0100, type1-ss0000,\n"
    "                      type1-ss1000, type1-ss1000-ds2000, ...; -nvm8000 / -nvm80000 for the size\n"
    "  --version HEX       version of the built-in firmware (default 100)\n"
    "  --device-id HEX     device id (default 1234)\n"
    "  --name TEXT         the device's name (default \"Kestrove Remote\")\n"
    "  --address BDADDR    the Bluetooth address it reports, twelve hex digits, colons allowed\n"
    "                      (default 112233445566)\n"
    "  --reboot-away MS    how long a reboot keeps the device away (default 2000)\n";

}  // namespace kestrove::uhid
