// SPDX-License-Identifier: MIT
#include "cli/device_command.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/exit_codes.h"
#include "cli/session.h"
#include "cli/stop_signals.h"
#include "settings/settings.h"

namespace kestrove::cli {

// Takes one device command from its options to its exit status. Settings, addresses, the
// firmware's digest and the log file are dealt with first, so a mistake in them ends the command
// before the platform is asked for. Then the matching devices are found and narrowed to the chosen
// ones, and RunDevices works on those, reporting through the outputs collected on the way. Each
// early return prints its reason to stderr, here or in the function called. Session() supplies the
// paths, the settings and the platform.
int RunDeviceCommand(const char* name, const DeviceCommandOptions& options) {
    const std::string settingsPath =
        options.settingsPath.empty() ? Session().DefaultSettingsPath() : options.settingsPath;
    DeviceCriteria criteria;
    std::string settingsProblem;
    if (!Session().ReadSettings(settingsPath, criteria.vendorId, criteria.productId, criteria.usagePage, criteria.usage,
                                settingsProblem)) {
        std::fprintf(stderr, "%s\n%s: %s\n", SETTINGS_FAILURE_MESSAGE, settingsPath.c_str(), settingsProblem.c_str());
        return EXIT_USAGE;
    }
    unsigned reconnectTimeoutS = DEFAULT_RECONNECT_TIMEOUT_S;
    if (!Session().ReadReconnectTimeout(settingsPath, reconnectTimeoutS, settingsProblem)) {
        std::fprintf(stderr, "kestrove-cli %s: %s: %s\n", name, settingsPath.c_str(), settingsProblem.c_str());
        return EXIT_USAGE;
    }
    // 0 stands for an option that was not given; any other value wins over the settings file. With
    // 20 in the file and 45 on the command line, 45 is used.
    if (options.reconnectTimeoutS != 0) reconnectTimeoutS = options.reconnectTimeoutS;
    // A copy, because options is const and the loop below rewrites each address in its normalized
    // form.
    Selection selection = options.selection;
    for (std::string& address : selection.addresses)
        if (!NormalizeAddress(address, address)) {
            std::fprintf(stderr, "kestrove-cli %s: '%s' is not a Bluetooth address (twelve hex digits)\n", name,
                         address.c_str());
            return EXIT_USAGE;
        }

    // The file that was meant, before anything is sent to a device.
    const std::string program = std::string("kestrove-cli ") + name;
    RunSettings run = options.run;
    run.firmwarePath = Session().FirmwarePath(run.firmwarePath);
    const DigestCheck digest = CheckFirmwareDigest(run.firmwarePath, options.digest, program.c_str(), stderr);
    // CheckFirmwareDigest has already printed the reason. Returning here means that a refused file
    // neither opens the log nor reaches a device.
    if (!digest.passed) return EXIT_REFUSED;
    // Reuses the digest of the check when there is one, otherwise hashes the file now. It is empty
    // when the file cannot be read, which is not treated as an error here.
    run.firmwareSha256 = FirmwareSha256(run.firmwarePath, digest);
    // The option and the settings count in seconds, the run in milliseconds: 30 becomes 30000.
    run.reconnectTimeoutMs = reconnectTimeoutS * 1000;
    run.askBluez = Session().AsksBluez();
    run.nodeAddress = [](const std::string& path) { return Session().NodeBluetoothAddress(path); };

    RunOutputs outputs;
    if (!options.logPath.empty()) {
        std::string error;
        std::unique_ptr<RunOutput> log = MakeLogFileOutput(options.logPath, error);
        if (!log) {
            std::fprintf(stderr, "kestrove-cli %s: cannot append to the log: %s\n", name, error.c_str());
            return EXIT_USAGE;
        }
        // The log joins the outputs before the one for stdout, which is added only once devices
        // are chosen, so selection errors appear on stderr alone.
        outputs.Add(std::move(log));
    }

    std::string error;
    std::shared_ptr<HidPlatform> platform = Session().Platform(error);
    if (!platform) {
        std::fprintf(stderr, "kestrove-cli %s: %s\n", name, error.c_str());
        return EXIT_FAILED;
    }
    std::vector<FoundDevice> found, chosen;
    if (!FindMatchingDevices(*platform, criteria, found)) {
        std::fprintf(stderr, "kestrove-cli %s: the HID interfaces cannot be enumerated\n", name);
        return EXIT_FAILED;
    }
    const int selected = SelectDevices(found, selection, chosen, error);
    if (selected != EXIT_OK) {
        std::fprintf(stderr,
                     "kestrove-cli %s: %s\n(%s: vendor %04X, product %04X, usage page %04X, usage %04X; "
                     "`kestrove-cli devices` lists the HID interfaces of this machine)\n",
                     name, error.c_str(), settingsPath.c_str(), criteria.vendorId, criteria.productId,
                     criteria.usagePage, criteria.usage);
        return selected;
    }

    // This only tells the user: a busy device stays in chosen and is still handed to RunDevices.
    for (const FoundDevice& device : chosen)
        if (device.openError == EBUSY)
            std::fprintf(stderr,
                         "kestrove-cli %s: %s is in use by another Kestrove program (the window or another "
                         "kestrove-cli); end it first\n",
                         name, device.path.c_str());

    // A reader that goes away (a closed pipe) must not end the process in the middle of an upgrade.
    std::signal(SIGPIPE, SIG_IGN);
    // An upgrade or a check is stopped safely, never cut: a signal becomes each run's stop request, so a
    // device in its fast update mode is always sent the leave request.
    StopSignals signals({});
    // Exactly one form goes to stdout, and JSON wins even on a terminal.
    if (options.json)
        outputs.Add(MakeJsonOutput(stdout));
    else if (::isatty(STDOUT_FILENO))
        outputs.Add(MakeTerminalOutput(stdout, chosen.size()));
    else
        outputs.Add(MakeTextOutput(stdout));
    outputs.Firmware(run.firmwarePath, run.firmwareSha256);
    // signals must exist before this call and outlive it, since the runs get a pointer to it for
    // their stop requests.
    const std::vector<RunRecord> records =
        RunDevices(*platform, criteria, chosen, options.kind, run, outputs, &signals);
    outputs.Summary(records);
    // Asked only after the summary, so an interrupted command still reports its records. A
    // received signal then decides the exit status, whatever the records say.
    const int signo = signals.Received();
    return signo ? SignalExitStatus(signo) : CombinedExit(records);
}

}  // namespace kestrove::cli
