#!/usr/bin/env python3
"""The Debian package as a user meets it, on this machine: lintian's verdict, dpkg -i, the
installed program started with a virtual unit, the installed kelvara-tq7 against a virtual unit,
Ardour's VST3 scanner and lilv finding the installed bundles, dpkg --purge, and nothing left.
Needs root (dpkg); it installs and removes the package system-wide.

    debian_package.py --deb PACKAGE.deb --source REPOSITORY --preload libtq7-virtual-hid.so --cli tq7-virtual

Exit status 0 when every check passed, 1 otherwise."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True     # nothing is left in the source folder
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "Journeys"))
sys.path.insert(0, os.path.join(here, "..", "Daw"))

import journeys  # noqa: E402
from session import JourneyFailed, Journey, check  # noqa: E402

PACKAGE = "kelvara-tq7-control"
VST3_BUNDLE = "/usr/lib/vst3/Kelvara TQ7 Control.vst3"
LV2_BUNDLE = "/usr/lib/lv2/Kelvara TQ7 Control.lv2"
LAUNCHER = "/usr/bin/kelvara-tq7-control"
COMMAND_LINE = "/usr/bin/kelvara-tq7"
DESKTOP_ENTRY = "/usr/share/applications/kelvara-tq7-control.desktop"
# What the package must hold, whatever else `cmake --install` adds.
EXPECTED = [
    "/usr/bin/Kelvara TQ7 Control", LAUNCHER, COMMAND_LINE,
    VST3_BUNDLE + "/Contents/x86_64-linux/Kelvara TQ7 Control.so",
    LV2_BUNDLE + "/manifest.ttl",
    "/usr/lib/udev/rules.d/70-kelvara-tq7.rules",
    DESKTOP_ENTRY, "/usr/share/icons/hicolor/scalable/apps/kelvara-tq7-control.svg",
    "/usr/share/man/man1/kelvara-tq7-control.1.gz",
    "/usr/share/doc/kelvara-tq7-control/copyright", "/usr/share/doc/kelvara-tq7-control/changelog.gz",
]
# Present in the package when the source has them.
OPTIONAL = {
    "packaging/linux/kelvara-tq7.1": "/usr/share/man/man1/kelvara-tq7.1.gz",
    "packaging/linux/kelvara-tq7.bash-completion": "/usr/share/bash-completion/completions/kelvara-tq7",
}
TIMEOUT = 300   # seconds, for one tool; generous on a loaded machine


def run(*command, env=None, timeout=TIMEOUT):
    return subprocess.run(list(command), capture_output=True, text=True, env=env, timeout=timeout)


def step(text):
    print("  " + text, flush=True)


def project_version(source):
    with open(os.path.join(source, "CMakeLists.txt")) as cmake:
        found = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", cmake.read())
    if not found:
        raise JourneyFailed("no project(... VERSION ...) in CMakeLists.txt")
    return found.group(1)


def installed():
    result = run("dpkg-query", "-W", "-f=${Status}", PACKAGE)
    return result.returncode == 0 and "installed" in result.stdout.split()


def check_package_file(deb, source):
    fields = {name: run("dpkg-deb", "-f", deb, name).stdout.strip() for name in ("Package", "Version", "Depends")}
    version = project_version(source)
    check(fields["Package"] == PACKAGE and fields["Version"] == version,
          "the package is %s %s, the version of CMakeLists.txt's project() (%s %s)"
          % (PACKAGE, version, fields["Package"], fields["Version"]))
    depends = [item.split()[0] for item in fields["Depends"].split(", ")]
    check({"libc6", "libstdc++6", "libhidapi-hidraw0", "libx11-6"} <= set(depends),
          "its dependencies come from the binaries, with the X11 libraries opened at run time (%s)" % fields["Depends"])

    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    contents = {re.sub(r" -> .*$", "", line.split(" ./", 1)[1]).rstrip("/") for line in listing if " ./" in line}
    contents = {"/" + path for path in contents if path}
    expected = EXPECTED + [path for relative, path in OPTIONAL.items() if os.path.exists(os.path.join(source, relative))]
    missing = [path for path in expected if path not in contents]
    check(not missing, "it holds the programs, the plug-in bundles, the udev rule, the desktop entry and icon, the "
          "documents%s (missing: %s)" % (" and the command line's manual page and completion"
                                        if len(expected) > len(EXPECTED) else "", ", ".join(missing) or "none"))
    outside = sorted(path for path in contents if path != "/usr" and not path.startswith("/usr/"))
    check(not outside, "everything is below /usr (elsewhere: %s)" % (", ".join(outside) or "nothing"))
    owners = {line.split()[1] for line in listing}
    check(owners == {"root/root"}, "every file belongs to root (%s)" % ", ".join(sorted(owners)))


def check_lintian(deb):
    result = run("lintian", "--allow-root", "--display-level", ">=pedantic", "--show-overrides", deb)
    print("\n".join("    " + line for line in result.stdout.splitlines()))
    check(result.returncode == 0, "lintian runs (exit status %d: %s)" % (result.returncode, result.stderr.strip()))
    # Overridden tags show as "O:"; an error or warning is one the package neither fixes nor explains.
    unexplained = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    check(not unexplained, "lintian reports no error or warning that the package does not override with a reason (%s)"
          % ("; ".join(unexplained) or "nothing"))


def check_installed_files(source):
    listed = [line for line in run("dpkg", "-L", PACKAGE).stdout.splitlines() if line.strip()]
    for path in (LAUNCHER, COMMAND_LINE):
        check(os.access(path, os.X_OK), "%s is installed and can be run" % path)
    with open(DESKTOP_ENTRY) as entry:
        text = entry.read()
    exec_line = re.search(r"^Exec=(.*)$", text, re.M)
    check(exec_line is not None and exec_line.group(1).split()[0].strip('"') == LAUNCHER,
          "the desktop entry starts %s (%s)" % (LAUNCHER, exec_line and exec_line.group(1)))
    return listed


def check_program(arguments):
    """The installed launcher on a virtual display, a virtual unit loaded into it, connects."""
    paths = argparse.Namespace(app=LAUNCHER, preload=arguments.preload, cli=arguments.cli)
    with Journey(paths, "installed-program", None) as journey:
        program = journey.start()
        journeys.connect(program)
        program.stop()


def check_command_line(arguments):
    """The installed kelvara-tq7 against a virtual unit that keeps its state between commands."""
    with tempfile.TemporaryDirectory(prefix="tq7-package-cli-") as folder:
        units, runtime = os.path.join(folder, "units"), os.path.join(folder, "run")
        os.makedirs(units)
        os.makedirs(runtime, mode=0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "XDG_RUNTIME_DIR": runtime,
               "XDG_CONFIG_HOME": os.path.join(folder, ".config"), "XDG_DOCUMENTS_DIR": os.path.join(folder, "Documents"),
               "LD_PRELOAD": arguments.preload, "TQ7_VIRTUAL_UNITS": "TQ7-0001", "TQ7_VIRTUAL_STATE_DIR": units,
               "TQ7_VIRTUAL_REAL": "off", "TQ7_VIRTUAL_QUIET": "1",
               "TQ7_VIRTUAL_CONTROL": os.path.join(folder, "control.sock")}
        listed = run(COMMAND_LINE, "list", env=env)
        check(listed.returncode == 0 and re.search(r"^TQ7-0001\s+0\.4\.6\s+yes\s+no$", listed.stdout, re.M),
              "kelvara-tq7 list shows the virtual unit (%r %r)" % (listed.stdout, listed.stderr))
        changed = run(COMMAND_LINE, "set", "TQ7-0001", "gain_lo_left=-3", "mid_left=3000", env=env)
        check(changed.returncode == 0, "kelvara-tq7 set changes the unit (%r %r)" % (changed.stdout, changed.stderr))
        got = run(COMMAND_LINE, "get", "TQ7-0001", "gain_lo_left", "mid_left", env=env)
        check(got.returncode == 0 and got.stdout.splitlines() == ["gain_lo_left -3.0 dB", "mid_left 3063 Hz"],
              "kelvara-tq7 get reads the values back from the unit (%r %r)" % (got.stdout, got.stderr))


def check_ardour():
    """Ardour, with a HOME of its own, finds the installed bundles in the system's plug-in folders:
    its VST3 scanner reads the bundle in /usr/lib/vst3 as Ardour does once after an install, and
    lilv finds the LV2 bundle in /usr/lib/lv2."""
    from host import ARDOUR_LIBRARIES, LUA_HOST, VST3_SCANNER  # noqa: E402
    if not (os.path.exists(LUA_HOST) and os.path.exists(VST3_SCANNER)):
        raise JourneyFailed("Ardour 7 (%s, %s) is not installed" % (LUA_HOST, VST3_SCANNER))
    home = tempfile.mkdtemp(prefix="tq7-package-ardour-")
    try:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
               "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
               "LD_LIBRARY_PATH": ARDOUR_LIBRARIES, "ARDOUR_DATA_PATH": "/usr/share/ardour7",
               "ARDOUR_CONFIG_PATH": "/etc/ardour7", "ARDOUR_DLL_PATH": ARDOUR_LIBRARIES,
               "TQ7_VIRTUAL_REAL": "off"}
        scanned = subprocess.run([VST3_SCANNER, VST3_BUNDLE], env=env, cwd=home, capture_output=True, text=True,
                                 timeout=TIMEOUT)
        check(scanned.returncode == 0, "Ardour's VST3 scanner reads the installed bundle (%d: %s)"
              % (scanned.returncode, (scanned.stdout + scanned.stderr)[-500:]))
        # LV2 hosts, Ardour among them, find bundles through lilv's default path (~/.lv2, then
        # /usr/local/lib/lv2 and /usr/lib/lv2).
        listed = subprocess.run(["lv2ls", "-n"], env=env, cwd=home, capture_output=True, text=True, timeout=TIMEOUT)
        check("Kelvara TQ7 Control" in listed.stdout.splitlines(),
              "lilv, the LV2 library Ardour uses, finds the installed LV2 plug-in in /usr/lib/lv2")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def purge():
    result = run("dpkg", "--purge", PACKAGE)
    check(result.returncode == 0, "dpkg --purge removes the package (%s)" % (result.stdout + result.stderr).strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--deb", required=True)
    parser.add_argument("--source", required=True, help="the repository (for the version and optional files)")
    parser.add_argument("--preload", required=True, help="libtq7-virtual-hid.so")
    parser.add_argument("--cli", required=True, help="tq7-virtual")
    arguments = parser.parse_args()
    for name in ("deb", "source", "preload", "cli"):
        setattr(arguments, name, os.path.abspath(getattr(arguments, name)))
    if os.geteuid() != 0:
        print("Debian package: needs root, for dpkg -i and dpkg --purge")
        return 1

    started = time.monotonic()
    try:
        step("the package file")
        check_package_file(arguments.deb, arguments.source)
        step("lintian")
        check_lintian(arguments.deb)

        if installed():
            step("removing the package installed before this test")
            purge()
        step("dpkg -i")
        result = run("dpkg", "-i", arguments.deb)
        check(result.returncode == 0 and installed(), "dpkg -i installs it, its scripts included (%s)"
              % (result.stdout + result.stderr).strip())
        listed = check_installed_files(arguments.source)

        step("the installed program with a virtual unit")
        check_program(arguments)
        step("the installed kelvara-tq7 with a virtual unit")
        check_command_line(arguments)
        step("Ardour finds the installed plug-ins")
        check_ardour()

        step("dpkg --purge")
        purge()
        check(not installed(), "the package is gone from dpkg's list")
        ours = [path for path in listed if not os.path.isdir(path) or "Kelvara TQ7 Control" in path
                or path.endswith("/" + PACKAGE)]
        left = [path for path in ours if os.path.lexists(path)]
        left += [path for path in os.listdir("/var/lib/dpkg/info") if path.startswith(PACKAGE + ".")]
        check(not left, "nothing of it is left (%s)" % (", ".join(left) or "nothing"))
    except AssertionError as failure:
        print("  FAILED: %s" % failure, flush=True)
        if installed():
            run("dpkg", "--purge", PACKAGE)
        return 1
    print("  passed in %.1f s" % (time.monotonic() - started), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
