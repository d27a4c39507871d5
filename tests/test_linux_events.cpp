// SPDX-License-Identifier: MIT
// Hot-plug events of hidraw nodes: kernel uevent messages, and the broadcasts the layer makes of them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hid/linux/hidraw_events.h"

namespace kestrove::hidraw {
namespace {

// Follows a hidraw hot-plug event in two halves: ParseKernelUevent turns a raw message into a
// HidrawEvent, and MapHidrawEvent turns that into one broadcast for each interface path. For an
// add the paths come from a lookup, played here by FakeSysfs; for a removal they come from the
// InterfacePathRegistry. Order therefore matters: a removal can name only what an earlier add or
// Remember has stored, and it uses that up. Uevent builds the messages, with a NUL after each
// field.
std::string Uevent(std::initializer_list<const char*> fields) {
    std::string message;
    for (const char* f : fields) {
        message += f;
        message.push_back('\0');
    }
    return message;
}

// An accepted message gives ACTION as it stands, DEVNAME with /dev/ before it and DEVPATH with
// /sys before it: hidraw3 becomes /dev/hidraw3. The fields may come in any order, and the last one
// may lack its NUL. A message without a header, an action or a device name is refused, and so is
// one of another subsystem.
TEST(LinuxUevent, ParsesKernelMessages) {
    struct Case {
        const char* name;
        // A std::string, because the messages contain NUL bytes. The udev case gives its length, 7
        // + 1 + 4 = 12, as the literal would otherwise end at its first NUL.
        std::string message;
        bool ok;
        const char* action;
        const char* devnode;
        const char* syspath;
    } cases[] = {
        {"add",
         Uevent({"add@/devices/virtual/misc/uhid/0005:0A5C:4502.0001/hidraw/hidraw3", "ACTION=add",
                 "DEVPATH=/devices/virtual/misc/uhid/0005:0A5C:4502.0001/hidraw/hidraw3", "SUBSYSTEM=hidraw",
                 "MAJOR=245", "MINOR=3", "DEVNAME=hidraw3", "SEQNUM=2210"}),
         true, "add", "/dev/hidraw3", "/sys/devices/virtual/misc/uhid/0005:0A5C:4502.0001/hidraw/hidraw3"},
        {"remove, fields in another order",
         Uevent({"remove@/devices/x/hidraw/hidraw0", "SUBSYSTEM=hidraw", "DEVNAME=hidraw0", "ACTION=remove",
                 "DEVPATH=/devices/x/hidraw/hidraw0"}),
         true, "remove", "/dev/hidraw0", "/sys/devices/x/hidraw/hidraw0"},
        {"last field without its terminator",
         Uevent(
             {"add@/devices/x/hidraw/hidraw1", "ACTION=add", "DEVPATH=/devices/x/hidraw/hidraw1", "SUBSYSTEM=hidraw"}) +
             "DEVNAME=hidraw1",
         true, "add", "/dev/hidraw1", "/sys/devices/x/hidraw/hidraw1"},
        {"other subsystem",
         Uevent({"add@/devices/x/input/input5", "ACTION=add", "DEVPATH=/devices/x/input/input5", "SUBSYSTEM=input",
                 "DEVNAME=input/event5"}),
         false, "", "", ""},
        {"no device name",
         Uevent(
             {"add@/devices/x/hidraw/hidraw1", "ACTION=add", "DEVPATH=/devices/x/hidraw/hidraw1", "SUBSYSTEM=hidraw"}),
         false, "", "", ""},
        {"no action",
         Uevent({"add@/devices/x/hidraw/hidraw1", "DEVPATH=/devices/x/hidraw/hidraw1", "SUBSYSTEM=hidraw",
                 "DEVNAME=hidraw1"}),
         false, "", "", ""},
        {"no header",
         Uevent({"ACTION=add", "DEVPATH=/devices/x/hidraw/hidraw1", "SUBSYSTEM=hidraw", "DEVNAME=hidraw1"}), false, "",
         "", ""},
        {"header without terminator", std::string("add@/devices/x/hidraw/hidraw1"), false, "", "", ""},
        {"udev daemon message",
         std::string("libudev\0\xfe\xed\xca\xfe", 12) +
             Uevent({"ACTION=add", "DEVPATH=/devices/x/hidraw/hidraw1", "SUBSYSTEM=hidraw", "DEVNAME=hidraw1"}),
         false, "", "", ""},
        {"empty", std::string(), false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HidrawEvent event;
        ASSERT_EQ(ParseKernelUevent(c.message.data(), c.message.size(), event), c.ok);
        // After a refusal the contents of event are left open, so the empty strings in those cases
        // are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(event.action, c.action);
        EXPECT_EQ(event.devnode, c.devnode);
        EXPECT_EQ(event.syspath, c.syspath);
    }
}

// Stands in for sysfs: the interface paths of the nodes present now.
struct FakeSysfs {
    // Keyed by device node; a node that is missing here counts as gone.
    std::map<std::string, std::vector<std::string>> nodes;
    // The lookup captures this and reads nodes when it is called, so it sees later changes to the
    // map. The FakeSysfs must outlive it.
    NodePathLookup Lookup() {
        return [this](const HidrawEvent& event, std::vector<std::string>& paths) {
            auto it = nodes.find(event.devnode);
            // Returning false tells the mapping that the node cannot be described; paths is then
            // left as it was.
            if (it == nodes.end()) return false;
            paths = it->second;
            return true;
        };
    }
};

// node + 5 skips "/dev/", so "/dev/hidraw3" ends up as "/sys/devices/x/hidraw/hidraw3". The node
// must therefore begin with those five characters.
HidrawEvent Event(const char* action, const char* node) {
    return {action, node, std::string("/sys/devices/x/hidraw/") + (node + 5)};
}

// Builds the wanted list, in which all entries share one event type and the device interface type.
std::vector<DeviceBroadcast> Expect(uint32_t type, std::initializer_list<const char*> paths) {
    std::vector<DeviceBroadcast> out;
    for (const char* p : paths) out.push_back({type, DBT_DEVTYP_DEVICEINTERFACE, p});
    return out;
}

void ExpectBroadcasts(const std::vector<DeviceBroadcast>& got, const std::vector<DeviceBroadcast>& want) {
    // Guards the indexing below, as want could be the shorter list. A failure here leaves only
    // this helper, and the calling test goes on. The order of the broadcasts is compared too.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].eventType, want[i].eventType) << i;
        EXPECT_EQ(got[i].deviceType, want[i].deviceType) << i;
        EXPECT_EQ(got[i].path, want[i].path) << i;
    }
}

// Two collections of one device on one node: the paths differ only in col01 and col02, so one
// event on the node concerns both.
const char* const KEYBOARD = "/dev/hidraw3#HID#vid_0a5c&pid_4502&col01";
const char* const COMMAND = "/dev/hidraw3#HID#vid_0a5c&pid_4502&col02";

TEST(LinuxHotplugMapping, AddAnnouncesEveryCollectionAndRemoveEveryPathSeen) {
    FakeSysfs sysfs;
    InterfacePathRegistry registry;
    sysfs.nodes["/dev/hidraw3"] = {KEYBOARD, COMMAND};
    // Besides announcing the paths, the add must store them in the registry, which is all that the
    // removal below can draw on.
    ExpectBroadcasts(MapHidrawEvent(Event("add", "/dev/hidraw3"), registry, sysfs.Lookup()),
                     Expect(DBT_DEVICEARRIVAL, {KEYBOARD, COMMAND}));
    // By the time of the removal sysfs has forgotten the node.
    sysfs.nodes.clear();
    ExpectBroadcasts(MapHidrawEvent(Event("remove", "/dev/hidraw3"), registry, sysfs.Lookup()),
                     Expect(DBT_DEVICEREMOVECOMPLETE, {KEYBOARD, COMMAND}));
    // Once only.
    EXPECT_TRUE(MapHidrawEvent(Event("remove", "/dev/hidraw3"), registry, sysfs.Lookup()).empty());
}

TEST(LinuxHotplugMapping, RemovalNamesPathsLearntByEnumeration) {
    FakeSysfs sysfs;
    InterfacePathRegistry registry;
    // No add comes before the removal and sysfs is empty, so the paths can come only from what was
    // remembered here.
    registry.Remember("/dev/hidraw3", {KEYBOARD, COMMAND});
    registry.Remember("/dev/hidraw4", {"/dev/hidraw4#HID#vid_1234&pid_0001&col01"});
    ExpectBroadcasts(MapHidrawEvent(Event("remove", "/dev/hidraw3"), registry, sysfs.Lookup()),
                     Expect(DBT_DEVICEREMOVECOMPLETE, {KEYBOARD, COMMAND}));
    // The removal takes out the entry of its own node and leaves that of the other.
    EXPECT_EQ(registry.Known("/dev/hidraw4").size(), 1u);
    EXPECT_TRUE(registry.Known("/dev/hidraw3").empty());
}

TEST(LinuxHotplugMapping, OtherEventsAndUnknownNodes) {
    FakeSysfs sysfs;
    InterfacePathRegistry registry;
    sysfs.nodes["/dev/hidraw3"] = {KEYBOARD, COMMAND};
    // Both sources know the node, so an action treated as an add or a removal by mistake would
    // have paths to announce.
    registry.Remember("/dev/hidraw3", {KEYBOARD, COMMAND});
    // Removal of a node never seen: nothing to name.
    EXPECT_TRUE(MapHidrawEvent(Event("remove", "/dev/hidraw9"), registry, sysfs.Lookup()).empty());
    // Other actions change nothing.
    for (const char* action : {"change", "bind", "unbind", "move", "online", ""})
        EXPECT_TRUE(MapHidrawEvent(Event(action, "/dev/hidraw3"), registry, sysfs.Lookup()).empty()) << action;
    // Both paths are still there, so a later removal could name them.
    EXPECT_EQ(registry.Known("/dev/hidraw3").size(), 2u);
    // An event without a node.
    EXPECT_TRUE(MapHidrawEvent({"remove", "", "/sys/x"}, registry, sysfs.Lookup()).empty());
}

TEST(LinuxHotplugMapping, ANodeThatGoesBeforeItCanBeDescribedIsForgotten) {
    FakeSysfs sysfs;  // empty: the node is already gone when the add is read
    InterfacePathRegistry registry;
    // A path left from before the failed add. If it stayed, the removal below would announce it.
    registry.Remember("/dev/hidraw3", {KEYBOARD});
    // No paths can be found, so there is no arrival to announce; the add must also drop what was
    // known of the node. The empty result of the removal that follows is what shows this.
    EXPECT_TRUE(MapHidrawEvent(Event("add", "/dev/hidraw3"), registry, sysfs.Lookup()).empty());
    EXPECT_TRUE(MapHidrawEvent(Event("remove", "/dev/hidraw3"), registry, sysfs.Lookup()).empty());
}

TEST(LinuxHotplugMapping, ANodeReusedByAnotherDeviceNamesTheNewPaths) {
    FakeSysfs sysfs;
    InterfacePathRegistry registry;
    // The paths of the device that had this node before; no removal for it is mapped in between.
    registry.Remember("/dev/hidraw3", {KEYBOARD, COMMAND});
    const char* other = "/dev/hidraw3#HID#vid_1234&pid_0001&col01";
    sysfs.nodes["/dev/hidraw3"] = {other};
    // The new paths replace the old ones and are not added to them. The arrival names only the new
    // device, and no removal is announced for the old one.
    ExpectBroadcasts(MapHidrawEvent(Event("add", "/dev/hidraw3"), registry, sysfs.Lookup()),
                     Expect(DBT_DEVICEARRIVAL, {other}));
    // Had the lists been merged, three paths would be named here instead of one.
    ExpectBroadcasts(MapHidrawEvent(Event("remove", "/dev/hidraw3"), registry, sysfs.Lookup()),
                     Expect(DBT_DEVICEREMOVECOMPLETE, {other}));
}

}  // namespace
}  // namespace kestrove::hidraw
