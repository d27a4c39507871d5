// SPDX-License-Identifier: MIT
// kestrove-cli devices [--settings FILE] [selection]: every HID interface of the machine as the program
// sees it, and whether each is the device setting.ini names. What a user runs when the device is not found.
// Exit status: 0 listed, 1 the interfaces could not be enumerated, 2 usage error, 3 listed without
// comparing because setting.ini could not be read, 4 (with a selection) no selected device matches and
// answers.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "bluez/bluez_client.h"
#include "cli/commands/cli_command.h"
#include "cli/commands/device_options.h"
#include "cli/commands/session.h"
#include "cli/output/json_object.h"
#include "cli/output/shell_word.h"
#include "cli/runs/bluetooth_listing.h"
#include "cli/runs/device_discovery.h"
#include "cli/runs/device_information.h"
#include "cli/runs/exit_codes.h"
#include "cli/runs/open_remedy.h"
#include "cli/runs/run_reason.h"
#include "devinfo/device_info.h"
#include "hid/hid_platform.h"
#include "io/file_identity.h"
#include "io/terminal_text.h"
#include "protocol/report.h"
#include "settings/settings.h"

namespace kestrove::cli {

namespace {

// Lists the HID interfaces, compares them with the ids and usages of the settings file, and then
// queries those that match. Run reads the settings first, because ListInterfaces hands them to
// Examine, which fills an InterfaceRow for each interface it is given. The finished rows go either
// to the text printers or to the JSON writers. Unreadable settings turn off the comparison and
// lead to status 3, but the list is still printed. With a selection, SelectedDevicesAnswer runs
// last, searches for the devices anew, and its result becomes the exit status.
constexpr int EXIT_LISTED = 0;
constexpr int EXIT_NO_LIST = 1;
constexpr int EXIT_NO_SETTINGS = 3;

// The four numbers of [Device] in setting.ini.
struct Criteria {
    uint16_t vendorId = 0, productId = 0, usagePage = 0, usage = 0;
};

// One interface as the device search sees it.
struct InterfaceRow {
    size_t index = 0;
    // For any value but Ok, Examine is not called and the probe fields below keep their defaults.
    EnumResult listed = EnumResult::Ok;
    std::string path;
    // True once the interface was opened for querying. PrintRow writes "no match: " only before
    // the reason of a probed interface.
    bool probed = false;
    bool hasAttributes = false;
    HidAttributes attributes;
    // The numbers in caps are meaningful only when this is Ok, so both printers test it before
    // they read them.
    CapsResult capsResult = CapsResult::Failed;
    HidCaps caps;
    bool matches = false;
    std::string why;           // why it does not match, or what went wrong
    bool stopsSearch = false;  // the program's device search gives up at this interface
};

// Fills the row through one query handle. With null criteria the queries still run, but matches
// stays false and why can only name a failed query.
void Examine(HidPlatform& platform, InterfaceRow& row, const Criteria* criteria) {
    HidHandleOwner probe(platform, platform.OpenProbe(row.path));
    if (!probe.Valid()) {
        row.why = "cannot be opened for querying";
        // Ids cannot be read without a handle, so an interface that does not open stops the search
        // whatever device it belongs to, and even when there are no criteria.
        row.stopsSearch = true;
        return;
    }
    row.probed = true;
    row.hasAttributes = platform.GetAttributes(probe.Get(), row.attributes);
    row.capsResult = platform.GetCaps(probe.Get(), row.caps);
    // Missing ids come before descriptor problems: an interface with both says only "no vendor and
    // product id".
    if (!row.hasAttributes)
        row.why = "no vendor and product id";
    else if (row.capsResult == CapsResult::NoPreparsedData)
        row.why = "report descriptor unreadable";
    else if (row.capsResult == CapsResult::Failed)
        row.why = "report descriptor not understood";
    if (!criteria) return;

    // The rule of the device search: ids, capabilities, usage, and reports of exactly REPORT_LENGTH.
    const bool sameIds = row.hasAttributes && row.attributes.VendorID == criteria->vendorId &&
                         row.attributes.ProductID == criteria->productId;
    // The search ends when an interface with the right ids has no report descriptor.
    if (sameIds && row.capsResult == CapsResult::NoPreparsedData) row.stopsSearch = true;
    // An empty why means that the ids were obtained and the capabilities query did not fail, so
    // the comparisons below read filled structures. They stop at the first difference: an
    // interface with other ids and another usage is reported for its ids alone.
    if (!row.why.empty()) return;
    if (!sameIds)
        row.why = "other vendor or product id";
    else if (row.caps.UsagePage != criteria->usagePage || row.caps.Usage != criteria->usage)
        row.why = "other usage page or usage";
    else if (row.caps.InputReportByteLength != REPORT_LENGTH || row.caps.OutputReportByteLength != REPORT_LENGTH)
        row.why = "report lengths are not " + std::to_string(REPORT_LENGTH);
    else
        row.matches = true;
}

// Null when the set of interfaces cannot be obtained.
std::unique_ptr<std::vector<InterfaceRow>> ListInterfaces(HidPlatform& platform, const Criteria* criteria) {
    std::unique_ptr<HidInterfaceSet> set = platform.GetInterfaceSet();
    if (!set) return nullptr;
    // An empty vector is a valid result, a machine without interfaces. Run must tell it from null,
    // which gives status 1.
    auto rows = std::make_unique<std::vector<InterfaceRow>>();
    // The loop has no bound of its own. NoMoreItems ends it without adding a row, while Failed
    // ends it after its row is stored, so the output shows where the list broke off. PathFailed
    // gets a row too, but the walk goes on with the next index.
    for (size_t index = 0;; ++index) {
        InterfaceRow row;
        row.index = index;
        row.listed = set->Enumerate(index, row.path);
        if (row.listed == EnumResult::NoMoreItems) break;
        if (row.listed == EnumResult::Ok)
            Examine(platform, row, criteria);
        else
            row.why = row.listed == EnumResult::PathFailed ? "path could not be formed" : "enumeration failed here";
        // The listing continues past a PathFailed entry although the device search would not, so
        // the row is marked here. For an Ok entry the mark set by Examine is kept.
        row.stopsSearch = row.stopsSearch || row.listed == EnumResult::PathFailed;
        // Taken before the row is moved into the vector, so that nothing is read from a moved-from
        // row.
        const bool last = row.listed == EnumResult::Failed;
        rows->push_back(std::move(row));
        if (last) break;  // the list cannot be read further
    }
    return rows;
}

// Prints two lines per interface: its path, or its index when no path was obtained, and below that
// the facts that could be read, with the verdict last.
void PrintRow(const InterfaceRow& row, bool withCriteria) {
    if (row.listed == EnumResult::Ok)
        std::printf("%s\n", ShellWord(TerminalSafe(row.path)).c_str());
    else
        std::printf("(interface %zu)\n", row.index);
    std::vector<std::string> parts;
    char text[160];
    if (row.hasAttributes) {
        std::snprintf(text, sizeof text, "vendor 0x%04x product 0x%04x", row.attributes.VendorID,
                      row.attributes.ProductID);
        parts.push_back(text);
    }
    if (row.capsResult == CapsResult::Ok) {
        std::snprintf(text, sizeof text, "usage page 0x%04x usage 0x%04x", row.caps.UsagePage, row.caps.Usage);
        parts.push_back(text);
        std::snprintf(text, sizeof text, "input %u output %u", row.caps.InputReportByteLength,
                      row.caps.OutputReportByteLength);
        parts.push_back(text);
    }
    // An interface that could not be opened, or one listed without criteria, gets its bare reason,
    // as no comparison took place. A row with neither a match nor a reason shows only its facts.
    if (row.matches)
        parts.push_back("MATCHES setting.ini");
    else if (!row.why.empty())
        parts.push_back((withCriteria && row.probed ? "no match: " : "") + row.why);
    // back() needs a non-empty vector. That holds because each place that sets stopsSearch goes
    // with a non-empty why, and such a row never matches, so the branch above has just added the
    // reason. A new stop condition must set why as well.
    if (row.stopsSearch) parts.back() += " (the device search stops here)";
    std::string line = "   ";
    // The line starts as three spaces, so its length tells whether a part was added already. The
    // first part gets one more space and later ones two: parts "a" and "b" end up in column five,
    // as "a  b".
    for (const auto& part : parts) line += (line.size() > 3 ? "  " : " ") + part;
    std::printf("%s\n", line.c_str());
}

struct Options {
    std::string settingsPath;
    // Set by Run, not by the parser. It decides whether the remedy for a device that cannot be
    // opened repeats the --settings option.
    bool settingsGiven = false;
    Selection selection;
    bool json = false;
};

// Writes the same keys for each interface, with null for what could not be read, so a script can
// rely on their presence. Without criteria "matches" is false throughout and means "not compared";
// the settings object written earlier tells the two cases apart.
void JsonRow(const InterfaceRow& row) {
    JsonObjectLine line("interface");
    line.Number("index", static_cast<int64_t>(row.index));
    if (row.listed == EnumResult::Ok)
        line.Text("device", row.path).Text("node", DeviceNode(row.path));
    else
        line.Null("device").Null("node");
    if (row.hasAttributes)
        line.Number("vendor_id", row.attributes.VendorID).Number("product_id", row.attributes.ProductID);
    else
        line.Null("vendor_id").Null("product_id");
    if (row.capsResult == CapsResult::Ok) {
        line.Number("usage_page", row.caps.UsagePage).Number("usage", row.caps.Usage);
        line.Number("input", row.caps.InputReportByteLength).Number("output", row.caps.OutputReportByteLength);
    } else {
        line.Null("usage_page").Null("usage").Null("input").Null("output");
    }
    line.Bool("matches", row.matches).TextOrNull("why", row.matches ? std::string() : row.why);
    line.Bool("stops_search", row.stopsSearch).Write(stdout);
}

// Each matching device's answer, one object each.
void JsonDevices(HidPlatform& platform, const Criteria& criteria, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const DeviceAnswer answer =
            AskDevice(platform, {criteria.vendorId, criteria.productId, criteria.usagePage, criteria.usage}, path);
        JsonObjectLine line("device");
        line.Text("device", path).Text("node", DeviceNode(path));
        // An empty problem marks a complete answer. Otherwise the same keys are written as null
        // and only the problem has text, so a script should test that key first.
        if (answer.problem.empty()) {
            line.Text("address", AddressText(answer.address)).Text("name", answer.name);
            line.Text("version", answer.number + " " + answer.build);
            // The percentage is derived from the value in the answer; battery_raw passes that
            // value on unconverted.
            line.Number("battery", BatteryPercent(answer.battery)).Number("battery_raw", answer.battery);
            line.Null("problem");
        } else {
            line.Null("address").Null("name").Null("version").Null("battery").Null("battery_raw");
            line.Text("problem", answer.problem);
        }
        line.Write(stdout);
    }
}

// The Bluetooth devices of these ids that BlueZ knows, with their HID node here and without. Nothing
// without BlueZ.
void PrintBluetoothDevices(HidPlatform& platform, const Criteria& criteria, const std::vector<std::string>& paths) {
    if (!Session().AsksBluez()) return;
    std::unique_ptr<bluez::Client> client = bluez::Client::Open();
    std::vector<bluez::DeviceState> known;
    // No connection to BlueZ, a failed query and an empty result all end here without a message or
    // a changed exit status: this part only adds to a listing already printed.
    if (!client || !client->Devices(criteria.vendorId, criteria.productId, known) || known.empty()) return;
    // A node's address from the node itself, else from the device's answer.
    std::vector<std::string> nodeAddresses;
    for (const std::string& path : paths) {
        std::string address = Session().NodeBluetoothAddress(path);
        if (address.empty())
            address = ReadDeviceAddress(
                platform, {criteria.vendorId, criteria.productId, criteria.usagePage, criteria.usage}, path);
        // An address that neither source gave is added as an empty string, so the entries stay in
        // step with paths.
        nodeAddresses.push_back(address);
    }
    PrintDevicesWithNode(DevicesWithNode(known, nodeAddresses), stdout);
    PrintDevicesWithoutNode(DevicesWithoutNode(known, nodeAddresses), stdout);
}

// With a selection the command is a gate: 0 only when the selected devices match and answer.
int SelectedDevicesAnswer(HidPlatform& platform, const Criteria& criteria, Selection selection, bool json) {
    // The selection is a copy, so the addresses can be normalized in place without changing the
    // caller's. The first malformed one ends the command with a usage error before this function
    // queries a device.
    for (std::string& address : selection.addresses)
        if (!NormalizeAddress(address, address)) {
            std::fprintf(stderr, "kestrove-cli devices: '%s' is not a Bluetooth address (twelve hex digits)\n",
                         TerminalSafe(address).c_str());
            if (json)
                JsonObjectLine("selection")
                    .Text("reason", ReasonCode(RunReason::UsageError))
                    .Number("exit", EXIT_USAGE)
                    .Write(stdout);
            return EXIT_USAGE;
        }
    // The list narrows in three stages: found holds what fits the settings, answered those of them
    // with an address, and chosen what the selection picks from answered.
    std::vector<FoundDevice> found, answered, chosen;
    if (!FindMatchingDevices(platform, {criteria.vendorId, criteria.productId, criteria.usagePage, criteria.usage},
                             found))
        return EXIT_NO_DEVICE;
    // An empty address counts as no answer. Such a device is not offered to SelectDevices, so
    // naming its path does not select it either.
    for (const FoundDevice& device : found)
        if (!device.address.empty()) answered.push_back(device);
    std::string why;
    SelectionFailure failure;
    const int selected = SelectDevices(answered, selection, chosen, why, &failure);
    if (selected != EXIT_OK) {
        std::fprintf(stderr, "kestrove-cli devices: among the devices that answer, %s\n", why.c_str());
        // The reason separates an ambiguous selection from one that fits no device, and the exit
        // number repeats the status the function returns.
        if (json)
            JsonObjectLine("selection")
                .Text("reason", ReasonCode(failure.ambiguous ? RunReason::AmbiguousDevice : RunReason::NoDevice))
                .Number("exit", selected)
                .Write(stdout);
        return selected;
    }
    if (json) {
        for (const FoundDevice& device : chosen)
            JsonObjectLine("selected")
                .Text("device", device.path)
                .Text("node", DeviceNode(device.path))
                .Text("address", device.address)
                .Write(stdout);
        JsonObjectLine("selection").Text("reason", ReasonCode(RunReason::Ok)).Number("exit", EXIT_LISTED).Write(stdout);
        return EXIT_LISTED;
    }
    std::printf("\nselected:\n");
    for (const FoundDevice& device : chosen)
        std::printf("  %s  %s\n", device.address.c_str(), NodeAndPathText(device.path).c_str());
    return EXIT_LISTED;
}

// Takes the options by value because it fills in settingsPath and settingsGiven itself, which
// leaves the parsed options as they were.
int Run(Options options) {
    std::string& settingsPath = options.settingsPath;
    // Must come before the next line, after which a path the user gave and the default look alike.
    options.settingsGiven = !settingsPath.empty();
    if (settingsPath.empty()) settingsPath = Session().DefaultSettingsPath();
    // The recording never takes the place of the settings file it reads.
    const std::string recordPath = Session().RecordPath();
    if (!recordPath.empty() && SamePlace(recordPath, settingsPath)) {
        std::fprintf(stderr, "kestrove-cli devices: --record %s cannot be written: a file this command reads\n",
                     TerminalSafe(recordPath).c_str());
        Session().DropRecording();
        return EXIT_USAGE;
    }

    // Without settings the interfaces are still listed, only without the comparison.
    Criteria criteria;
    std::string settingsProblem;
    const bool haveCriteria = Session().ReadSettings(settingsPath, criteria.vendorId, criteria.productId,
                                                     criteria.usagePage, criteria.usage, settingsProblem);
    // In a replay the path and the problem are the recording's texts.
    if (options.json) {
        JsonObjectLine line("settings");
        line.Text("file", settingsPath).TextOrNull("problem", haveCriteria ? std::string() : settingsProblem);
        if (haveCriteria)
            line.Number("vendor_id", criteria.vendorId).Number("product_id", criteria.productId);
        else
            line.Null("vendor_id").Null("product_id");
        line.Write(stdout);
        // Goes to standard error even in JSON mode, so that standard output holds nothing but JSON
        // Lines.
        if (!haveCriteria) std::fprintf(stderr, "%s\n", SETTINGS_FAILURE_MESSAGE);
    } else if (haveCriteria)
        std::printf("%s: vendor 0x%04x product 0x%04x usage page 0x%04x usage 0x%04x\n\n",
                    TerminalSafe(settingsPath).c_str(), criteria.vendorId, criteria.productId, criteria.usagePage,
                    criteria.usage);
    else
        std::fprintf(stderr, "%s\n%s: %s\nkestrove-cli devices: listing without comparing\n\n",
                     SETTINGS_FAILURE_MESSAGE, TerminalSafe(settingsPath).c_str(),
                     TerminalSafe(settingsProblem).c_str());

    std::string error;
    std::shared_ptr<HidPlatform> platform = Session().Platform(error);
    if (!platform) {
        std::fprintf(stderr, "kestrove-cli devices: %s\n", error.c_str());
        return EXIT_NO_LIST;
    }
    // A null pointer turns the comparison off. Passing the criteria regardless would compare the
    // interfaces with numbers that were not read from the settings.
    const auto rows = ListInterfaces(*platform, haveCriteria ? &criteria : nullptr);
    if (!rows) {
        std::fprintf(stderr, "kestrove-cli devices: the HID interfaces cannot be enumerated\n");
        return EXIT_NO_LIST;
    }
    // Without criteria no row matches, so this list stays empty and the device queries below have
    // nothing to ask.
    std::vector<std::string> matchingPaths;
    for (const InterfaceRow& row : *rows)
        if (row.matches) matchingPaths.push_back(row.path);
    if (options.json) {
        for (const InterfaceRow& row : *rows) JsonRow(row);
        JsonDevices(*platform, criteria, matchingPaths);
        // Unreadable settings take precedence over a selection: the gate searches by the ids of
        // the settings, so it is not tried without them. The text branch keeps the same order.
        if (!haveCriteria) return EXIT_NO_SETTINGS;
        if (options.selection.Empty()) return EXIT_LISTED;
        return SelectedDevicesAnswer(*platform, criteria, options.selection, true);
    }
    for (const InterfaceRow& row : *rows) PrintRow(row, haveCriteria);
    const size_t matching = matchingPaths.size();
    if (rows->empty()) std::printf("no HID interfaces\n");
    if (haveCriteria)
        std::printf("\n%zu interface%s, %zu matching\n", rows->size(), rows->size() == 1 ? "" : "s", matching);
    // The information block of each matching device, as the window logs it on arrival.
    // A device that cannot be opened: the reason and what to do, the udev rules looked at once.
    std::unique_ptr<InstalledRule> rule;
    // Empty for the default path, so a suggested command names a settings file only when the user
    // did.
    const std::string settingsOption = options.settingsGiven ? " --settings " + ShellWord(settingsPath) : "";
    // The lambda holds references to locals of Run and is valid only until Run returns. Its
    // parameter hides the string of the same name above.
    const OpenRemedyLines remedy = [&](int error) {
        // The rule folders are searched at the first device that fails to open, and the stored
        // result serves the later ones. When no remedy is asked for, no search takes place.
        if (!rule)
            rule = std::make_unique<InstalledRule>(
                FindInstalledRule(Session().UdevRuleFolders(), criteria.vendorId, criteria.productId));
        return OpenRemedy(error, *rule, criteria.vendorId, criteria.productId, settingsOption);
    };
    if (!matchingPaths.empty())
        PrintDeviceInformation(*platform, {criteria.vendorId, criteria.productId, criteria.usagePage, criteria.usage},
                               matchingPaths, stdout, remedy);
    if (!haveCriteria) return EXIT_NO_SETTINGS;
    PrintBluetoothDevices(*platform, criteria, matchingPaths);
    // The gate comes after the whole listing, so a selection that fails still leaves the user the
    // list that shows why.
    if (options.selection.Empty()) return EXIT_LISTED;
    // Standard output may be buffered while standard error is not. Without the flush, a message
    // from the gate could appear ahead of the listing when both go to the same place.
    std::fflush(stdout);
    return SelectedDevicesAnswer(*platform, criteria, options.selection, false);
}

CliRun Define(CLI::App& command) {
    // Shared with the returned lambda, because the parser writes into these fields after Define
    // has returned and Run reads them only then.
    auto options = std::make_shared<Options>();
    AddSettingsOption(command, options->settingsPath);
    AddSelectionOptions(command, options->selection);
    command.add_flag("--json", options->json,
                     "JSON Lines on standard output: settings, one object per interface, per matching device and, "
                     "with a selection, per selected device and the selection's reason");
    return [options] { return Run(*options); };
}

// Has to stay above the registration: objects in one source file are initialized in the order of
// their definitions, and the registration takes a pointer into this string. As a namespace-scope
// object it keeps that pointer valid while commands run.
const std::string DETAILS =
    "Lists the HID interfaces of this machine: path, vendor and product id, usage page, usage, input and\n"
    "output report lengths, and whether each is the device setting.ini names (vendor, product, usage page\n"
    "and usage equal, both reports " +
    std::to_string(REPORT_LENGTH) +
    " bytes).\nEach matching device is then asked for its name, version, address and battery.\n" + KNOWN_DEVICES_HELP +
    "With --device, --address or --all the command is a gate for scripts: exit status 0 only when the\n"
    "selected devices match and answer (with --all: at least one), 4 when not.\n"
    "Exit status: 0 listed, 1 the interfaces could not be enumerated, 2 usage error, 3 listed without\n"
    "comparing because setting.ini could not be read, 4 a selected device does not match or answer,\n"
    "7 listed, but standard output or the recording could not be written to the end.";

const bool registered = RegisterCliCommand(
    {"devices", "list the HID interfaces of this machine and which match setting.ini", Define, DETAILS.c_str(), true});

}  // namespace

}  // namespace kestrove::cli
