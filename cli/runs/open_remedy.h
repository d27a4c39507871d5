// SPDX-License-Identifier: MIT
// What a user can do when a matching device cannot be opened for reading and writing: the system's
// reason in words, and the remedy for it (the udev rule for permission denied, reconnect for a node that
// went away, end the other program for a busy device).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::cli {

// The folders udev reads rules from, the administrator's first (its files take the place of the
// others' files of the same name).
extern const std::vector<std::string> UDEV_RULE_FOLDERS;

// What the installed Kestrove udev rules say about one vendor and product id.
struct InstalledRule {
    enum class State {
        Absent,       // no Kestrove rule in the folders
        NamesDevice,  // a Kestrove rule names these ids
        OtherIds,     // Kestrove rules are there, none names these ids
    };
    State state = State::Absent;
    std::string path;  // the rule file that decided (empty when Absent)
};

// Looks at the *.rules files of folders as udev does (a name seen in an earlier folder hides the same
// name in later ones). A file is Kestrove's when it is named as ours or begins as a rule made by
// `kestrove-cli udev-rule`; it names the device when one of its rule lines matches these ids.
InstalledRule FindInstalledRule(const std::vector<std::string>& folders, uint16_t vendorId, uint16_t productId);

// "permission denied", "the device node went away", ...: the reason for an errno, in words.
std::string OpenErrorText(int error);

// The lines that tell what to do about error. settingsOption: " --settings FILE" when the ids come from
// another settings file than the default one, else empty.
std::vector<std::string> OpenRemedy(int error, const InstalledRule& rule, uint16_t vendorId, uint16_t productId,
                                    const std::string& settingsOption);

}  // namespace kestrove::cli
