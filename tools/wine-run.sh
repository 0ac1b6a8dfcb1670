#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: CTest's emulator for that build (the Windows
# tests run with `ctest` as the Linux ones do, each in a process of its own), and handy by hand:
#   tools/wine-run.sh build/windows/Tests/tq7_tests.exe --gtest_filter='Preset*'
# The Wine prefix is WINEPREFIX, by default build/windows/wine-prefix (tools/wine-test.sh makes
# it afresh), so nothing of the user's own Wine is touched. Needs a display (DISPLAY).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"   # no offer to install .NET or a web engine
export WINEARCH=win64

exec wine "$@"
