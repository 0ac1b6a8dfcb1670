#!/usr/bin/env python3
"""The shipped programs, linked against the system's hidapi, on TQ7 units mocked at the kernel's
level: tq7-kernel-units builds their sysfs tree and /dev/hidrawN nodes with umockdev and answers
the protocol on the nodes with the virtual unit's model; nothing is preloaded into the program but
umockdev and the hidraw ioctl answerer.

    kernel.py --cli KELVARA_TQ7 --units TQ7_KERNEL_UNITS --ioctls LIBRARY --control TQ7_VIRTUAL CASE...

Exit status 0 when every case passed, 1 otherwise, 77 when umockdev is missing (1 with CI set)."""

import argparse
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Journeys"))

from session import JourneyFailed as Failed, check, wait_until  # noqa: E402

UMOCKDEV_PRELOAD = "libumockdev-preload.so.0"
STATE_REQUEST = [0x02, 0xFF, 0xFF]
VERSION_REQUEST = [0x02, 0xFF, 0xEE]
FOREIGN = "203A3BA5"          # a security key of the same vendor, another product


class Units:
    """tq7-kernel-units with its own testbed and control socket; stopped at the end."""

    def __init__(self, paths, home, units, foreign=True):
        self.paths, self.home = paths, home
        self.socket = os.path.join(home, "units.sock")
        env = dict(os.environ, LD_PRELOAD=UMOCKDEV_PRELOAD, TQ7_VIRTUAL_UNITS=units,
                   TQ7_VIRTUAL_CONTROL=self.socket, TQ7_KERNEL_FOREIGN=FOREIGN if foreign else "")
        env.pop("UMOCKDEV_DIR", None)
        self.process = subprocess.Popen([paths.units], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("UMOCKDEV_DIR="):
            raise Failed("tq7-kernel-units did not start (%r)" % line)
        self.root = line.split("=", 1)[1]
        self.summary = {}

    def environment(self):
        """What a program needs to see the mocked units: no other change to it."""
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "XDG_RUNTIME_DIR": runtime,
                "LD_PRELOAD": "%s:%s" % (self.paths.ioctls, UMOCKDEV_PRELOAD), "UMOCKDEV_DIR": self.root}

    def command(self, *words):
        result = subprocess.run([self.paths.control, "--socket", self.socket] + [str(w) for w in words],
                                capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise Failed("tq7-virtual %s: %s" % (" ".join(map(str, words)), result.stderr.strip()))
        return result.stdout

    def reports(self, serial):
        found = []
        for line in self.command("reports", serial).splitlines():
            fields = line.split()
            if len(fields) >= 3:
                found.append([int(b, 16) for b in fields[2:]])
        return found

    def state(self, serial):
        return [int(b) for b in self.command("state", serial).split()]

    def node_of(self, serial):
        """The pseudo-terminal behind the serial's /dev/hidrawN; None while it has no node (an
        unplug takes the node first, then the sysfs tree)."""
        for name in os.listdir(os.path.join(self.root, "sys", "class", "hidraw")):
            try:
                base = os.path.join(self.root, "sys", "class", "hidraw", name)
                if "HID_UNIQ=%s\n" % serial in open(os.path.join(base, "device", "uevent")).read():
                    return os.readlink(os.path.join(self.root, "dev", name))
            except OSError:
                pass    # going away at this moment
        return None

    def in_sysfs(self, serial):
        """Whether a hidraw device of the serial is in the mocked sysfs tree."""
        for name in os.listdir(os.path.join(self.root, "sys", "class", "hidraw")):
            try:
                uevent = open(os.path.join(self.root, "sys", "class", "hidraw", name, "device", "uevent")).read()
            except OSError:
                continue
            if "HID_UNIQ=%s\n" % serial in uevent:
                return True
        return False

    def opens(self, serial):
        """How often programs opened the serial's node, as the ioctl answerer noted it."""
        pty = self.node_of(serial)
        for line in open(os.path.join(self.root, "tq7-hidraw-nodes")):
            fields = line.split()
            if fields and fields[0] == pty:
                path = os.path.join(self.root, "tq7-opened-" + fields[3])
                return len(open(path).readlines()) if os.path.exists(path) else 0
        return 0

    def stop(self):
        if self.process.poll() is None:
            out, _ = self.process.communicate("", timeout=20)
            for line in out.splitlines():
                fields = line.split()
                if len(fields) == 2:
                    self.summary[fields[0]] = int(fields[1])
        return self.summary


def run_cli(units, *arguments, timeout=30, user=None):
    command = [units.paths.cli] + list(arguments)
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups"] + command
    return subprocess.run(command, env=units.environment(), capture_output=True, text=True, timeout=timeout)


# ---------------------------------------------------------------------------------------------
def command_line(paths, home):
    """list, set and watch on two units, with another product of the vendor plugged in beside them."""
    units = Units(paths, home, "TQ7-0001:0.4.6,TQ7-0002:0.4.6")
    try:
        listed = run_cli(units, "list")
        check(listed.returncode == 0, "list succeeds (%s)" % listed.stderr.strip())
        rows = [line.split() for line in listed.stdout.splitlines()[1:]]
        check(["TQ7-0001", "0.4.6", "yes", "no"] in rows and ["TQ7-0002", "0.4.6", "yes", "no"] in rows,
              "list shows both units with their firmware, through the system's hidapi:\n" + listed.stdout)
        check(FOREIGN not in listed.stdout, "the other product of the vendor is not listed")

        before = units.state("TQ7-0001")
        first = len(units.reports("TQ7-0001"))
        other = len(units.reports("TQ7-0002"))
        done = run_cli(units, "set", "TQ7-0001", "gain_lo_left=-3")
        check(done.returncode == 0 and "gain_lo_left -3.0 dB" in done.stdout,
              "set TQ7-0001 gain_lo_left=-3 succeeds (%s%s)" % (done.stdout, done.stderr))
        sent = units.reports("TQ7-0001")[first:]
        expected = list(before)
        expected[3] = units.state("TQ7-0001")[3]
        check(expected[3] != before[3], "the unit holds the new low gain (byte 3: %d, was %d)" % (expected[3], before[3]))
        check(len(sent) >= 3 and sent[0] == STATE_REQUEST and sent[1] == VERSION_REQUEST
              and sent[2] == [0x04] + expected + [0] * 25
              and all(r == STATE_REQUEST for r in sent[3:]),
              "on the node, byte for byte: 02 ff ff, 02 ff ee (the firmware check), then one full-state report (04, the unit's state with the"
              " new low gain, zeros to 63 bytes), then only state requests (%s)"
              % " | ".join(" ".join("%02x" % b for b in r) for r in sent))
        check(len(units.reports("TQ7-0002")) == other, "the other unit is sent nothing")

        # watch: a turn on the unit comes out as a line; the unit going away ends it with 1.
        opened = units.opens("TQ7-0002")
        watch = subprocess.Popen([paths.cli, "watch", "TQ7-0002"], env=units.environment(),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            check(wait_until(lambda: units.opens("TQ7-0002") > opened, 10), "watch opens the unit's node")
            units.command("turn", "TQ7-0002", 3, 16)
            line = watch.stdout.readline().strip()
            check(line == "gain_lo_left -2.0 dB", "turning the low gain on the unit prints it (%r)" % line)

            node = units.node_of("TQ7-0002")
            units.command("unplug", "TQ7-0002")
            def gone():
                dev = os.path.join(units.root, "dev")
                links = []
                for name in os.listdir(dev):
                    try:
                        links.append(os.readlink(os.path.join(dev, name)))
                    except OSError:
                        pass
                return node not in links and not units.in_sysfs("TQ7-0002")
            check(node is not None and wait_until(gone, 5), "unplugged, the unit's node and sysfs tree are gone")
            status = watch.wait(10)
            error = watch.stderr.read().strip()
            check(status == 1 and "TQ7-0002" in error,
                  "watch ends with 1 when the node's reads fail, saying so (%r)" % error)
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.wait()

        listed = run_cli(units, "list")
        check("TQ7-0002" not in listed.stdout and "TQ7-0001" in listed.stdout,
              "list after the unplug shows only the unit still plugged in")
    finally:
        summary = units.stop()
    check(summary.get("foreign-opens") == 0 and summary.get("foreign-writes") == 0,
          "the other product of the vendor was never opened nor written to (%s)" % summary)


def failing_node(paths, home):
    """The node failing mid-stream (EIO) while the unit stays plugged in: a read under watch, a
    write under set. The command ends with 1, saying the unit went away; the node is opened again
    by the next command, which does its work."""
    units = Units(paths, home, "TQ7-0001:0.4.6", foreign=False)
    try:
        # watch reads all the time: the read fails as the node hangs up.
        opened = units.opens("TQ7-0001")
        watch = subprocess.Popen([paths.cli, "watch", "TQ7-0001"], env=units.environment(),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            check(wait_until(lambda: units.opens("TQ7-0001") > opened, 10), "watch opens the unit's node")
            units.command("turn", "TQ7-0001", 3, 16)
            check(watch.stdout.readline().strip() == "gain_lo_left -2.0 dB", "watch prints a turn on the unit")
            units.command("fail", "TQ7-0001", "read")
            status = watch.wait(10)
            error = watch.stderr.read().strip()
            check(status == 1 and "TQ7-0001 went away" in error,
                  "a read failing under watch ends it with 1, saying the unit went away (%d, %r)" % (status, error))
            check(units.in_sysfs("TQ7-0001") and wait_until(lambda: units.node_of("TQ7-0001") is not None, 5),
                  "the unit stays plugged in, its node in place again (set below shows it works)")
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.wait()

        # set writes first: its first write fails.
        before = units.state("TQ7-0001")
        units.command("fail", "TQ7-0001", "write")
        check(wait_until(lambda: any(name.startswith("tq7-fail-write-") for name in os.listdir(units.root)), 5),
              "the next write on the node is made to fail")
        failed = run_cli(units, "set", "TQ7-0001", "gain_lo_left=-3")
        check(failed.returncode == 1 and "TQ7-0001 went away" in failed.stderr,
              "set whose write fails exits with 1, saying the unit went away (%d, %r)"
              % (failed.returncode, failed.stderr.strip()))
        check(units.state("TQ7-0001") == before, "the unit's settings are as they were")
        done = run_cli(units, "set", "TQ7-0001", "gain_lo_left=-3")
        check(done.returncode == 0 and units.state("TQ7-0001")[3] != before[3],
              "set again opens the node anew and the unit takes the new low gain (%s)" % done.stderr.strip())
    finally:
        units.stop()


def permissions(paths, home):
    """A node the user may not open: the command says so and names the udev rule."""
    units = Units(paths, home, "TQ7-0001:0.4.6", foreign=False)
    try:
        node = units.node_of("TQ7-0001")
        units.command("refuse", "TQ7-0001", "on")
        check(wait_until(lambda: os.stat(node).st_mode & 0o777 == 0, 5), "the node's mode lets no one but root open it")
        user = None
        if os.geteuid() == 0:
            # root opens anything: the command runs as an ordinary user, as it would on a desk.
            user = pwd.getpwnam("nobody")
            units.environment()     # makes the runtime folder
            for path in (home, units.root, os.path.join(home, "run"), os.path.join(units.root, "ioctl"),
                         os.path.join(units.root, "ioctl", "_default")):
                os.chmod(path, 0o777)
        done = run_cli(units, "get", "TQ7-0001", user=user)
        check(done.returncode == 3, "get exits with 3 (%d: %s)" % (done.returncode, done.stderr.strip()))
        check("70-kelvara-tq7.rules" in done.stderr and "permission" in done.stderr.lower(),
              "the message names the permission and the udev rule: %r" % done.stderr.strip())
        check(units.reports("TQ7-0001") == [], "nothing reached the unit")
    finally:
        units.stop()


def rule_matches(line, sys_root, device):
    """Whether a udev rule line of == keys matches a device of the mocked tree: SUBSYSTEM on the
    device itself, all ATTRS{...} on one device from it up to the root, as udev matches them."""
    keys = re.findall(r'(\w+)(?:\{(\w+)\})?=="([^"]*)"', line)
    if not keys or any(key not in ("SUBSYSTEM", "ATTRS") for key, _, _ in keys):
        raise Failed("the rule has keys this check does not know: " + line)

    def attribute(path, name):
        try:
            return open(os.path.join(path, name)).read().strip()
        except OSError:
            return None

    path = os.path.realpath(os.path.join(sys_root, device.lstrip("/")))
    subsystem = os.path.basename(os.path.realpath(os.path.join(path, "subsystem")))
    if any(key == "SUBSYSTEM" and value != subsystem for key, _, value in keys):
        return False
    wanted = [(name, value) for key, name, value in keys if key == "ATTRS"]
    while path.startswith(os.path.join(sys_root, "sys", "devices")):
        if all(attribute(path, name) == value for name, value in wanted):
            return True
        path = os.path.dirname(path)
    return False


def udev_rule(paths, home):
    """The installed rule lets the user open the mocked unit's node and USB device, and nothing of
    the other product of the vendor."""
    units = Units(paths, home, "TQ7-0001:0.4.6")
    try:
        lines = [line for line in open(paths.rule) if line.startswith("SUBSYSTEM")]
        check(all('TAG+="uaccess"' in line for line in lines) and len(lines) == 2,
              "the rule has two lines, each granting uaccess")
        devices = {}
        for name in os.listdir(os.path.join(units.root, "sys", "class", "hidraw")):
            raw = os.path.realpath(os.path.join(units.root, "sys", "class", "hidraw", name))
            uevent = open(os.path.join(raw, "device", "uevent")).read()
            serial = re.search(r"HID_UNIQ=(\S+)", uevent).group(1)
            usb = os.path.dirname(os.path.dirname(os.path.dirname(raw)))
            devices[serial] = [raw[len(units.root):], usb[len(units.root):]]
        for serial, wanted in (("TQ7-0001", True), (FOREIGN, False)):
            for device in devices[serial]:
                matched = any(rule_matches(line, units.root, device) for line in lines)
                check(matched == wanted, "%s: %s %s" % (serial, device, "matched" if wanted else "not matched"))
    finally:
        units.stop()


CASES = {"command_line": command_line, "failing_node": failing_node, "permissions": permissions,
         "udev_rule": udev_rule}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", required=True, help="kelvara-tq7")
    parser.add_argument("--units", required=True, help="tq7-kernel-units")
    parser.add_argument("--ioctls", required=True, help="libtq7-hidraw-ioctls.so")
    parser.add_argument("--control", required=True, help="tq7-virtual")
    parser.add_argument("--rule", required=True, help="the generated 70-kelvara-tq7.rules")
    parser.add_argument("cases", nargs="+", choices=sorted(CASES))
    arguments = parser.parse_args()

    if subprocess.run(["sh", "-c", "ldconfig -p | grep -q " + UMOCKDEV_PRELOAD]).returncode != 0:
        print("kernel: umockdev is not installed (tools/install-deps.sh installs it)")
        return 1 if os.environ.get("CI") else 77

    failed = 0
    for name in arguments.cases:
        print(name, flush=True)
        home = tempfile.mkdtemp(prefix="tq7-kernel-")
        try:
            CASES[name](arguments, home)
            print("PASSED " + name, flush=True)
        except (Failed, subprocess.TimeoutExpired, OSError) as problem:
            print("  FAILED %s: %s" % (name, problem), flush=True)
            failed += 1
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
