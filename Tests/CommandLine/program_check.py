#!/usr/bin/env python3
"""The built kelvara-tq7 program against virtual units loaded with the preload library, as the
README shows it: units keep their state between commands, watch follows a knob turned from
outside, ends with success on Ctrl-C and with an error when the unit is unplugged.

    program_check.py --program kelvara-tq7 --preload libtq7-virtual-hid.so --control tq7-virtual
"""

import argparse
import json
import os
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60  # seconds; generous for a loaded two-core machine


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--preload", required=True)
    parser.add_argument("--control", required=True)
    args = parser.parse_args()
    # The program runs in a folder of its own, so that "save -" can be seen to make no file there.
    args.program, args.preload, args.control = (os.path.abspath(p) for p in (args.program, args.preload, args.control))

    with tempfile.TemporaryDirectory(prefix="tq7-cli-") as folder:
        run_dir = os.path.join(folder, "run")
        state_dir = os.path.join(folder, "units")
        os.makedirs(run_dir)
        os.makedirs(state_dir)
        socket = os.path.join(folder, "control.sock")
        env = dict(os.environ,
                   HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, ".config"),
                   XDG_DOCUMENTS_DIR=os.path.join(folder, "Documents"), XDG_RUNTIME_DIR=run_dir,
                   TQ7_LOCK_SCOPE=run_dir,
                   LD_PRELOAD=args.preload, TQ7_VIRTUAL_UNITS="TQ7-0001,OLD:0.5.0",
                   TQ7_VIRTUAL_STATE_DIR=state_dir, TQ7_VIRTUAL_REAL="off", TQ7_VIRTUAL_QUIET="1",
                   TQ7_VIRTUAL_CONTROL=socket)
        control_env = {k: v for k, v in env.items() if k != "LD_PRELOAD"}

        def tq7(*arguments, input=None):
            return subprocess.run([args.program, *arguments], env=env, capture_output=True, text=True, timeout=TIMEOUT,
                                  input=input, cwd=folder)

        def control(*arguments):
            return subprocess.run([args.control, *arguments], env=control_env, capture_output=True, text=True,
                                  timeout=TIMEOUT).stdout

        failures = []

        def check(condition, what, result=None):
            if not condition:
                detail = "" if result is None else f"\n  exit {result.returncode}\n  out: {result.stdout!r}\n  err: {result.stderr!r}"
                failures.append(what + detail)

        listed = tq7("list", "--json")
        check(listed.returncode == 0 and listed.stderr == "", "list --json runs quietly", listed)
        try:
            units = {u["serial"]: u for u in json.loads(listed.stdout)["units"]}
            check(units["TQ7-0001"]["compatible"] is True and units["OLD"]["firmware"] == "0.5.0",
                  "list --json names firmware and compatibility", listed)
        except (ValueError, KeyError) as error:
            check(False, f"list --json is one JSON document ({error})", listed)

        changed = tq7("set", "TQ7-0001", "mid_left=3000", "gain_lo_left=-3", "mode=stereo")
        check(changed.returncode == 0, "set succeeds", changed)
        got = tq7("get", "TQ7-0001", "mid_left", "gain_lo_left", "gain_lo_right", "mode")
        check(got.stdout.splitlines() == ["mid_left 3063 Hz", "gain_lo_left -3.0 dB", "gain_lo_right -3.0 dB", "mode Stereo"],
              "a later get reads what set sent", got)
        bad = tq7("brightness", "TQ7-0001", "150")
        check(bad.returncode == 2 and "1 to 100" in bad.stderr, "brightness outside 1..100", bad)

        # What get prints goes back into set, through standard input; a preset goes to standard output.
        words = tq7("get", "TQ7-0001", "--assignments")
        check(words.returncode == 0 and "mode=stereo" in words.stdout.split(), "get --assignments", words)
        again = tq7("set", "TQ7-0001", "-", input=words.stdout)
        check(again.returncode == 0, "set - takes what get --assignments printed", again)
        saved = tq7("save", "TQ7-0001", "--channel", "1", "-")
        check(saved.returncode == 0 and saved.stdout.startswith("<?xml"), "save - writes the preset to standard output", saved)
        check(not os.path.exists(os.path.join(folder, "-")), "save - makes no file called -")
        version = tq7("--version")
        check(version.returncode == 0 and version.stdout.startswith("kelvara-tq7 "), "--version", version)

        # Bash completion offers commands, serial numbers from list and control names from controls.
        completion = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "linux",
                                  "kelvara-tq7.bash-completion")

        def complete(*words):
            script = (f"source {shlex.quote(completion)}; COMP_WORDS=({' '.join(shlex.quote(w) for w in words)}); "
                      f"COMP_CWORD={len(words) - 1}; _kelvara_tq7; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
            return subprocess.run(["bash", "-c", script], env=env, capture_output=True, text=True,
                                  timeout=TIMEOUT).stdout.split()

        offered = complete(args.program, "")
        check("controls" in offered and "watch" in offered, f"completion offers the commands ({offered})")
        offered = complete(args.program, "get", "TQ7")
        check(offered == ["TQ7-0001"], f"completion offers the serial numbers ({offered})")
        offered = complete(args.program, "set", "TQ7-0001", "gain_lo_l")
        check(offered == ["gain_lo_left="], f"completion offers the control names ({offered})")


        def start_watch():
            return subprocess.Popen([args.program, "watch", "TQ7-0001"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)

        def read_line(process):
            """One line of the process's output, or "" when none comes in time: a silent watch must
            fail this check, not hang it."""
            ready, _, _ = select.select([process.stdout], [], [], TIMEOUT)
            return process.stdout.readline() if ready else ""

        def wait_until_open():
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline:
                for line in control("list").splitlines():
                    fields = line.split()
                    if fields[:1] == ["TQ7-0001"] and len(fields) > 3 and fields[3] == "1":
                        return True
                time.sleep(0.05)
            return False

        # Ctrl-C ends watch with success, after the knob turned meanwhile was printed.
        watch = start_watch()
        check(wait_until_open(), "watch opens the unit")
        control("turn", "TQ7-0001", "7", "26")
        line = read_line(watch)
        watch.send_signal(signal.SIGINT)
        out, err = watch.communicate(timeout=TIMEOUT)
        check(line.strip() == "gain_output_left 6 dB" and watch.returncode == 0,
              f"watch prints the turn and ends with 0 on Ctrl-C (line {line!r}, exit {watch.returncode}, err {err!r})")

        # Unplugged while watched: exit 1 with a message.
        watch = start_watch()
        check(wait_until_open(), "watch opens the unit again")
        control("unplug", "TQ7-0001")
        out, err = watch.communicate(timeout=TIMEOUT)
        check(watch.returncode == 1 and "TQ7-0001 went away" in err,
              f"watch ends with 1 when the unit goes away (exit {watch.returncode}, err {err!r})")

        for failure in failures:
            print("FAILED:", failure)

        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
