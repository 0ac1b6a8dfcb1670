#!/usr/bin/env python3
"""User journeys on the Windows program under Wine: the program's virtual-unit flavour (the
standalone program linked with virtual units in place of hidapi) on a display of its own, driven
with mouse and keys like the Linux journeys, its units through their control port.

    windows.py --app PROGRAM.exe --prefix WINEPREFIX [--artefacts DIR] [JOURNEY...]

The Wine prefix must exist (tools/wine-test.sh makes one); each journey starts with the program's
settings and preset folders in it removed. Exit status 0 when every journey passed, 1 otherwise,
77 when the tools they need (wine, Xvfb, xdotool, ImageMagick, tesseract) are missing."""

import argparse
import glob
import os
import shutil
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True     # nothing is left in the source folder
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import journeys  # noqa: E402
import session  # noqa: E402
from journeys import (RIGHT_OFFSET, check_connection_sequence, check_replaced_words, check_stored_settings,  # noqa: E402
                      click_until_sent, connect, drag_until_sent, requests_and_states)
from session import (run_each, SERIAL, SETTINGS_BUTTON, WIRE_INDEX, JourneyFailed, check,  # noqa: E402
                     wait_until)

APP_FOLDER = "Kelvara TQ7 Control"
SETTINGS_FILE = "Kelvara TQ7 Control.settings"


def windows_user_folder(prefix):
    """The Wine user's profile folder (drive_c/users/<name>), where its application data lives."""
    users = [path for path in glob.glob(os.path.join(prefix, "drive_c", "users", "*"))
             if os.path.basename(path) != "Public" and os.path.isdir(os.path.join(path, "AppData"))]
    if len(users) != 1:
        raise JourneyFailed("expected one user profile in the Wine prefix, found %s" % users)
    return users[0]


def settings_path(prefix):
    """The user's application-data folder, then the program's folder and file."""
    return os.path.join(windows_user_folder(prefix), "AppData", "Roaming", APP_FOLDER, SETTINGS_FILE)


def preset_folder(prefix):
    """The shared (all users') documents folder, then the maker's and the program's folders."""
    return os.path.join(prefix, "drive_c", "users", "Public", "Documents", "Brisquel_Audio", "Kelvara_TQ7_Control")


class PortUnit(session.Unit):
    """A virtual unit inside the Windows program, through its control port on 127.0.0.1."""

    def __init__(self, port, serial=SERIAL):
        super().__init__(None, None, serial)
        self.port = port

    def command(self, *words, connect_timeout=5000):
        line = " ".join(str(w) for w in words) + "\n"
        deadline = time.monotonic() + connect_timeout / 1000
        while True:
            try:
                connection = socket.create_connection(("127.0.0.1", self.port), timeout=30)
                break
            except OSError as error:
                if time.monotonic() >= deadline:
                    raise JourneyFailed("control port %d: %s" % (self.port, error))
                time.sleep(0.1)
        with connection:
            connection.sendall(line.encode())
            answer = b""
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        text = answer.decode(errors="replace")
        if not text.endswith(".\n"):
            raise JourneyFailed("control port %d: the answer to %r was cut off" % (self.port, line.strip()))
        text = text[:-2]
        if text.startswith("error: "):
            raise JourneyFailed("%s: %s" % (line.strip(), text.strip()))
        return text


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WineProgram(session.Program):
    """The Windows program under Wine; the rest (screen, mouse, keys) as on Linux."""

    def __init__(self, paths, display, home, units, artefacts, name):
        # Program.start runs paths.app without arguments: a small script starts it under Wine.
        launcher = os.path.join(home, "start-" + name)
        with open(launcher, "w") as script:
            script.write('#!/bin/sh\nexec wine "%s"\n' % os.path.abspath(paths.app))
        os.chmod(launcher, 0o755)
        super().__init__(argparse.Namespace(app=launcher, cli=None), display, home, units, artefacts, name)
        self.wine_prefix = paths.prefix
        self.port = free_port()
        self.unit = PortUnit(self.port)

    def environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": self.display,
            "WINEPREFIX": self.wine_prefix,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "TQ7_VIRTUAL_UNITS": self.units,
            "TQ7_VIRTUAL_CONTROL": str(self.port),
        }
        for key in ("LANG", "LC_ALL", "USER"):
            if key in os.environ:
                env[key] = os.environ[key]
        return env


class WineJourney(session.Journey):
    def __enter__(self):
        super().__enter__()
        # Each journey is a first start: no settings, no presets.
        shutil.rmtree(os.path.dirname(settings_path(self.paths.prefix)), ignore_errors=True)
        shutil.rmtree(preset_folder(self.paths.prefix), ignore_errors=True)
        return self

    def start(self, units=SERIAL + ":0.4.6"):
        program = WineProgram(self.paths, self.display.name, self.home, units, self.artefacts,
                              "program-%d" % (len(self.programs) + 1))
        self.programs.append(program)
        return program.start()


# ---------------------------------------------------------------------------------------------
def restart(journey):
    """Closing the window writes the settings file in the user's application-data folder; the
    program started again opens the unit by itself with the stored values, where it was."""
    program = journey.start()
    connect(program)
    drag_until_sent(program, "gain_lo", 40)
    state = click_until_sent(program, "ins_button", 17 + WIRE_INDEX["ins_button"], 40, RIGHT_OFFSET)

    # Settings menu: "About ...", then "Auto Connect".
    program.click_control(SETTINGS_BUTTON)
    time.sleep(0.5)
    program.keys("Down", "Down", "Return")
    time.sleep(0.5)

    x, y, _, _ = program.geometry(program.window)
    program.click(*program.close_button())
    check(program.wait_for_exit(20) == 0, "the close button ends the program (exit status 0)")

    path = settings_path(journey.paths.prefix)
    check_stored_settings(path, path[len(journey.paths.prefix) + 1:], state)

    again = journey.start()
    unit = again.unit
    check(wait_until(lambda: unit.full_states(), 15), "started again, the program opens the same unit by itself")
    check_connection_sequence(requests_and_states(unit), state, "the start")
    check(again.geometry(again.window)[:2] == (x, y), "the window opens where it was (%d, %d)" % (x, y))
    # The unit inside the restarted program starts from its own defaults, so the program's values
    # replaced some of its controls, and the status line says so.
    check(wait_until(lambda: again.info_state(again.screenshot()) == "replaced", 5),
          "the status line says connected, with the long notice of replaced controls, in the status grey")
    check_replaced_words(again, 2)
    again.save(again.last_shot, "restarted")


def capture_front_panel(arguments, path):
    """The window with the unit connected, as a picture (docs/screenshots/windows-front-panel.png)."""
    with WineJourney(arguments, "front-panel", None) as journey:
        program = journey.start()
        connect(program)
        x, y, width, height = program.geometry(program.window)
        shot = program.screenshot()
        header = b"P6\n%d %d\n255\n" % (shot.width, shot.height)
        subprocess.run(["convert", "ppm:-", "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage", path],
                       input=header + shot.pixels, timeout=30, check=True)
        print("front panel: " + path)


JOURNEYS = {
    "first_start": journeys.first_start,
    "knob_and_unit": journeys.knob_and_unit,
    "restart": restart,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True, help="the program's virtual-unit flavour (.exe)")
    parser.add_argument("--prefix", required=True, help="the Wine prefix to run it in")
    parser.add_argument("--artefacts", help="folder for the journeys' screenshots")
    parser.add_argument("--front-panel", metavar="PNG", help="only take a picture of the window with the unit connected")
    parser.add_argument("journeys", nargs="*", metavar="JOURNEY", help="one of: " + ", ".join(JOURNEYS))
    arguments = parser.parse_args()
    unknown = [name for name in arguments.journeys if name not in JOURNEYS]
    if unknown:
        parser.error("unknown journey %s (there are: %s)" % (", ".join(unknown), ", ".join(JOURNEYS)))

    missing = [tool for tool in ("wine", "Xvfb", "xdotool", "import", "convert", "tesseract") if shutil.which(tool) is None]
    if missing:
        print("Windows journeys: skipped, missing " + ", ".join(missing))
        return 77
    for path in (arguments.app, arguments.prefix):
        if not os.path.exists(path):
            print("Windows journeys: %s does not exist" % path)
            return 1
    arguments.prefix = os.path.abspath(arguments.prefix)

    if arguments.front_panel:
        capture_front_panel(arguments, os.path.abspath(arguments.front_panel))
        return 0

    return run_each(arguments.journeys or list(JOURNEYS), JOURNEYS,
                            lambda name: WineJourney(arguments, name, arguments.artefacts), "Windows journey")


if __name__ == "__main__":
    sys.exit(main())
