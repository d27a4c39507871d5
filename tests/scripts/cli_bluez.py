#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""kestrove-cli with BlueZ mocked on a private bus (python3-dbusmock's bluez5 template), reached
through DBUS_SYSTEM_BUS_ADDRESS: what `devices` says of the devices BlueZ knows, the connect request
of `upgrade` while it waits for the rebooted device, a device that never comes back, and no bus at all.
The emulated devices run on the virtual clock: nothing here waits for real beyond the bus round trips.

    cli_bluez.py KESTROVE-CLI-EMULATED SETTING.INI
Exit status 77 (skipped) only when there is no dbus-daemon."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

if shutil.which('dbus-daemon') is None:
    print('skipped: no dbus-daemon on this machine (scripts/install-deps.sh installs it)')
    sys.exit(77)

import dbus  # noqa: E402
import dbusmock  # noqa: E402

CLI = SETTINGS = None
IDS = 'usb:v0A5Cp4502d0001'  # the shipped setting.ini's vendor and product
DEVICE = '00:1A:7D:DA:71:13'  # the first emulated device's address
DEVICE_IFACE = 'org.bluez.Device1'
NEVER_BACK = 'type1-ss0000:away=600000'


class BluezTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.bus = cls.get_dbus(system_bus=True)
        cls.work = tempfile.mkdtemp()
        cls.hex = os.path.join(cls.work, 'new.hex')
        subprocess.run([CLI, 'write-sample', cls.hex], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)
        super().tearDownClass()

    def setUp(self):
        self.server, self.mock = self.spawn_server_template('bluez5', {}, stdout=subprocess.DEVNULL)
        self.mock.AddAdapter('hci0', 'station', dbus_interface='org.bluez.Mock')

    def tearDown(self):
        self.server.terminate()
        self.server.wait()

    def add_device(self, address, modalias=IDS, bonded=True, reconnect_mode=None, **flags):
        """A device BlueZ knows with the given Paired, Trusted, Blocked, Connected flags (default false)."""
        path = self.mock.AddDevice('hci0', address, 'Remote ' + address[-2:], dbus_interface='org.bluez.Mock')
        device = self.bus.get_object('org.bluez', path)
        properties = {'Modalias': modalias}
        for name in ('Paired', 'Trusted', 'Blocked', 'Connected'):
            properties[name] = dbus.Boolean(flags.get(name.lower(), False))
        device.UpdateProperties(DEVICE_IFACE, properties, dbus_interface=dbusmock.MOCK_IFACE)
        if bonded is not None:
            device.AddProperty(DEVICE_IFACE, 'Bonded', dbus.Boolean(bonded), dbus_interface=dbusmock.MOCK_IFACE)
        if reconnect_mode:
            device.AddProperties('org.bluez.Input1', {'ReconnectMode': reconnect_mode},
                                 dbus_interface=dbusmock.MOCK_IFACE)
        return device

    def connect_calls(self, device):
        calls = device.GetCalls(dbus_interface=dbusmock.MOCK_IFACE)
        return [call for call in calls if call[1] == 'Connect']

    def cli(self, devices, *arguments, env=None):
        environment = dict(os.environ, KESTROVE_EMULATED_DEVICES=devices)
        environment.update(env or {})
        return subprocess.run([CLI, *arguments, '--settings', SETTINGS], env=environment, capture_output=True,
                              text=True, timeout=60)

    def upgrade(self, devices, *arguments):
        run = self.cli(devices, 'upgrade', self.hex, '--json', *arguments)
        events = [json.loads(line) for line in run.stdout.splitlines()]
        lines = [event['line'] for event in events if event['event'] == 'log']
        results = [event for event in events if event['event'] == 'result']
        self.assertEqual(len(results), 1, run.stdout + run.stderr)
        return run.returncode, lines, results[0]

    def index_of(self, lines, text, start=0):
        for i in range(start, len(lines)):
            if lines[i].endswith(text):
                return i
        self.fail(f'no line ending in {text!r} among {lines}')

    # ---- devices ----

    def test_devices_shows_each_state_with_its_remedy(self):
        cases = [  # address, flags, the remedy line's start and command
            ('00:1A:7D:DA:72:01', dict(paired=True), 'not trusted: ', 'bluetoothctl trust 00:1A:7D:DA:72:01'),
            ('00:1A:7D:DA:72:02', dict(paired=True, trusted=True, blocked=True), 'blocked: ',
             'bluetoothctl unblock 00:1A:7D:DA:72:02'),
            ('00:1A:7D:DA:72:03', dict(paired=True, trusted=True, bonded=False), 'paired but not bonded: ',
             'bluetoothctl remove 00:1A:7D:DA:72:03, then bluetoothctl pair 00:1A:7D:DA:72:03'),
            ('00:1A:7D:DA:72:04', dict(bonded=False), 'not paired: ', 'bluetoothctl pair 00:1A:7D:DA:72:04'),
            ('00:1A:7D:DA:72:05', dict(paired=True, trusted=True), 'not connected: ',
             'bluetoothctl connect 00:1A:7D:DA:72:05'),
            ('00:1A:7D:DA:72:06', dict(paired=True, trusted=True, connected=True), 'connected without a HID node',
             'bluetoothctl connect 00:1A:7D:DA:72:06'),
        ]
        for address, flags, _, _ in cases:
            self.add_device(address, **flags)
        # Not listed: other ids, and the emulated device, which is connected with its node.
        self.add_device('00:1A:7D:DA:72:07', modalias='usb:v1D6Bp0246d0537', paired=True)
        self.add_device(DEVICE, modalias='bluetooth:v0a5cp4502d0001', paired=True, trusted=True, connected=True)

        run = self.cli('type1-ss0000', 'devices')
        self.assertEqual(run.returncode, 0, run.stderr)
        out = run.stdout
        self.assertIn('Bluetooth devices of these ids that BlueZ knows, without a HID node here:', out)
        for address, flags, why, command in cases:
            with self.subTest(address=address):
                block = out[out.index('  ' + address):].splitlines()
                self.assertTrue(block[2].strip().startswith(why), block[:3])
                self.assertIn(command, block[2])
        self.assertIn('paired, bonded, not trusted, not blocked, not connected', out)
        self.assertNotIn('72:07', out)
        # The emulated device is connected with its node: listed apart, with its state and no remedy.
        with_node = out[out.index('Bluetooth devices of these ids that BlueZ knows, with their HID node here:'):]
        with_node = with_node[:with_node.index('Bluetooth devices of these ids that BlueZ knows, without')]
        self.assertEqual(with_node.splitlines()[1:3],
                         ['  ' + DEVICE + '  Remote 13', '    paired, bonded, trusted, not blocked, connected'])
        self.assertEqual(out.count('  ' + DEVICE), 1)

    def test_devices_warns_of_a_connected_device_that_could_not_come_back(self):
        # Connected with its node, but untrusted: its own reconnection after the upgrade's reboot would be refused.
        self.add_device(DEVICE, modalias='bluetooth:v0a5cp4502d0001', paired=True, connected=True)
        out = self.cli('type1-ss0000', 'devices').stdout
        self.assertIn('Bluetooth devices of these ids that BlueZ knows, with their HID node here:', out)
        self.assertIn('paired, bonded, not trusted, not blocked, connected', out)
        self.assertIn('bluetoothctl trust ' + DEVICE, out)
        self.assertNotIn('without a HID node here', out)

    def test_devices_without_bonded_property_does_not_claim_a_missing_bond(self):
        self.add_device('00:1A:7D:DA:72:01', bonded=None, paired=True, trusted=True)
        out = self.cli('type1-ss0000', 'devices').stdout
        self.assertIn('paired, trusted, not blocked, not connected', out)
        self.assertIn('not connected: connect it: bluetoothctl connect 00:1A:7D:DA:72:01', out)

    # ---- upgrade ----

    def test_connect_is_asked_once_after_the_grace_period(self):
        device = self.add_device(DEVICE, paired=True, reconnect_mode='any')
        status, lines, result = self.upgrade(NEVER_BACK)
        self.assertEqual(status, 3)
        self.assertEqual(len(self.connect_calls(device)), 1)
        # The timer's runs come at 3, 6, 9 and 12 s, the request at 5 s.
        first_failure = self.index_of(lines, 'Get Device Information Failed!')
        asked = self.index_of(lines, f'Asking BlueZ to connect the device ({DEVICE}).')
        second_failure = self.index_of(lines, 'Get Device Information Failed!', first_failure + 1)
        self.assertTrue(first_failure < asked < second_failure, lines)

    def test_a_device_the_host_must_reconnect_is_asked_for_at_once(self):
        device = self.add_device(DEVICE, paired=True, trusted=True, reconnect_mode='host')
        status, lines, _ = self.upgrade(NEVER_BACK)
        self.assertEqual(status, 3)
        self.assertEqual(len(self.connect_calls(device)), 1)
        self.assertLess(self.index_of(lines, f'Asking BlueZ to connect the device ({DEVICE}).'),
                        self.index_of(lines, 'Get Device Information Failed!'))

    def test_a_device_back_within_the_grace_period_is_not_connected(self):
        device = self.add_device(DEVICE, paired=True, trusted=True)
        status, lines, result = self.upgrade('type1-ss0000:away=2000')
        self.assertEqual(status, 0, lines)
        self.assertEqual(result['status'], 'upgraded')
        self.assertEqual(self.connect_calls(device), [])
        self.assertIsNone(result['bluetooth'])

    def test_a_device_that_never_returns_ends_with_its_state_and_remedy(self):
        device = self.add_device(DEVICE, paired=True)
        status, lines, result = self.upgrade(NEVER_BACK, '--reconnect-timeout', '20')
        self.assertEqual(status, 3)
        self.assertEqual(result['status'], 'unconfirmed')
        self.assertEqual(len(self.connect_calls(device)), 1)
        self.index_of(lines, 'The device did not come back within 20 s.')
        self.index_of(lines, 'Bluetooth: paired, bonded, not trusted, not blocked, not connected; '
                      "BlueZ's answer to connect: connected")
        self.index_of(lines, f'trust it: bluetoothctl trust {DEVICE}')
        bluetooth = result['bluetooth']
        self.assertEqual(bluetooth['address'], DEVICE)
        self.assertEqual((bluetooth['paired'], bluetooth['bonded'], bluetooth['trusted'], bluetooth['connected']),
                         (True, True, False, False))
        self.assertTrue(bluetooth['connect_asked'])
        self.assertEqual(bluetooth['remedy'], 'trust')
        self.assertIn('it cannot come back by itself without a pairing agent', bluetooth['remedy_text'])

    def test_already_connected_keeps_waiting(self):
        device = self.add_device(DEVICE, paired=True, trusted=True)
        device.AddMethod(DEVICE_IFACE, 'Connect', '', '',
                         'raise dbus.exceptions.DBusException("Already Connected", '
                         'name="org.bluez.Error.AlreadyConnected")', dbus_interface=dbusmock.MOCK_IFACE)
        status, lines, result = self.upgrade('type1-ss0000:away=35000')
        self.assertEqual(status, 0, lines)
        self.assertEqual(len(self.connect_calls(device)), 1)
        status, lines, result = self.upgrade(NEVER_BACK, '--reconnect-timeout', '10')
        self.assertEqual(status, 3)
        self.assertEqual(result['bluetooth']['connect_answer'], 'already connected')
        self.assertEqual(result['bluetooth']['remedy'], 'connect')

    def test_setting_ini_gives_the_limit_and_the_option_wins(self):
        self.add_device(DEVICE, paired=True, trusted=True)
        settings = os.path.join(self.work, 'setting.ini')
        with open(SETTINGS) as shipped, open(settings, 'w') as own:
            own.write(shipped.read() + 'ReconnectTimeout=30\n')
        for extra, seconds in (((), 30), (('--reconnect-timeout', '12'), 12)):
            run = subprocess.run([CLI, 'upgrade', self.hex, '--settings', settings, *extra],
                                 env=dict(os.environ, KESTROVE_EMULATED_DEVICES=NEVER_BACK), capture_output=True,
                                 text=True, timeout=60)
            self.assertEqual(run.returncode, 3, run.stderr)
            self.assertIn(f'The device did not come back within {seconds} s.', run.stdout)

    def test_a_recorded_run_and_its_replay_leave_bluez_alone(self):
        # A recording holds the HID conversation alone: BlueZ is not asked while one is made or replayed.
        device = self.add_device(DEVICE, paired=True, reconnect_mode='host')
        recording = os.path.join(self.work, 'run.json')
        run = self.cli(NEVER_BACK, 'upgrade', self.hex, '--reconnect-timeout', '15', '--record', recording)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertNotIn('BlueZ', run.stdout)
        devices = self.cli('type1-ss0000', 'devices', '--record', os.path.join(self.work, 'devices.json'))
        self.assertNotIn('Bluetooth devices', devices.stdout)
        replay = subprocess.run([CLI, 'replay', recording, '--hex', self.hex], capture_output=True, text=True, timeout=60)
        self.assertEqual(replay.returncode, 0, replay.stdout + replay.stderr)  # the same run again
        self.assertEqual(self.connect_calls(device), [])


class NoBusTest(unittest.TestCase):
    """No system bus at all: everything as without Bluetooth, without a word about it."""

    def run_cli(self, *arguments, address):
        environment = dict(os.environ, KESTROVE_EMULATED_DEVICES='type1-ss0000:away=35000')
        environment.pop('DBUS_SYSTEM_BUS_ADDRESS', None)
        if address:
            environment['DBUS_SYSTEM_BUS_ADDRESS'] = address
        return subprocess.run([CLI, *arguments, '--settings', SETTINGS], env=environment, capture_output=True,
                              text=True, timeout=60)

    def test_devices_and_upgrade_as_without_bluetooth(self):
        with tempfile.TemporaryDirectory() as work:
            hex_file = os.path.join(work, 'new.hex')
            subprocess.run([CLI, 'write-sample', hex_file], check=True, stdout=subprocess.DEVNULL)
            missing = 'unix:path=' + os.path.join(work, 'no-bus')
            devices = self.run_cli('devices', address=missing)
            self.assertEqual(devices.returncode, 0)
            self.assertEqual(devices.stderr, '')
            self.assertNotIn('Bluetooth devices', devices.stdout)
            self.assertNotIn('BlueZ', devices.stdout)
            upgrade = self.run_cli('upgrade', hex_file, address=missing)
            self.assertEqual(upgrade.returncode, 0, upgrade.stdout)
            self.assertNotIn('BlueZ', upgrade.stdout + upgrade.stderr)


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit('usage: cli_bluez.py KESTROVE-CLI-EMULATED SETTING.INI [unittest arguments]')
    CLI, SETTINGS = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
