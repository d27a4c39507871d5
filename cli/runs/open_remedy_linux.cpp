// SPDX-License-Identifier: MIT
#include "cli/runs/open_remedy.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "io/regular_file.h"
#include "settings/udev_rule.h"

namespace kestrove::cli {

// Explains why a device node could not be opened and what the user can do about it.
// FindInstalledRule walks the folders in order, has RuleFiles list them and ReadRuleFile judge the
// files that are not hidden, and reduces this to one InstalledRule. OpenRemedy takes such a result
// together with the errno; the rule matters to it only for permission errors, and when none is
// installed it also returns the lines of a new one. Folder order is precedence, because the first
// file of a name hides later ones.
const std::vector<std::string> UDEV_RULE_FOLDERS = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Four lower-case digits with leading zeros, as 0x0a5c gives "0a5c"; a 16-bit value never needs
// more, so the buffer has room to spare. ReadRuleFile depends on the lower case, as it searches
// lowered lines.
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The *.rules file names of a folder, sorted; empty when it cannot be read.
std::vector<std::string> RuleFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A file named just ".rules" is left out by the size test, which also keeps the
        // subtraction from going below zero.
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".rules") == 0) names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the choice of the reported file in
    // FindInstalledRule repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

struct RuleFile {
    bool ours = false;
    bool namesDevice = false;
};

RuleFile ReadRuleFile(const std::string& path, const std::string& name, uint16_t vendorId, uint16_t productId) {
    RuleFile file;
    std::string text, problem;
    // Rules are small; anything else (a FIFO, a huge file) is not read.
    if (!ReadRegularFile(path, 1 << 20, text, problem)) return file;
    // Written in lower case because the lines are lowered before the search. The match is on text:
    // the vendor must come first, with exactly ", " before the product.
    const std::string usb =
        "attrs{idvendor}==\"" + Hex4(vendorId) + "\", attrs{idproduct}==\"" + Hex4(productId) + "\"";
    const std::string bluetooth = "kernels==\"0005:" + Hex4(vendorId) + ":" + Hex4(productId) + ".*\"";
    // Tested on the text as read, not lowered. A file under another name still counts when it
    // begins with the first line of a made rule.
    file.ours = name == UDEV_RULE_FILE_NAME || text.rfind(UDEV_RULE_FIRST_LINE, 0) == 0;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = Lower(text.substr(from, end - from));
        from = end + 1;
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // A line that gives access: the seat's tag, or a group and mode.
        const bool grants = line.find("uaccess") != std::string::npos || line.find("mode") != std::string::npos ||
                            line.find("group") != std::string::npos;
        if (!grants) continue;
        if (line.find(usb) != std::string::npos || line.find(bluetooth) != std::string::npos) file.namesDevice = true;
    }
    return file;
}

}  // namespace

InstalledRule FindInstalledRule(const std::vector<std::string>& folders, uint16_t vendorId, uint16_t productId) {
    InstalledRule found;
    // A name is noted before its file is read, so a foreign or unreadable file also hides its
    // namesakes in later folders.
    std::set<std::string> seen;
    for (const std::string& folder : folders) {
        for (const std::string& name : RuleFiles(folder)) {
            if (!seen.insert(name).second) continue;  // hidden by the file of an earlier folder
            const std::string path = folder + "/" + name;
            const RuleFile file = ReadRuleFile(path, name, vendorId, productId);
            if (!file.ours) continue;
            if (file.namesDevice) return {InstalledRule::State::NamesDevice, path};
            // Kept only as a fallback: the search goes on, since a later file may name the device,
            // and the first file with other ids stays the one reported.
            if (found.state == InstalledRule::State::Absent) found = {InstalledRule::State::OtherIds, path};
        }
    }
    return found;
}

std::string OpenErrorText(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return "permission denied";
        case ENOENT:
        case ENODEV:
        case ENXIO: return "the device node went away";
        case EBUSY: return "in use by another Kestrove program";
        default: return Lower(std::strerror(error));
    }
}

std::vector<std::string> OpenRemedy(int error, const InstalledRule& rule, uint16_t vendorId, uint16_t productId,
                                    const std::string& settingsOption) {
    const std::string ids = "vendor " + Hex4(vendorId) + " product " + Hex4(productId);
    const std::string install = "sudo kestrove-cli udev-rule --install" + settingsOption;
    switch (error) {
        // Only permission errors reach the rule states below; a rule cannot help with the others.
        case EACCES:
        case EPERM: break;
        case ENOENT:
        case ENODEV:
        case ENXIO: return {"reconnect the device, then look again"};
        case EBUSY: return {"the window or another kestrove-cli has it open: end that program first"};
        default: return {};
    }
    switch (rule.state) {
        case InstalledRule::State::NamesDevice: {
            // An empty group name means access for the seat alone.
            const std::string who = *UDEV_RULE_GROUP
                                        ? "the user at the local seat and the group " + std::string(UDEV_RULE_GROUP)
                                        : "the user at the local seat only";
            return {"the udev rule " + rule.path + " names " + ids + " but has not been applied to this node:",
                    "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw",
                    "or reconnect the device; the rule gives access to " + who};
        }
        case InstalledRule::State::OtherIds:
            return {"the udev rule " + rule.path + " names other ids than " + ids + "; make it name this device:",
                    install};
        case InstalledRule::State::Absent: break;
    }
    std::vector<std::string> lines = {
        "no Kestrove udev rule is installed; install one:", install,
        "or add these lines to /etc/udev/rules.d/" + std::string(UDEV_RULE_FILE_NAME) + " and reconnect the device:"};
    const std::string rule = MakeUdevRule(vendorId, productId, UDEV_RULE_GROUP);
    size_t from = 0;
    while (from < rule.size()) {
        size_t end = rule.find('\n', from);
        if (end == std::string::npos) end = rule.size();
        const std::string line = rule.substr(from, end - from);
        from = end + 1;
        // Shows the rule lines alone, without blank lines and comments.
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

}  // namespace kestrove::cli
