// The Kestrove program on the machine's own HID devices.
#include <memory>

#include "app/app.h"
#include "hid/linux/linux_hid_platform.h"

int main(int argc, char** argv) {
    kestrove::CKestroveApp app([] { return std::make_unique<kestrove::hidraw::LinuxHidPlatform>(); });
    return app.Run(argc, argv);
}
