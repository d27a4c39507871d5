// SPDX-License-Identifier: MIT
// A check without writing: what an upgrade would read and decide, up to its first change to the memory.
#pragma once

namespace kestrove {

class MainWindowOps;

// The last line of a check that found nothing against the upgrade.
constexpr const char* CHECK_PASSED_LINE = "Check completed: the upgrade can start.";

// Thread entry: connects, reads the device's information, loads and checks the firmware file, finds and
// reads the device's SS, chooses the new locations and prepares the image (the new SS head checked).
// The device's memory can be read only in its fast update mode: the check enters it for these reads and
// always asks the device to leave it. Nothing is written or erased.
void CheckWorker(MainWindowOps& window);

}  // namespace kestrove
