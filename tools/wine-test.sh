#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, on a virtual display, in a Wine prefix of their own
# (made afresh in the build folder, so nothing of the user's own Wine is touched):
# the unit tests (tq7_tests.exe, virtual units linked in), the connection on hidapi's Windows
# backend (tq7_system_hid_tests.exe), and the user journeys on the program's virtual-unit flavour.
#   tools/wine-test.sh [BUILD_FOLDER]      (default build/windows)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/windows}" && pwd)"

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no offer to install .NET or a web engine
export WINEARCH=win64

step() { printf '\n==== %s\n' "$*"; }

with_display() {
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
}

cleanup() { wineserver -k 2> /dev/null || true; }
trap cleanup EXIT

step "Wine prefix ($WINEPREFIX)"
rm -rf "$WINEPREFIX"
started=$SECONDS
wineboot --init > /dev/null 2>&1
wineserver -w
echo "made in $((SECONDS - started)) s"

step "Unit tests under Wine"
with_display wine "$build/Tests/tq7_tests.exe" --gtest_brief=1

step "Connection on hidapi's Windows backend under Wine"
with_display wine "$build/Tests/tq7_system_hid_tests.exe" --gtest_brief=1

step "User journeys on the Windows program under Wine"
python3 "$root/Tests/Journeys/windows.py" --app "$build/virtual/Kelvara TQ7 Control (virtual units).exe" \
    --prefix "$WINEPREFIX" --artefacts "$build/journeys"
