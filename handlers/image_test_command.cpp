// SPDX-License-Identifier: MIT
#include "handlers/image_test_command.h"

#include "image/firmware_image.h"
#include "shell/activity_log.h"
#include "shell/main_window_ops.h"

namespace kestrove {

// Loads the file named in the window's path field and logs a size line, then an identity line,
// both using the end address the load sets; a failed load logs one line and stops.
void RunImageTest(MainWindowOps& window) {
    const std::string path = window.GetFirmwarePath();
    std::unique_ptr<FirmwareImage> image;
    uint32_t endAddress = 0;
    if (LoadFirmwareImage(path, image, endAddress) != IMAGE_LOADED) {
        AppendLog(window, IMAGE_TEST_OPEN_FAILED, 1);
        return;
    }
    AppendLog(window, ImageSizeLine(endAddress), 1);
    AppendLog(window, ImageIdentityLine(FindImageIdentity(*image, endAddress)), 1);
}

}  // namespace kestrove
