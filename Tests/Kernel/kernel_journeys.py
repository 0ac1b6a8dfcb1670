#!/usr/bin/env python3
"""User journeys of the standalone program on units mocked at the kernel's level: the journeys of
Tests/Journeys, unchanged, with the program on the system's hidapi and the unit served by
tq7-kernel-units (umockdev) in place of the preload library; and a replug that must be heard
through the udev monitor.

    kernel_journeys.py --app PROGRAM --units TQ7_KERNEL_UNITS --ioctls LIBRARY --cli TQ7_VIRTUAL JOURNEY...

Exit status 0 when every journey passed, 1 otherwise, 77 when a tool is missing (1 with CI set)."""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "Journeys"))

import journeys  # noqa: E402
from session import Journey, Program, check, run_each, wait_until  # noqa: E402

UMOCKDEV_PRELOAD = "libumockdev-preload.so.0"


class KernelProgram(Program):
    """The program with nothing preloaded but umockdev and the ioctl answerer; its units live in
    tq7-kernel-units, which serves the same control socket as the preload library would."""

    def start(self):
        env = dict(os.environ, LD_PRELOAD=UMOCKDEV_PRELOAD, TQ7_VIRTUAL_UNITS=self.units,
                   TQ7_VIRTUAL_CONTROL=self.socket, TQ7_KERNEL_FOREIGN="203A3BA5")
        env.pop("UMOCKDEV_DIR", None)
        self.kernel = subprocess.Popen([self.paths.units], env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        line = self.kernel.stdout.readline().strip()
        check(line.startswith("UMOCKDEV_DIR="), "tq7-kernel-units started (%r)" % line)
        self.root = line.split("=", 1)[1]
        return super().start()

    def environment(self):
        env = super().environment()
        for key in [k for k in env if k.startswith("TQ7_VIRTUAL_")]:
            del env[key]
        env["LD_PRELOAD"] = "%s:%s" % (self.paths.ioctls, UMOCKDEV_PRELOAD)
        env["UMOCKDEV_DIR"] = self.root
        return env

    def stop(self):
        super().stop()
        if getattr(self, "kernel", None) is not None and self.kernel.poll() is None:
            out, _ = self.kernel.communicate("", timeout=20)
            self.foreign = dict((f[0], int(f[1])) for f in (line.split() for line in out.splitlines()) if len(f) == 2)


class KernelJourney(Journey):
    def start(self, units="TQ7-0001:0.4.6"):
        program = KernelProgram(self.paths, self.display.name, self.home, units, self.artefacts,
                                "program-%d" % (len(self.programs) + 1))
        self.programs.append(program)
        return program.start()


def replug_heard(journey):
    """Plugged back in, the unit is opened within a fraction of the once-a-second scan, each of
    six times at a different phase of the scan's second: the udev monitor heard umockdev's "add"
    uevents (were the scan to find it, at least one would take over 0.4 s). Then a node that
    appears only after its announcement, as one whose permissions udev has yet to set: the open
    tried on the announcement fails, and the unit is still opened once its node is there."""
    program = journey.start()
    unit = program.unit
    journeys.connect(program)

    def replug(timeout):
        unit.unplug()
        check(wait_until(lambda: program.info_state(program.screenshot()) == "disconnected", 10),
              'unplugged, the status line reads "Info: Disconnected"')
        unit.clear()
        plugged = time.monotonic()
        unit.plug()
        opened = wait_until(lambda: unit.reports(), timeout, 0.01)
        delay = time.monotonic() - plugged
        check(bool(opened) and opened[0][2] == journeys.VERSION_REQUEST,
              "plugged back in, the unit is asked for its version (%.2f s)" % delay)
        return delay

    delays = []
    for _ in range(6):
        time.sleep(0.35)    # a different phase of the scan's second each time
        delays.append(replug(10))
    check(max(delays) < 0.4, "each reconnect followed the uevent within 0.4 s (%s), where the scan"
          " would have taken up to a second" % ", ".join("%.2f" % d for d in delays))

    with open(os.path.join(program.root, "late-node"), "w") as late:
        late.write("500\n")
    delay = replug(10)
    check(delay > 0.5, "the node came 0.5 s after its announcement, and the unit was opened after that"
          " (%.2f s)" % delay)

    program.stop()
    check(program.foreign == {"foreign-writes": 0, "foreign-opens": 0},
          "the other product of the vendor was never opened nor written to (%s)" % program.foreign)


def failing_node(journey):
    """The node failing mid-stream while the unit stays plugged in: a read (the node errors and
    hangs up, a working node taking its place) and then a write (the node refuses one report).
    Each time the program closes the unit and opens it again by itself, and the unit ends up with
    every value on screen, the one whose report failed included."""
    program = journey.start()
    unit = program.unit
    journeys.connect(program)
    index = journeys.WIRE_INDEX["gain_output"]

    state = journeys.drag_until_sent(program, "gain_output", -30)
    first = unit.report_count()
    unit.command("fail", unit.serial, "read")
    asked = wait_until(lambda: journeys.requests_and_states(unit, first)[:2], 10)
    check(asked == [journeys.VERSION_REQUEST, journeys.STATE_REQUEST],
          "a read failing, the program opens the node again: the unit is asked for its version, then"
          " for its state (%s)" % asked)
    check(wait_until(lambda: program.info_state(program.screenshot()) == "connected", 10),
          "the status line says connected again")
    check(unit.state() == state, "the unit holds the values on screen")

    first = unit.report_count()
    unit.command("fail", unit.serial, "write")
    check(wait_until(lambda: any(name.startswith("tq7-fail-write-") for name in os.listdir(program.root)), 5),
          "the next write on the node is made to fail")
    before = state[index]
    program.drag_knob(journeys.KNOBS["gain_output"], 30)
    sent = wait_until(lambda: journeys.requests_and_states(unit, first), 10)
    check(sent[:2] == [journeys.VERSION_REQUEST, journeys.STATE_REQUEST],
          "the first report of a drag failing, the program opens the node again (%s)"
          % " | ".join(" ".join("%02x" % b for b in r[:3]) for r in sent))
    landed = journeys.wait_for_state(unit, first, lambda s: s[index] != before, 10)
    check(landed is not None, "the dragged value reaches the unit after the reconnect")
    check(wait_until(lambda: program.info_state(program.screenshot()) == "connected", 10),
          "the status line says connected again")
    journey_state = unit.state()
    check(journey_state[index] == landed[2][index] and journey_state == landed[2],
          "the unit holds the state last sent, with the dragged value")
    program.stop()


JOURNEYS = {
    "failing_node": failing_node,
    "first_start": journeys.first_start,
    "unplug_and_plug": journeys.unplug_and_plug,
    "replug_heard": replug_heard,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--units", required=True)
    parser.add_argument("--ioctls", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--artefacts")
    parser.set_defaults(preload="")
    parser.add_argument("journeys", nargs="+", choices=sorted(JOURNEYS))
    arguments = parser.parse_args()

    missing = [tool for tool in ("Xvfb", "xdotool", "import", "convert") if shutil.which(tool) is None]
    if missing:
        print("kernel journeys: missing " + ", ".join(missing))
        return 1 if os.environ.get("CI") else 77

    return run_each(arguments.journeys, JOURNEYS,
                    lambda name: KernelJourney(arguments, name, arguments.artefacts), "kernel journey")


if __name__ == "__main__":
    sys.exit(main())
