#!/usr/bin/env python3
"""kelvara-tq7's Windows build under Wine, linked with virtual units (each process has its own,
driven through a control port on 127.0.0.1; the unit's lock is the system's and meets them all):
Ctrl-C ends watch with success after printing the knob turned meanwhile; while a command holds a
unit another is refused and says what holds it; a command killed outright lets go of the lock, so
the next one drives the unit at once.

    windows_program_check.py --program "kelvara-tq7 (virtual units).exe" --prefix WINEPREFIX

Exit status 0 when every check passed, 1 otherwise, 77 when wine is missing."""

import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60  # seconds; generous for a loaded two-core machine under Wine
SERIAL = "TQ7-0001"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def control(port, *words):
    """One command to the virtual units of the process serving `port`; its answer, or None while
    the process is not listening yet."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
            connection.sendall((" ".join(words) + "\n").encode())
            answer = b""
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        return None
    text = answer.decode(errors="replace")
    return text[:-2] if text.endswith(".\n") else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()

    if shutil.which("wine") is None:
        print("wine is missing")
        return 77

    with tempfile.TemporaryDirectory(prefix="tq7-wine-cli-") as folder:
        base = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": folder,
            "WINEPREFIX": os.path.abspath(args.prefix),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "TQ7_VIRTUAL_UNITS": SERIAL,
            # This run's locks only: another run on the machine holds units of its own.
            "TQ7_LOCK_SCOPE": "wine-cli-%d" % os.getpid(),
        }
        failures = []

        def check(condition, what):
            if not condition:
                failures.append(what)
            return condition

        def start(*words):
            port = free_port()
            process = subprocess.Popen(["wine", os.path.abspath(args.program), *words],
                                       env=dict(base, TQ7_VIRTUAL_CONTROL=str(port)), cwd=folder,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True)
            return process, port

        def run(*words):
            return subprocess.run(["wine", os.path.abspath(args.program), *words], env=base, cwd=folder,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)

        def wait_until_open(port):
            """Until the unit inside the process serving `port` has a handle open."""
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline:
                for line in (control(port, "list") or "").splitlines():
                    fields = line.split()
                    if fields[:1] == [SERIAL] and len(fields) > 3 and fields[3] == "1":
                        return True
                time.sleep(0.1)
            return False

        def read_line(process):
            ready, _, _ = select.select([process.stdout], [], [], TIMEOUT)
            return process.stdout.readline() if ready else ""

        # Ctrl-C: watch prints the turn made meanwhile and ends with success.
        watch, port = start("watch", SERIAL)
        try:
            if check(wait_until_open(port), "watch opens the unit"):
                busy = run("set", SERIAL, "gain_lo_left=3")
                check(busy.returncode == 3 and "in use by another kelvara-tq7 command" in busy.stderr,
                      "a second command is refused while watch holds the unit, and says what holds it "
                      "(exit %d, err %r)" % (busy.returncode, busy.stderr))
                control(port, "turn", SERIAL, "7", "26")
                line = read_line(watch)
                watch.send_signal(signal.SIGINT)
                out, err = watch.communicate(timeout=TIMEOUT)
                check(line.strip() == "gain_output_left 6 dB" and watch.returncode == 0,
                      "watch prints the turn and ends with 0 on Ctrl-C (line %r, exit %s, err %r)"
                      % (line, watch.returncode, err))
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.communicate()

        # Killed outright while holding the unit: the system lets go of its lock.
        watch, port = start("watch", SERIAL)
        try:
            if check(wait_until_open(port), "watch opens the unit again"):
                watch.kill()
                watch.communicate(timeout=TIMEOUT)
                after = run("set", SERIAL, "gain_lo_left=3")
                check(after.returncode == 0,
                      "after watch was killed the next command drives the unit (exit %d, err %r)"
                      % (after.returncode, after.stderr))
        finally:
            if watch.poll() is None:
                watch.kill()
                watch.communicate()

        for failure in failures:
            print("FAILED:", failure)
        print("%d checks failed" % len(failures) if failures else "all checks passed")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
