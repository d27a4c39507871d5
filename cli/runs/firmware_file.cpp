// SPDX-License-Identifier: MIT
#include "cli/runs/firmware_file.h"

#include "handlers/window_commands.h"
#include "image/firmware_image.h"
#include "io/regular_file.h"

namespace kestrove::cli {

std::shared_ptr<const FirmwareFileContents> ReadFirmwareFile(const std::string& path) {
    auto contents = std::make_shared<FirmwareFileContents>();
    if (!ReadRegularFile(path, HEX_FILE_MAX_BYTES, contents->bytes, contents->problem)) return contents;
    if (!CanOpenFirmwareFile(path, &contents->problem)) {
        contents->bytes.clear();
        return contents;
    }
    contents->readable = true;
    return contents;
}

}  // namespace kestrove::cli
