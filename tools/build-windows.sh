#!/usr/bin/env bash
# The Windows build, cross-compiled here with MinGW-w64: the standalone program
# ("Kelvara TQ7 Control.exe"), the VST3 bundle, the unit tests and the program's virtual-unit
# flavour, in build/windows; then, unless --no-tests, the unit tests and the user journeys under
# Wine on a virtual display.
#   tools/build-windows.sh              build and test
#   tools/build-windows.sh --no-tests   build only
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
run_tests=1
[ "${1:-}" = "--no-tests" ] && run_tests=0
jobs="${TQ7_JOBS:-$(nproc)}"
build="$root/build/windows"
deps="$root/build/windows-deps"

step() { printf '\n==== %s\n' "$*"; }

"$root/tools/install-windows-deps.sh"

step "Windows libraries (cached in build/windows-deps)"
TQ7_JOBS="$jobs" "$root/tools/build-windows-deps.sh" "$deps"

export CCACHE_BASEDIR="$root"

step "Windows build"
cmake -S "$root" --preset windows
cmake --build "$build" -j "$jobs"

if [ "$run_tests" -eq 0 ]; then
    exit 0
fi

step "Windows tests under Wine"
"$root/tools/wine-test.sh" "$build"
