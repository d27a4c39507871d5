// SPDX-License-Identifier: MIT
// On Windows: no udev, so no rule is ever installed; what stops an open is another program holding the
// interface without sharing it, or the system keeping it for itself (keyboards and mice).
#include <cerrno>
#include <cstring>

#include "cli/runs/open_remedy.h"

namespace kestrove::cli {

const std::vector<std::string> UDEV_RULE_FOLDERS;

InstalledRule FindInstalledRule(const std::vector<std::string>&, uint16_t, uint16_t) { return InstalledRule(); }

std::string OpenErrorText(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return "access denied";
        case ENOENT:
        case ENODEV:
        case ENXIO: return "the device went away";
        case EBUSY: return "in use by another program";
        default: return std::strerror(error);
    }
}

std::vector<std::string> OpenRemedy(int error, const InstalledRule&, uint16_t, uint16_t, const std::string&) {
    switch (error) {
        case EACCES:
        case EPERM:
            return {"Windows keeps this interface for itself (a keyboard's or a mouse's) or another program holds it:",
                    "end the program that has the device open, or choose its other interface with --device"};
        case ENOENT:
        case ENODEV:
        case ENXIO: return {"reconnect the device, then look again"};
        case EBUSY:
            return {"another program (the window or another kestrove-cli among them) has it open: end it first"};
        default: return {};
    }
}

}  // namespace kestrove::cli
