// SPDX-License-Identifier: MIT
#include "cli/runs/firmware_file.h"

#include "handlers/window_commands.h"
#include "image/firmware_image.h"
#include "io/regular_file.h"

namespace kestrove::cli {

std::shared_ptr<const FirmwareFileContents> ReadFirmwareFile(const std::string& path) {
    auto contents = std::make_shared<FirmwareFileContents>();
    // Read and tested through one open: the bytes every run writes are those of one moment of the file.
    if (!FirmwarePathAccepted(path, &contents->problem)) return contents;
    if (!ReadFileNotInUse(path, HEX_FILE_MAX_BYTES, contents->bytes, contents->problem)) return contents;
    contents->readable = true;
    return contents;
}

}  // namespace kestrove::cli
