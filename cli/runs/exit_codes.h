// SPDX-License-Identifier: MIT
// Exit status of kestrove-cli's device commands, one table for README, --help and the code.
#pragma once

#include <string>

#include "cli/commands/cli_command.h"  // EXIT_USAGE
#include "cli/runs/system_texts.h"

namespace kestrove::cli {

constexpr int EXIT_OK = 0;      // every selected device upgraded and confirmed (check: would start)
constexpr int EXIT_FAILED = 1;  // an upgrade failed, or the device could not be opened
// EXIT_USAGE (2): usage or settings error
constexpr int EXIT_UNCONFIRMED = 3;  // written, but no version came back from the device alone with its address
constexpr int EXIT_NO_DEVICE = 4;    // no matching device, several without a selection, or an address of several
constexpr int EXIT_REFUSED = 5;      // the firmware file was refused: load, identity, NVM type, room or digest
constexpr int EXIT_LOW_BATTERY = 6;  // refused for low battery
// Every device ended 0, but an output could not be written to the end: a line of the --log file, the
// recording, standard output.
constexpr int EXIT_OUTPUT_FAILED = 7;

// upgrade's table as its --help prints it.
inline std::string ExitStatusHelp() {
    return "exit status:\n"
           "  0  every selected device upgraded and confirmed\n"
           "  1  an upgrade failed, or the device could not be opened (in use by another Kestrove program,\n"
           "     no permission)\n"
           "  2  usage or settings error\n"
           "  3  written but not confirmed: the device did not report a version before the wait ended, or\n"
           "     another device answers with its address\n"
           "  4  no matching device, several without a selection, or an --address several devices answer with\n"
           "  5  the firmware file was refused: it cannot be loaded, or identity, NVM type or room do not\n"
           "     fit the device, or its SHA-256 differs from --sha256 or FILE.hex.sha256 beside it\n"
           "  6  refused for low battery\n"
           "  7  every device ended 0, but the --log file, the recording or standard output could not be\n"
           "     written to the end (a full disk, a file size limit): standard error says why; the results\n"
           "     are in the other outputs\n"
           "  128 + N  stopped " +
           std::string(STOP_CAUSES_TEXT) +
           ":\n"
           "     upgrade ends each run that has not started its commit (result \"interrupted\", old firmware\n"
           "     kept) and finishes the others\n"
           "  With several devices: 0 only when all ended 0, otherwise the status of the first device in\n"
           "  the summary that did not.\n";
}

// check's: it writes nothing, so it has no unconfirmed end.
inline std::string CheckExitStatusHelp() {
    return "exit status:\n"
           "  0  the upgrade would start on every selected device (result \"ready\")\n"
           "  1  a check failed, or the device could not be opened (in use by another Kestrove program,\n"
           "     no permission)\n"
           "  2  usage or settings error\n"
           "  4  no matching device, several without a selection, or an --address several devices answer with\n"
           "  5  the firmware file was refused: it cannot be loaded, or identity, NVM type or room do not\n"
           "     fit the device, or its SHA-256 differs from --sha256 or FILE.hex.sha256 beside it\n"
           "  6  refused for low battery\n"
           "  7  every device ended 0, but the --log file, the recording or standard output could not be\n"
           "     written to the end (a full disk, a file size limit)\n"
           "  128 + N  stopped " +
           std::string(STOP_CAUSES_TEXT) +
           ":\n"
           "     the device leaves its fast update mode first\n"
           "  With several devices: 0 only when all ended 0, otherwise the status of the first device in\n"
           "  the summary that did not.\n";
}

}  // namespace kestrove::cli
