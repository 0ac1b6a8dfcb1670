#!/usr/bin/env python3
"""The Windows installer under Wine, as a user meets it: a silent install (/S) puts the program in
Program Files, the VST3 bundle in Common Files\\VST3, a Start-menu entry and an entry in the
system's list of programs; the installed program starts and closes; the silent uninstall the
system's list names removes all of it. Then an upgrade: an older version installed in a folder of
the user's choice, this version over it, one copy left, in that folder; uninstalled, nothing left.

    windows_installer.py --installer SETUP.exe --old-installer OLD.exe --version 0.4.6 --prefix WINEPREFIX

The Wine prefix must exist (tools/wine-test.sh makes one). Exit status 0 when every check passed,
1 otherwise, 77 when wine, Xvfb or xdotool are missing."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True     # nothing is left in the source folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Journeys"))

from session import WINDOW_TITLE, VirtualDisplay, check, wait_until  # noqa: E402

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KelvaraTQ7Control"
PROGRAM_FILE = "Kelvara TQ7 Control.exe"
PROGRAM_FOLDER = r"C:\Program Files\Kelvara TQ7 Control"
VST3_BUNDLE = r"C:\Program Files\Common Files\VST3\Kelvara TQ7 Control.vst3"
VST3_BINARY = VST3_BUNDLE + r"\Contents\x86_64-win\Kelvara TQ7 Control.vst3"
START_MENU_ENTRY = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Kelvara TQ7 Control.lnk"
# Chosen by the user for the older version: no blank, since Wine quotes an argument with one and
# the installer takes /D= only unquoted.
CHOSEN_FOLDER = r"C:\KelvaraTQ7"
# What the program itself writes for its user stays when it is uninstalled, as the user's own.
# The user's own data (settings, presets) and the temporary folder, which the program's tests in the
# same prefix use: an uninstall leaves them, so they are not counted as files of the install.
USER_DATA = (r"AppData\Roaming\Kelvara TQ7 Control", r"AppData\Local\Kelvara TQ7 Control",
             r"Documents\Brisquel_Audio", r"\tmp")
TIMEOUT = 300   # seconds, for one installer run; generous on a loaded machine


class Wine:
    def __init__(self, prefix, home, display):
        self.prefix = prefix
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,                      # Wine writes menus and links for the user there
            "DISPLAY": display,
            "WINEPREFIX": prefix,
            "WINEDEBUG": "-all",
            # No .NET or web engine offers, and no desktop entries for the Start-menu entries.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        }
        for key in ("LANG", "LC_ALL", "USER"):
            if key in os.environ:
                self.env[key] = os.environ[key]

    def run(self, *words, timeout=TIMEOUT):
        return subprocess.run(["wine"] + list(words), env=self.env, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def unix(self, windows_path):
        """The path inside the prefix (drive C only)."""
        drive, rest = windows_path.split(":", 1)
        if drive.upper() != "C":
            raise ValueError("not on drive C: " + windows_path)
        return os.path.join(self.prefix, "drive_c", *[part for part in rest.split("\\") if part])

    def registry(self):
        """The installer's entry in the system's list of programs: {name: value}, or None."""
        result = self.run("reg", "query", UNINSTALL_KEY)
        if result.returncode != 0:
            return None
        found = {}
        for line in result.stdout.splitlines():
            fields = re.match(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
            if fields:
                found[fields.group(1)] = fields.group(3).strip()
        return found

    def ours(self):
        """Every file and folder on drive C whose name is ours, but the user's own data."""
        found = []
        for folder, folders, files in os.walk(os.path.join(self.prefix, "drive_c")):
            for name in folders + files:
                path = os.path.join(folder, name)
                if "kelvara" in name.lower() and not any(os.sep + part.replace("\\", os.sep).strip(os.sep) + os.sep
                                                         in path + os.sep for part in USER_DATA):
                    found.append(os.path.relpath(path, self.prefix))
        return sorted(found)


def install(wine, installer, *arguments):
    result = wine.run(installer, "/S", *arguments)
    check(result.returncode == 0, "%s ends with success (%d)"
          % (" ".join([os.path.basename(installer), "/S"] + list(arguments)), result.returncode))


def check_installed(wine, version, folder):
    entry = wine.registry()
    check(entry is not None, "the system's list of programs has an entry for it")
    check(entry.get("DisplayName") == "Kelvara TQ7 Control" and entry.get("DisplayVersion") == version,
          'the entry names "Kelvara TQ7 Control" %s (%s %s)' % (version, entry.get("DisplayName"), entry.get("DisplayVersion")))
    check(entry.get("InstallLocation") == folder, "the program is in %s (%s)" % (folder, entry.get("InstallLocation")))
    quiet = '"%s\\Uninstall.exe" /S' % folder
    check(entry.get("QuietUninstallString") == quiet, "the entry's silent uninstall is %s (%s)"
          % (quiet, entry.get("QuietUninstallString")))
    for path in (folder + "\\" + PROGRAM_FILE, folder + "\\Uninstall.exe", VST3_BINARY, START_MENU_ENTRY):
        check(os.path.isfile(wine.unix(path)), "%s is there" % path)
    programs = [path for path in wine.ours() if path.endswith(os.sep + PROGRAM_FILE)]
    check(len(programs) == 1, "one copy of the program on drive C (%s)" % ", ".join(programs))


def start_installed(wine, folder):
    """The installed program starts, opens its window and closes with exit status 0."""
    program = wine.unix(folder + "\\" + PROGRAM_FILE)
    process = subprocess.Popen(["wine", program], env=wine.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    xdotool_env = {"DISPLAY": wine.env["DISPLAY"], "PATH": wine.env["PATH"]}

    def xdotool(*words):
        return subprocess.run(["xdotool"] + list(words), env=xdotool_env, capture_output=True, text=True,
                              timeout=30).stdout

    def geometry(window):
        values = dict(re.findall(r"(\w+)=(\d+)", xdotool("getwindowgeometry", "--shell", window)))
        return tuple(int(values.get(key, 0)) for key in ("X", "Y", "WIDTH", "HEIGHT"))

    def window():
        for found in xdotool("search", "--name", "^%s$" % WINDOW_TITLE).split():
            if geometry(found)[2] >= 1110 and geometry(found)[3] >= 660:
                return found
        return None
    try:
        shown = wait_until(lambda: process.poll() is None and window(), 60, 0.25)
        check(bool(shown), "the installed program opens its window (exit status %s)" % process.poll())
        # The close button at the right end of the framework's title bar, as a user closes it;
        # once more if the first click came before the window took input.
        x, y, width, _ = geometry(shown)
        ended = None
        for _ in range(3):
            xdotool("mousemove", str(x + width - 17), str(y + 13), "click", "1")
            ended = wait_until(lambda: process.poll() is not None, 20, 0.25)
            if ended:
                break
        check(ended and process.returncode == 0, "its close button ends it (exit status %s)" % process.poll())
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def uninstall(wine, folder):
    """The silent uninstall the system's list names, as Windows runs it. The uninstaller goes on in
    a copy of itself in the temporary folder; the entry goes last, so its going marks the end."""
    entry = wine.registry()
    command = entry["QuietUninstallString"]
    program = re.match(r'^"([^"]+)"', command).group(1)
    result = wine.run(wine.unix(program), "/S")
    check(result.returncode == 0, "the uninstaller (%s) ends with success" % command)
    gone = wait_until(lambda: wine.registry() is None, TIMEOUT, 0.5)
    check(gone, "the entry leaves the system's list of programs")
    left = wine.ours()
    check(not left, "nothing of it is left on drive C (%s)" % (", ".join(left) or "nothing"))
    check(not os.path.exists(wine.unix(folder)), "%s is gone" % folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--installer", required=True, help="this build's installer")
    parser.add_argument("--old-installer", required=True, help="the same made as an older version")
    parser.add_argument("--version", required=True, help="this build's version")
    parser.add_argument("--prefix", required=True, help="the Wine prefix")
    arguments = parser.parse_args()

    missing = [tool for tool in ("wine", "Xvfb", "xdotool") if shutil.which(tool) is None]
    if missing:
        print("Windows installer: skipped, missing " + ", ".join(missing))
        return 77
    for path in (arguments.installer, arguments.old_installer, arguments.prefix):
        if not os.path.exists(path):
            print("Windows installer: %s does not exist" % path)
            return 1

    started = time.monotonic()
    home = tempfile.mkdtemp(prefix="tq7-installer-")
    try:
        with VirtualDisplay() as display:
            wine = Wine(os.path.abspath(arguments.prefix), home, display.name)
            check(wine.registry() is None and not wine.ours(), "the Wine prefix holds no install of ours to start with")

            print("silent install", flush=True)
            install(wine, arguments.installer)
            check_installed(wine, arguments.version, PROGRAM_FOLDER)
            print("the installed program", flush=True)
            start_installed(wine, PROGRAM_FOLDER)
            print("silent uninstall", flush=True)
            uninstall(wine, PROGRAM_FOLDER)

            print("upgrade over an older version", flush=True)
            install(wine, arguments.old_installer, "/D=" + CHOSEN_FOLDER)
            old = wine.registry() or {}
            check(old.get("DisplayVersion") not in (None, arguments.version),
                  "the older version is installed (%s)" % old.get("DisplayVersion"))
            install(wine, arguments.installer)
            check_installed(wine, arguments.version, CHOSEN_FOLDER)
            uninstall(wine, CHOSEN_FOLDER)
    except AssertionError as failure:
        print("  FAILED: %s" % failure, flush=True)
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("  passed in %.1f s" % (time.monotonic() - started), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
