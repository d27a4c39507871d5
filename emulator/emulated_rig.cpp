// SPDX-License-Identifier: MIT
#include "emulator/emulated_rig.h"

#include <cstdio>

#include "emulator/device_presets.h"
#include "emulator/in_place_reboot.h"
#include "os/written_file.h"

namespace kestrove {

// Builds an emulated device with firmware already installed, plus a second firmware image rendered
// as Intel HEX text for an update. Both images come from recipes filled from the same options and
// layout. The constructor makes the firmware first, then the file image, and joins the device to
// the platform last. After that, WriteHex puts the text on disk and Boots tells which version the
// device would start.
std::string RigLayout::Name() const {
    char text[64];
    if (nvmType == NVM_TYPE_FLASH)
        std::snprintf(text, sizeof text, "type1-ss%04X-ds%04X", ssAddress, dsLocation);
    else
        std::snprintf(text, sizeof text, "type0-ss%04X", ssAddress);
    std::string name = text;
    // The common size stays out of the name: 0x10000 adds nothing, while 0x20000 adds "-nvm20000".
    if (nvmSize != 0x10000) {
        std::snprintf(text, sizeof text, "-nvm%X", nvmSize);
        name += text;
    }
    if (sizeClass != 0) name += "-class" + std::to_string(sizeClass);
    return name;
}

std::shared_ptr<DeviceFirmware> MakeRigFirmware(const RigOptions& options, BuiltFirmware* runningOut) {
    const RigLayout& layout = options.layout;
    auto firmware = std::make_shared<DeviceFirmware>(layout.nvmType, layout.nvmSize);
    // The identity is changed as a copy and set back whole, so fields not touched here keep the
    // firmware's own values; a sizeClass of 0 likewise keeps the default.
    DeviceIdentity identity = firmware->Identity();
    identity.name = options.name;
    identity.bdAddress = options.bdAddress;
    identity.battery = options.battery;
    identity.deviceId = options.deviceId;
    if (layout.sizeClass != 0) identity.sizeClass = layout.sizeClass;
    firmware->SetIdentity(identity);
    firmware->SetWholeBlocksOnly(options.wholeBlocksOnly);
    // Like the platform's records, the device's request list is for tests on the virtual clock.
    firmware->KeepRequests(options.clock == EmulatedClock::Virtual);

    FirmwareRecipe recipe;
    recipe.nvmType = layout.nvmType;
    recipe.nvmSize = layout.nvmSize;
    recipe.dsLocation = layout.dsLocation;
    recipe.version = options.runningVersion;
    recipe.build = options.runningBuild;
    recipe.deviceId = options.deviceId;
    recipe.dsLength = options.runningDsLength;
    recipe.spacerBeforeSections = options.spacerBeforeSections;
    recipe.spacerBeforeEnd = options.spacerBeforeEnd;
    BuiltFirmware running = BuildFirmware(recipe);
    InstallFirmware(*firmware, running, layout.ssAddress);
    // Moved out only after InstallFirmware has used the image; a null runningOut means the caller
    // doesn't want it.
    if (runningOut) *runningOut = std::move(running);
    return firmware;
}

EmulatedDevice MakeRigDevice(const RigOptions& options, std::shared_ptr<DeviceFirmware> firmware,
                             EmulatedPlatform& platform) {
    // The second arm names Responder explicitly because the two shared_ptr types need a common
    // type in the conditional.
    return MakeCommandDevice(options.vendorId, options.productId, options.usagePage, options.usage,
                             options.rebootInPlace ? std::make_shared<InPlaceReboot>(firmware, platform)
                                                   : std::shared_ptr<Responder>(firmware));
}

EmulatedRig::EmulatedRig(const RigOptions& o) : options(o), platform(o.clock) {
    const RigLayout& layout = options.layout;
    firmware = MakeRigFirmware(options, &running);

    // Layout and spacers match the running image, but version, identity, marker and data length
    // have their own options, so a file that doesn't fit the device can be built.
    FirmwareRecipe recipe;
    recipe.nvmType = layout.nvmType;
    recipe.nvmSize = layout.nvmSize;
    recipe.dsLocation = layout.dsLocation;
    recipe.version = options.fileVersion;
    recipe.deviceId = options.fileIdentity;
    recipe.identityMarker = options.fileMarker;
    recipe.dsLength = options.fileDsLength;
    recipe.spacerBeforeSections = options.spacerBeforeSections;
    recipe.spacerBeforeEnd = options.spacerBeforeEnd;
    file = BuildFirmware(recipe);
    hexText = RenderIntelHex(file);

    platform.SetReportLatency(options.reportLatencyMs);
    EmulatedDevice emulated = MakeRigDevice(options, firmware, platform);
    // Attach powers the device up at once, so the firmware must be installed by now; with attach
    // off, the device stays away until Reattach.
    device = options.attach ? platform.Attach(emulated) : platform.Add(emulated);
}

bool EmulatedRig::WriteHex(const std::string& path) const {
    // Through the system layer: a UTF-8 path on every system.
    std::string problem;
    return WriteFileReplacing(path, hexText, DEFAULT_FILE_MODE, problem);
}

// The version alone isn't enough: a matching version that isn't bootable gives false.
bool EmulatedRig::Boots(uint16_t version) const {
    BootInfo info = Boot();
    return info.bootable && info.version == version;
}

}  // namespace kestrove
