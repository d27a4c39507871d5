// SPDX-License-Identifier: MIT
#include "cli/runs/device_selection.h"

#include <algorithm>
#include <cctype>

#include "cli/output/shell_word.h"
#include "cli/runs/exit_codes.h"
#include "cli/runs/open_remedy.h"
#include "hid/hid_device.h"
#include "io/terminal_text.h"

namespace kestrove::cli {

namespace {

// Turns the devices that were found and the user's selection into the devices a command works on,
// or into EXIT_NO_DEVICE with a message listing what was there. SelectDevices resolves paths
// through NamedDevices and DeviceNode, compares addresses directly, and copies out the chosen
// devices only after the whole selection has been resolved. Its failures leave through NoDevice,
// which fills the caller's optional SelectionFailure. Addresses must pass through NormalizeAddress
// first, since the comparison is exact. Nothing is kept between calls.
std::string NoAddressText(const FoundDevice& device) {
    if (device.openError == 0) return "(no answer)";
    return "(cannot be opened: " + OpenErrorText(device.openError) + ")";
}

// Each entry starts with its own newline, so the list can follow a message ending in a colon; an
// empty list adds nothing.
std::string DeviceList(const std::vector<FoundDevice>& found) {
    std::string text;
    for (const FoundDevice& device : found)
        text += "\n  " + ShellWord(TerminalSafe(device.path)) + "  " +
                (device.address.empty() ? NoAddressText(device) : device.address);
    return text;
}

// The found devices a --device value names: the interface of that path, else the ones on that node.
std::vector<size_t> NamedDevices(const std::vector<FoundDevice>& found, const std::string& path) {
    // An exact interface path wins at once, so a full path stays unambiguous even when its node
    // holds several interfaces. Only without such a match does the value count as a node, and then
    // more than one index can come back.
    std::vector<size_t> named;
    for (size_t i = 0; i < found.size(); ++i)
        if (SamePath(found[i].path, path)) return {i};
    for (size_t i = 0; i < found.size(); ++i)
        if (DeviceNode(found[i].path) == path) named.push_back(i);
    return named;
}

int NoDevice(const std::vector<FoundDevice>& candidates, bool ambiguous, SelectionFailure* failure) {
    if (failure) *failure = {ambiguous, candidates};
    return EXIT_NO_DEVICE;
}

}  // namespace

std::string DeviceNode(const std::string& path) {
    if (path.rfind("\\\\", 0) == 0) return path;
    return path.substr(0, path.find('#'));
}

std::string NodeAndPathText(const std::string& path) {
    const std::string node = DeviceNode(path);
    const std::string quoted = ShellWord(TerminalSafe(path));
    return node == path ? quoted : TerminalSafe(node) + "  " + quoted;
}

bool NormalizeAddress(const std::string& text, std::string& address) {
    // Collected apart from address, which therefore keeps its old value when the text is rejected.
    std::string digits;
    for (char c : text) {
        if (c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (digits.size() != 12) return false;
    address = digits;
    return true;
}

int SelectDevices(const std::vector<FoundDevice>& found, const Selection& selection, std::vector<FoundDevice>& chosen,
                  std::string& why, SelectionFailure* failure) {
    chosen.clear();
    if (selection.Empty()) {
        if (found.size() == 1) {
            chosen = found;
            return EXIT_OK;
        }
        if (found.empty()) {
            why = "no matching device";
            return NoDevice(found, false, failure);
        }
        why = std::to_string(found.size()) + " matching devices are attached:" + DeviceList(found) +
              "\nchoose with --device PATH or --address BDADDR (repeatable), or --all";
        return NoDevice(found, true, failure);
    }
    // Marks are kept by position in found, so a device named by both path and address comes out
    // once. With --all every mark starts true, yet the paths and addresses given beside it are
    // still checked and can fail the call.
    std::vector<bool> take(found.size(), selection.all);
    for (const std::string& path : selection.paths) {
        const std::vector<size_t> named = NamedDevices(found, path);
        if (named.empty()) {
            why = "no matching device at " + TerminalSafe(path) + "; matching devices:" + DeviceList(found);
            return NoDevice(found, false, failure);
        }
        // A node with several matching interfaces: which one is meant only their paths can say.
        if (named.size() > 1) {
            std::vector<FoundDevice> same;
            for (size_t i : named) same.push_back(found[i]);
            why = std::to_string(same.size()) + " matching interfaces are on " + TerminalSafe(path) + ":" +
                  DeviceList(same) + "\nchoose one with --device PATH";
            return NoDevice(same, true, failure);
        }
        take[named[0]] = true;
    }
    for (const std::string& address : selection.addresses) {
        std::vector<FoundDevice> same;
        // Goes on after the first match, since a second device with the same address makes the
        // choice ambiguous.
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].address == address) {
                same.push_back(found[i]);
                take[i] = true;
            }
        if (same.empty()) {
            why = "no matching device with the address " + address + "; matching devices:" + DeviceList(found);
            return NoDevice(found, false, failure);
        }
        // Twins: which one is meant only its path can say.
        if (same.size() > 1) {
            why = std::to_string(same.size()) + " matching devices answer with the address " + address + ":" +
                  DeviceList(same) + "\nchoose one with --device PATH";
            return NoDevice(same, true, failure);
        }
    }
    for (size_t i = 0; i < found.size(); ++i)
        if (take[i]) chosen.push_back(found[i]);
    // Reached only when --all meets an empty found: a path or address has either marked a device
    // by now or returned.
    if (chosen.empty()) {
        why = "no matching device";
        return NoDevice(found, false, failure);
    }
    return EXIT_OK;
}

}  // namespace kestrove::cli
