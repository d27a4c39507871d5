// SPDX-License-Identifier: MIT
#include "image/firmware_image.h"
#include "shell/main_window_ops.h"
#include "upgrade/upgrade_run.h"

namespace kestrove {

namespace {

bool LoadImage(UpgradeRun& run) {
    const std::string path = run.window.GetFirmwarePath();
    // Bytes the window read once for all its runs are loaded as they are; otherwise the file is read.
    const std::shared_ptr<const FirmwareFileContents> contents = run.window.FirmwareContents();
    HexLoadResult detail;
    int result = IMAGE_READ_FAILED;
    if (!contents) {
        result = LoadFirmwareImage(path, run.image, run.endAddress, detail);
    } else if (contents->readable) {
        result = LoadFirmwareImageText(contents->bytes, run.image, run.endAddress, detail);
    } else {
        detail.failure = HexLoadResult::Failure::File;
        detail.fileProblem = contents->problem;
    }
    if (result == IMAGE_READ_FAILED) {
        // The file and why it could not be read ("fw.hex: line 580: no end-of-file record: ...").
        Log(run, ImageLoadErrorLine(result));
        return Fail(run, path + ": " + DescribeHexLoadResult(detail), 0);
    }
    if (result != IMAGE_LOADED) return Fail(run, ImageLoadErrorLine(result), 0);
    Detail(run, Format("Bin file size need: 0x%04X", run.endAddress));
    return true;
}

bool CheckIdentity(UpgradeRun& run) {
    run.fileIdentity = FindImageIdentity(*run.image, run.endAddress);
    if (run.fileIdentity == run.deviceId) return true;
    Log(run, "The *.hex file is not suitable for this deivce(01)!");
    Detail(run, Format("File ID: 0x%X, Device ID:0x%X", run.fileIdentity, run.deviceId));
    return Fail(run, "", 0);
}

bool ReadImageLayout(UpgradeRun& run) {
    if (!FindImageRecord(run.image->bytes.data(), run.image->bytes.size(), run.imageDsLocation, run.imageVsLocation,
                         run.imageDsFieldOffset))
        return Fail(run, "Get bin information failed!", 1);
    Detail(run, Format("Hex file DS location: 0x%04X", run.imageDsLocation));
    Detail(run, Format("Hex file VS location: 0x%04X", run.imageVsLocation));
    if (!nvm::NvmTypeOfVsLocation(run.imageVsLocation, run.imageNvmType)) return Fail(run, "Unknown Hex!", 1);
    return true;
}

bool HasRoom(const UpgradeRun& run) {
    // Type 0: every address the image uses lies in the lower half of the memory, less its last byte.
    if (run.imageNvmType == NvmType::ByteWritable) return run.nvmSize / 2 - 1 >= run.endAddress;
    return run.nvmSize >= nvm::TYPE1_ANY_IMAGE_SIZE || run.endAddress <= nvm::TYPE1_END_ADDRESS_LIMIT;
}

}  // namespace

bool LoadAndCheckImage(UpgradeRun& run) {
    if (!LoadImage(run)) return false;
    if (!CheckIdentity(run)) return false;
    if (!ReadImageLayout(run)) return false;
    if (!HasRoom(run)) return Fail(run, "No enough NVM size!", 0);
    return true;
}

}  // namespace kestrove
