#!/usr/bin/env python3
"""The built plug-ins in a real host: Ardour 7 without a window (its Lua session host), the
"None (Dummy)" audio backend, virtual units loaded into the host's process. Each test has a HOME
of its own, saves sessions, reopens them in a new host process and checks what the units
receive and what the host reads back.

    daw.py --vst3 BUNDLE --lv2 BUNDLE --lv2-uri URI --preload LIBRARY --cli TQ7_VIRTUAL
           [--units TQ7_KERNEL_UNITS --ioctls LIBRARY] [TEST...]

Without test names all of them run. Exit status 0 when every test passed, 1 otherwise, 77 when
the host is not installed."""

import argparse
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True     # nothing is left in the source folder
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "Journeys"))

from host import (LUA_HOST, STEPS, UNIT_PREFIX, VST3_SCANNER, DawFailed, DawTest, Host, expected_state,  # noqa: E402
                  label, stored_positions, wire_index)
from session import run_each, JourneyFailed, check, monotonic_us, settled, wait_until  # noqa: E402

SERIAL_A, SERIAL_B = "TQ7-0001", "TQ7-0002"
FIRMWARE = ":0.4.6"
PLUG_TIME = 4.0     # a unit that comes has the session's values within this many seconds
UMOCKDEV_PRELOAD = "libumockdev-preload.so.0"

# Two different sets of values, so that a unit that got the other instance's values shows it.
VALUES_A = {("gain_lo", 1): 31, ("gain_hi", 2): 4, ("gain_output", 1): 27, ("ins_button", 1): 40,
            ("lo_switch", 2): 0}
VALUES_B = {("gain_lo", 1): 9, ("gain_mid", 2): 36, ("gain_input", 2): 14, ("hi_cut_switch", 1): 40}


def state_time(unit, since, expected, timeout):
    """Waits for a full-state report after report `since` that holds the expected state bytes;
    returns the time the unit received it (microseconds), or None."""
    def probe():
        try:
            return next((time_us for _, time_us, state in unit.full_states(since) if state == expected), None)
        except JourneyFailed:
            # On a loaded machine the control socket now and then resets a connection; the unit's
            # log is kept, so the next look finds what this one missed.
            return None
    return wait_until(probe, timeout, 0.2)


def describe_states(unit, since):
    states = unit.full_states(since)
    if not states:
        return "no full-state report"
    return "last full-state report %s" % " ".join(map(str, states[-1][2]))


def save_with(test, host, session, tracks):
    """Saves until the plug-ins' own states hold the values set in the host: the host hands a
    value to a plug-in in its next audio cycle, so a save right after setting may miss it."""
    def saved():
        host.save()
        return all(stored_positions(test.plugin_state(session, track), values) == values
                   for track, (_, values) in tracks.items())
    if not wait_until(saved, 10, 0.2):
        raise DawFailed("the saved session does not hold the values set in the host")


def prepare_session(test, name, plugin_format, tracks):
    """A session made in the host, as a user makes it: one track per entry of tracks
    {track: (serial, values)}, the plug-in on each with the values set, saved. Then, as if the
    user had chosen each track's unit in the plug-in's editor and ticked Auto Connect, its state
    names it."""
    host = test.start()
    host.create(name)
    for track, (_, values) in tracks.items():
        host.add_plugin(track, plugin_format)
        host.set_positions(track, values)
    save_with(test, host, name, tracks)
    host.close()
    host.stop()
    for track, (serial, _) in tracks.items():
        test.choose_unit(name, track, serial)


def check_pushed(unit, since, values, what):
    """Checks that the unit receives a full-state report with the values; returns its time."""
    expected = expected_state(values)
    received = state_time(unit, since, expected, 10)
    check(received is not None, "%s: unit %s receives those values (%s)"
          % (what, unit.serial, describe_states(unit, since) if received is None else "full-state report "
             + " ".join(map(str, expected))))
    return received


def open_handles(unit):
    """How many handles the host's process holds open on the unit."""
    for line in unit.command("list").splitlines():
        fields = line.split()
        if fields and fields[0] == unit.serial:
            return int(fields[3])
    raise DawFailed("unit %s is not listed" % unit.serial)


def check_in_time(plugged_us, received_us, what):
    seconds = (received_us - plugged_us) / 1e6
    check(seconds <= PLUG_TIME, "%s %.1f s after it was plugged in (at most %.0f s)" % (what, seconds, PLUG_TIME))


def open_with_unit(test, name, plugin_format, what="session opened"):
    """A session of one track "EQ" on unit A with VALUES_A, made and saved, then opened in a new
    host with the unit plugged in; returns (host, unit) once the unit has the session's values."""
    if plugin_format == "VST3":
        test.scan_vst3()
    prepare_session(test, name, plugin_format, {"EQ": (SERIAL_A, VALUES_A)})

    host = test.start(SERIAL_A + FIRMWARE)
    unit = host.unit(SERIAL_A)
    host.open(name)
    check_pushed(unit, 0, VALUES_A, what)
    return host, unit


def check_host_values(host, track, values, what):
    read = host.positions(track, values.keys())
    check(read == values, "%s: the host reads back the stored values on %s (%s)"
          % (what, track, ", ".join("%d %s=%d" % (c, k, v) for (k, c), v in sorted(read.items()))))


# ---------------------------------------------------------------------------------------------
def reopen(test, plugin_format):
    """A saved session reopened pushes its values to the unit it names; values changed in the
    reopened session survive the next save and reopen, and so does the unit."""
    host, unit = open_with_unit(test, "recall", plugin_format, "session reopened")
    if plugin_format == "VST3":
        # The host shows LV2 parameters (plug-in properties) only as it last set them itself.
        check_host_values(host, "EQ", VALUES_A, "session reopened")

    changed = dict(VALUES_A)
    changed[("gain_mid", 1)] = 35
    changed[("gain_lo", 1)] = 12
    since = unit.report_count()
    host.set_positions("EQ", {key: changed[key] for key in (("gain_mid", 1), ("gain_lo", 1))})
    check_pushed(unit, since, changed, "two values changed in the host")
    host.save()
    host.close()
    host.stop()

    state = test.plugin_state("recall", "EQ")
    device = state.find("DEVICE")
    check(device is not None and device.get("device_name") == UNIT_PREFIX + SERIAL_A
          and device.get("auto_connect") == "on",
          "the session saved again names %s with Auto Connect on (%s)"
          % (SERIAL_A, None if device is None else dict(device.attrib)))
    check(stored_positions(state, changed) == changed, "and holds the changed values")

    host = test.start(SERIAL_A + FIRMWARE)
    unit = host.unit(SERIAL_A)
    host.open("recall")
    check_pushed(unit, 0, changed, "reopened again")
    if plugin_format == "VST3":
        check_host_values(host, "EQ", changed, "reopened again")


def vst3_reopen(test):
    reopen(test, "VST3")


def lv2_reopen(test):
    reopen(test, "LV2")


def unit_plugged_late(test):
    """A unit plugged in after the session was opened gets the session's values."""
    test.scan_vst3()
    prepare_session(test, "late", "VST3", {"EQ": (SERIAL_A, VALUES_A)})

    host = test.start()
    host.open("late")
    check_host_values(host, "EQ", VALUES_A, "opened without its unit")
    unit = host.unit(SERIAL_A)
    plugged = monotonic_us()
    unit.command("add", SERIAL_A)
    received = check_pushed(unit, 0, VALUES_A, "plugged in after the session was opened")
    check_in_time(plugged, received, "and has them")


class KernelHost(Host):
    """The host with the plug-in on the system's hidapi and units mocked at the kernel's level:
    tq7-kernel-units serves the units (and the same control socket) from a process of its own,
    and nothing is preloaded into the host but umockdev and the hidraw ioctl answerer."""

    def start(self):
        env = dict(os.environ, LD_PRELOAD=UMOCKDEV_PRELOAD, TQ7_VIRTUAL_UNITS=self.units,
                   TQ7_VIRTUAL_CONTROL=self.socket, TQ7_KERNEL_FOREIGN="")
        env.pop("UMOCKDEV_DIR", None)
        self.kernel = subprocess.Popen([self.test.paths.units], env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        line = self.kernel.stdout.readline().strip()
        if not line.startswith("UMOCKDEV_DIR="):
            raise DawFailed("tq7-kernel-units did not start (%r)" % line)
        self.root = line.split("=", 1)[1]
        return super().start()

    def environment(self):
        env = super().environment()
        for key in [k for k in env if k.startswith("TQ7_VIRTUAL_")]:
            del env[key]
        if getattr(self, "root", None):
            env["LD_PRELOAD"] = "%s:%s" % (self.test.paths.ioctls, UMOCKDEV_PRELOAD)
            env["UMOCKDEV_DIR"] = self.root
        return env

    def stop(self):
        super().stop()
        if getattr(self, "kernel", None) is not None and self.kernel.poll() is None:
            self.kernel.communicate("", timeout=20)


def kernel_unit_plugged_late(test):
    """unit_plugged_late with the plug-in on the system's hidapi and a kernel-mocked unit, plugged
    in with "add" uevents after the session was opened, the plug-in's window never open."""
    if not (test.paths.units and test.paths.ioctls):
        raise DawFailed("kernel_unit_plugged_late needs --units and --ioctls")
    test.host_type = KernelHost
    unit_plugged_late(test)


def unit_plugged_back(test):
    """A unit unplugged and plugged back gets the session's values, including a change made while
    it was away."""
    host, unit = open_with_unit(test, "back", "VST3")

    unit.unplug()
    check(wait_until(lambda: open_handles(unit) == 0, 10, 0.1), "unplugged, the plug-in lets go of the unit")
    changed = dict(VALUES_A)
    changed[("gain_hi", 1)] = 38
    host.set_positions("EQ", {("gain_hi", 1): 38})
    since = unit.report_count()
    plugged = monotonic_us()
    unit.plug()
    received = check_pushed(unit, since, changed, "plugged back after a change made while it was away")
    check_in_time(plugged, received, "and has them")


def two_units(test):
    """Two instances on two units stay apart: each unit gets its own instance's values, a control
    turned on unit B moves only B's instance, a value set on A's instance reaches only unit A."""
    test.scan_vst3()
    prepare_session(test, "two", "VST3", {"A": (SERIAL_A, VALUES_A), "B": (SERIAL_B, VALUES_B)})

    host = test.start(SERIAL_A + FIRMWARE + "," + SERIAL_B + FIRMWARE)
    unit_a, unit_b = host.unit(SERIAL_A), host.unit(SERIAL_B)
    host.open("two")
    check_pushed(unit_a, 0, VALUES_A, "session opened")
    check_pushed(unit_b, 0, VALUES_B, "session opened")

    # A control turned on unit B: B's instance follows, A's stays as it was.
    turned = ("gain_input", 1)
    unit_b.turn(wire_index(*turned), 33)
    moved = wait_until(lambda: host.positions("B", [turned])[turned] == 33, 5, 0.2)
    check(moved, "a control turned on unit B moves B's instance (1 Input Gain to position 33)")
    keys = list(VALUES_A) + [turned]
    expected_a = {**VALUES_A, turned: 20}
    check(host.positions("A", keys) == expected_a, "and leaves A's instance as it was")

    # A value set on A's instance in the host: only unit A hears of it.
    since_a, since_b = unit_a.report_count(), unit_b.report_count()
    host.set_positions("A", {("gain_mid", 1): 2})
    expected_a = {**VALUES_A, ("gain_mid", 1): 2}
    check_pushed(unit_a, since_a, expected_a, "a value set on A's instance")
    # B's link sends its unit a keep-alive pair every 2 s: once they come, a stray report for A's
    # change would have come before them.
    settled(unit_b, "a value set on A's instance")
    check(unit_b.full_states(since_b) == [], "unit B receives no full-state report for it")
    check(host.positions("B", [("gain_mid", 1)]) == {("gain_mid", 1): 20}, "and B's instance keeps its value")


def automation(test, plugin_format):
    """The host's automation played back reaches the unit as it moves, in order, and ends on the
    lane's last value; the other controls keep the session's values."""
    host, unit = open_with_unit(test, "automation", plugin_format)

    moved = ("gain_mid", 1)
    lower, upper = host.controls("EQ")[label(*moved)]
    at = lambda position: lower + (upper - lower) * position / STEPS   # noqa: E731
    # Up from position 0 to 40 in 2 s, then held.
    host.command("automate", "EQ", label(*moved), 0.5, at(0), 2.5, at(40), 6, at(40))
    since = unit.report_count()
    host.command("roll")
    rolled = wait_until(lambda: float(host.command("transport")[0]) > 3.5, 15, 0.2)
    host.command("halt")
    check(rolled, "the transport rolls past the end of the ramp")

    index = wire_index(*moved)
    others = [i for i in range(37) if i != index]
    states = [state for _, _, state in unit.full_states(since)]
    positions = [state[index] for state in states]
    check(len(set(positions)) >= 5, "the unit follows the ramp (positions %s)" % positions)
    check(positions == sorted(positions), "in order")
    check(positions and positions[-1] == 40, "and ends on its last value")
    base = expected_state(VALUES_A)
    check(all([state[i] for i in others] == [base[i] for i in others] for state in states),
          "the other controls keep the session's values")


def turned_while_recording(test):
    """Controls turned on the unit while the host records automation, with the plug-in's window
    closed: the host keeps running and, once it no longer records, reads back what was turned."""
    host, unit = open_with_unit(test, "record", "VST3")

    turned = ("gain_hi", 1)
    for mode in ("Write", "Touch"):
        host.command("lane_mode", "EQ", label(*turned), mode)
        host.command("roll")
        for position in (10, 30, 5):
            time.sleep(0.5)
            unit.turn(wire_index(*turned), position)
        time.sleep(0.5)
        check(host.running() and host.command("transport")[1] == "rolling",
              "the host keeps running while it records in %s mode and the unit's controls turn" % mode)
        host.command("halt")

    host.command("lane_mode", "EQ", label(*turned), "Off")
    settled(unit, "whatever the host sends when it stops recording")
    since = unit.report_count()
    unit.turn(wire_index(*turned), 36)
    moved = wait_until(lambda: host.positions("EQ", [turned])[turned] == 36, 5, 0.2)
    check(moved, "then a control turned on the unit reaches the host (1 Hi Gain to position 36)")
    settled(unit, "an echo of the turned control")
    check(unit.full_states(since) == [], "and is not sent back to the unit")


def turned_saved_reopened(test, plugin_format):
    """Controls turned on the unit with the plug-in's window closed are in the saved session:
    reopened, it pushes them back to the unit, and nothing older follows them."""
    host, unit = open_with_unit(test, "turned", plugin_format)

    turned = {("gain_hi", 1): 33, ("gain_lo", 2): 7}
    for key, position in turned.items():
        unit.turn(wire_index(*key), position)
    changed = {**VALUES_A, **turned}
    save_with(test, host, "turned", {"EQ": (SERIAL_A, changed)})
    host.close()
    host.stop()

    host = test.start(SERIAL_A + FIRMWARE)
    unit = host.unit(SERIAL_A)
    host.open("turned")
    check_pushed(unit, 0, changed, "reopened after controls were turned on the unit")
    if plugin_format == "VST3":
        check_host_values(host, "EQ", changed, "reopened")
    settled(unit, "anything the host applies after the session's values")
    expected = expected_state(changed)
    states = [state for _, _, state in unit.full_states(0)]
    check(all(state == expected for state in states),
          "and no other values follow them (%d full-state reports)" % len(states))


def vst3_turned_saved(test):
    turned_saved_reopened(test, "VST3")


def lv2_turned_saved(test):
    turned_saved_reopened(test, "LV2")


def same_unit(test):
    """Two instances that name one unit: one of them opens it and sends its values, the other
    leaves it alone; once the first is deleted, the other opens the unit and sends its own."""
    test.scan_vst3()
    prepare_session(test, "same", "VST3", {"A": (SERIAL_A, VALUES_A), "B": (SERIAL_A, VALUES_B)})
    host = test.start(SERIAL_A + FIRMWARE)
    unit = host.unit(SERIAL_A)
    host.open("same")
    check(wait_until(lambda: unit.full_states(0), 10, 0.2), "the unit receives one instance's values")
    settled(unit, "anything the other instance sends")
    states = [state for _, _, state in unit.full_states(0)]
    first = "A" if states[0] == expected_state(VALUES_A) else "B"
    check(states[0] == expected_state(VALUES_A if first == "A" else VALUES_B)
          and all(state == states[0] for state in states) and open_handles(unit) == 1,
          "only from instance %s, which holds the unit's one open handle (%d reports)" % (first, len(states)))

    since = unit.report_count()
    host.command("unplugin", first)
    check_pushed(unit, since, VALUES_B if first == "A" else VALUES_A, "instance %s deleted" % first)
    check(open_handles(unit) == 1, "and the other instance holds it")


def vst3_automation(test):
    automation(test, "VST3")


def lv2_automation(test):
    automation(test, "LV2")


TESTS = {
    "vst3_reopen": vst3_reopen,
    "lv2_reopen": lv2_reopen,
    "two_units": two_units,
    "unit_plugged_late": unit_plugged_late,
    "unit_plugged_back": unit_plugged_back,
    "kernel_unit_plugged_late": kernel_unit_plugged_late,
    "vst3_automation": vst3_automation,
    "lv2_automation": lv2_automation,
    "turned_while_recording": turned_while_recording,
    "vst3_turned_saved": vst3_turned_saved,
    "same_unit": same_unit,
    "lv2_turned_saved": lv2_turned_saved,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vst3", required=True, help="the .vst3 bundle")
    parser.add_argument("--lv2", required=True, help="the .lv2 bundle")
    parser.add_argument("--lv2-uri", required=True, help="the LV2 plug-in's URI")
    parser.add_argument("--preload", required=True, help="libtq7-virtual-hid.so")
    parser.add_argument("--cli", required=True, help="tq7-virtual")
    parser.add_argument("--units", help="tq7-kernel-units, for the tests on kernel-mocked units")
    parser.add_argument("--ioctls", help="libtq7-hidraw-ioctls.so, for the tests on kernel-mocked units")
    parser.add_argument("tests", nargs="*", metavar="TEST", help="one of: " + ", ".join(TESTS))
    arguments = parser.parse_args()
    unknown = [name for name in arguments.tests if name not in TESTS]
    if unknown:
        parser.error("unknown test %s (there are: %s)" % (", ".join(unknown), ", ".join(TESTS)))

    missing = [tool for tool in (LUA_HOST, VST3_SCANNER) if not os.access(tool, os.X_OK)]
    if missing:
        print("daw: skipped, Ardour 7 is not installed (missing %s)" % ", ".join(missing))
        return 77

    for path in (arguments.vst3, arguments.lv2, arguments.preload, arguments.cli):
        if not os.path.exists(path):
            print("daw: %s does not exist" % path)
            return 1
    # The host runs in the test's HOME: relative paths would not lead there.
    for name in ("vst3", "lv2", "preload", "cli", "units", "ioctls"):
        if getattr(arguments, name):
            setattr(arguments, name, os.path.abspath(getattr(arguments, name)))

    # Those on kernel-mocked units run only when asked for by name.
    everyday = [name for name in TESTS if not name.startswith("kernel_")]
    return run_each(arguments.tests or everyday, TESTS, lambda name: DawTest(arguments, name), "daw")


if __name__ == "__main__":
    sys.exit(main())
