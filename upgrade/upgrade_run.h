// SPDX-License-Identifier: MIT
// The state of one upgrade run and the steps that work on it (internal to upgrade/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/firmware_image.h"
#include "upgrade/nvm_layout.h"

namespace kestrove {

class CHidDevice;
class MainWindowOps;

constexpr uint8_t BATTERY_THRESHOLD = 105;

struct UpgradeRun {
    UpgradeRun(MainWindowOps& w, CHidDevice& d) : window(w), device(d) {}

    MainWindowOps& window;
    CHidDevice& device;

    // From the device (step 2).
    std::string name, number, build;
    uint32_t nvmSize = 0;
    uint8_t battery = 0;
    uint8_t bdAddress[6] = {};
    uint16_t deviceId = 0;

    // From the firmware file.
    std::unique_ptr<FirmwareImage> image;
    uint32_t endAddress = 0;
    uint16_t fileIdentity = 0;
    uint32_t imageDsLocation = 0, imageVsLocation = 0;
    uint32_t imageDsFieldOffset = 0;  // payload of the image's type-2 record: where the new DS location goes
    NvmType imageNvmType = NvmType::ByteWritable;

    // From the device's SS.
    uint32_t ssAddress = 0;
    uint8_t ssCopy[nvm::SS_COPY_SIZE] = {};
    uint32_t deviceDsLocation = 0, deviceVsLocation = 0;
    NvmType deviceNvmType = NvmType::ByteWritable;

    // Where the new firmware goes, and how it is committed (flash: the areas erased first, then the
    // area of the old SS, erased by the commit).
    uint32_t newSsAddress = 0, newDsAddress = 0;
    nvm::EraseArea eraseAreas[2] = {};
    nvm::EraseArea commitArea = {};
    uint8_t commitByte = 0;

    uint32_t progress = 0;

    // Where the run stands for a stop request.
    bool updateMode = false;  // the device was switched into its fast update mode
    bool committing = false;  // the commit's first write is under way or done: the run is finished
    bool stopNoted = false;   // the line saying why the run goes on was logged
};

// True when the new SS comes before the running one in the device's boot order (a lower address): it
// then decides the boot as soon as its first byte is valid.
inline bool NewSsBootsFirst(const UpgradeRun& run) { return run.newSsAddress < run.ssAddress; }

// Log lines, all with the time prefix; Detail only when ShowDetails is set.
void Log(UpgradeRun& run, const std::string& text);
void Detail(UpgradeRun& run, const std::string& text);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// (details) the two dump lines of one 32-byte block: prefix + "%04X:" address, 16 bytes each.
void DetailBlock(UpgradeRun& run, const char* prefix, uint32_t address, const uint8_t* block);
// Advances the progress counter by step and shows it.
void AdvanceProgress(UpgradeRun& run, uint32_t step);

// The log line of a run that stopped on request.
constexpr const char* INTERRUPTED_LINE = "Interrupted";
// Logged once when a stop request meets a run whose commit has started.
constexpr const char* STOP_DEFERRED_LINE =
    "Stop requested during the commit: the upgrade is finished first, so the device keeps a complete firmware";

// Before each exchange: true when a stop was requested and the commit has not started; the run has then
// ended as a failed one does ("Interrupted", the leave request once in the fast update mode). Once the
// commit has started, a request only logs STOP_DEFERRED_LINE and the run goes on.
bool StopRequested(UpgradeRun& run);
// From the commit's first write to the reboot request, before each exchange: a stop request only logs,
// once, why the run goes on.
void NoteDeferredStop(UpgradeRun& run);

// Each step returns false when it has ended the upgrade through a failure exit.
bool ConnectToDevice(UpgradeRun& run);       // step 1
bool GetDeviceInformation(UpgradeRun& run);  // step 2: the device and the file checked
bool LoadAndCheckImage(UpgradeRun& run);     // step 2: the file, its identity, layout and size
bool SetUpUpdateMode(UpgradeRun& run);       // step 2: fast update mode, SS, locations, erase
bool EnterFastUpdateMode(UpgradeRun& run);   // step 2: the mode in which the memory can be read
bool ReadDeviceLayout(UpgradeRun& run);      // step 2: the SS found and read, new locations chosen
bool CheckNewLocations(UpgradeRun& run);     // step 2: the new areas fit and spare the running firmware
bool PrepareImage(UpgradeRun& run);          // step 2: new DS location and device address into the image
bool CheckNewSsHead(UpgradeRun& run);        // step 2: the new SS head holds the image's whole head chain
bool DownloadData(UpgradeRun& run);          // step 3
bool VerifyData(UpgradeRun& run);            // step 4, with the new SS head
bool CommitUpdate(UpgradeRun& run);          // step 5
bool RebootDevice(UpgradeRun& run);          // step 6

// Logs the line (if any) and runs FinishUpgrade; always false, for `return Fail(...)`.
bool Fail(UpgradeRun& run, const std::string& line, int sendLeave);
// The clean-up of a failed upgrade, then the deferred device change.
void FinishUpgrade(UpgradeRun& run, int sendLeave);
// The successful end: button, image, WorkerBusy, foreground, retry timer.
void CompleteUpgrade(UpgradeRun& run);
// One connection check for device changes deferred while the worker ran.
void ProcessDeferredDeviceChange(MainWindowOps& window);

}  // namespace kestrove
