#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# What the Bluetooth VM test asks of bluetoothd over the system bus, one command a run:
#   agent                          a NoInputNoOutput pairing agent, the default one, until SIGTERM
#   adapters                       "hciN ADDRESS" for every adapter bluetoothd has
#   power HCI on|off               Powered (and, on, Pairable)
#   discoverable HCI               Discoverable without a time limit
#   find HCI ADDRESS bredr|le S    discovery until the device is known (at most S seconds)
#   pair HCI ADDRESS               Device1.Pair
#   trust HCI ADDRESS yes|no       Device1.Trusted
#   connect HCI ADDRESS            Device1.Connect
#   disconnect HCI ADDRESS         Device1.Disconnect
#   remove HCI ADDRESS             Adapter1.RemoveDevice
#   show HCI ADDRESS               the device's properties, one "Name=value" a line
#   wait HCI ADDRESS PROP VALUE S  until the property has that value (at most S seconds)
# Exit status 0 when done, 1 when bluetoothd refused or the time ran out.
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

BUS = "org.bluez"
AGENT_PATH = "/kestrove/agent"


def device_path(hci, address):
    return "/org/bluez/%s/dev_%s" % (hci, address.upper().replace(":", "_"))


def props(bus, path, interface):
    return dbus.Interface(bus.get_object(BUS, path), "org.freedesktop.DBus.Properties").GetAll(interface)


def set_prop(bus, path, interface, name, value):
    dbus.Interface(bus.get_object(BUS, path), "org.freedesktop.DBus.Properties").Set(interface, name, value)


def text(value):
    if isinstance(value, dbus.Boolean):
        return "yes" if value else "no"
    if isinstance(value, (dbus.Array, list)):
        return ",".join(str(v) for v in value)
    return str(value)


class Agent(dbus.service.Object):
    """Says yes to everything: a device without buttons or a display on both sides."""

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Release(self):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def AuthorizeService(self, device, uuid):
        print("agent: authorize %s %s" % (device, uuid), flush=True)

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="s")
    def RequestPinCode(self, device):
        return "0000"

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="u")
    def RequestPasskey(self, device):
        return dbus.UInt32(0)

    @dbus.service.method("org.bluez.Agent1", in_signature="ouq", out_signature="")
    def DisplayPasskey(self, device, passkey, entered):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def DisplayPinCode(self, device, pincode):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="ou", out_signature="")
    def RequestConfirmation(self, device, passkey):
        print("agent: confirm %s" % device, flush=True)

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="")
    def RequestAuthorization(self, device):
        print("agent: authorize pairing %s" % device, flush=True)

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Cancel(self):
        pass


def run_agent(bus):
    Agent(bus, AGENT_PATH)
    manager = dbus.Interface(bus.get_object(BUS, "/org/bluez"), "org.bluez.AgentManager1")
    manager.RegisterAgent(AGENT_PATH, "NoInputNoOutput")
    manager.RequestDefaultAgent(AGENT_PATH)
    print("agent: registered", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0


def wait_until(seconds, check):
    loop = GLib.MainLoop()
    result = {"ok": False}

    def poll():
        try:
            if check():
                result["ok"] = True
                loop.quit()
                return False
        except dbus.DBusException:
            pass
        return True

    if poll():
        GLib.timeout_add(100, poll)
        GLib.timeout_add(int(seconds * 1000), loop.quit)
        loop.run()
    return result["ok"]


def find(bus, hci, address, transport, seconds):
    adapter_path = "/org/bluez/" + hci
    adapter = dbus.Interface(bus.get_object(BUS, adapter_path), "org.bluez.Adapter1")
    adapter.SetDiscoveryFilter({"Transport": transport})
    adapter.StartDiscovery()
    path = device_path(hci, address)
    try:
        return wait_until(seconds, lambda: bool(props(bus, path, "org.bluez.Device1")))
    finally:
        try:
            adapter.StopDiscovery()
        except dbus.DBusException:
            pass


def main(argv):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    command, args = argv[1], argv[2:]
    if command == "agent":
        return run_agent(bus)
    if command == "adapters":
        objects = dbus.Interface(bus.get_object(BUS, "/"), "org.freedesktop.DBus.ObjectManager").GetManagedObjects()
        for path, interfaces in sorted(objects.items()):
            if "org.bluez.Adapter1" in interfaces:
                print("%s %s" % (path.rsplit("/", 1)[1], interfaces["org.bluez.Adapter1"]["Address"]))
        return 0
    hci = args[0]
    adapter_path = "/org/bluez/" + hci
    if command == "power":
        on = args[1] == "on"
        set_prop(bus, adapter_path, "org.bluez.Adapter1", "Powered", dbus.Boolean(on))
        if on:
            set_prop(bus, adapter_path, "org.bluez.Adapter1", "Pairable", dbus.Boolean(True))
        return 0
    if command == "discoverable":
        set_prop(bus, adapter_path, "org.bluez.Adapter1", "DiscoverableTimeout", dbus.UInt32(0))
        set_prop(bus, adapter_path, "org.bluez.Adapter1", "Discoverable", dbus.Boolean(True))
        return 0
    address = args[1]
    path = device_path(hci, address)
    device = dbus.Interface(bus.get_object(BUS, path), "org.bluez.Device1") if command != "find" else None
    if command == "find":
        return 0 if find(bus, hci, address, args[2], float(args[3])) else 1
    if command == "pair":
        device.Pair(timeout=60)
        return 0
    if command == "trust":
        set_prop(bus, path, "org.bluez.Device1", "Trusted", dbus.Boolean(args[2] == "yes"))
        return 0
    if command == "connect":
        device.Connect(timeout=60)
        return 0
    if command == "disconnect":
        device.Disconnect()
        return 0
    if command == "remove":
        dbus.Interface(bus.get_object(BUS, adapter_path), "org.bluez.Adapter1").RemoveDevice(path)
        return 0
    if command == "show":
        for name, value in sorted(props(bus, path, "org.bluez.Device1").items()):
            print("%s=%s" % (name, text(value)))
        try:
            for name, value in sorted(props(bus, path, "org.bluez.Input1").items()):
                print("Input1.%s=%s" % (name, text(value)))
        except dbus.DBusException:
            pass
        return 0
    if command == "wait":
        name, value, seconds = args[2], args[3], float(args[4])
        return 0 if wait_until(seconds, lambda: text(props(bus, path, "org.bluez.Device1").get(name)) == value) else 1
    print("vm-bt-bluez: unknown command " + command, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except dbus.DBusException as error:
        print("vm-bt-bluez: %s: %s" % (sys.argv[1], error.get_dbus_message() or error.get_dbus_name()), file=sys.stderr)
        sys.exit(1)
