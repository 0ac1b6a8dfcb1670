#!/usr/bin/env bash
# Runs the Windows build's tests under Wine with CTest, each in a process of its own as on Linux:
# the unit tests (tq7_tests.exe, virtual units linked in), the connection on hidapi's Windows
# backend (tq7_system_hid_tests.exe) and the user journeys on the program's virtual-unit flavour.
# The Wine prefix is made afresh in the build folder, so nothing of the user's own Wine is touched.
#   tools/wine-test.sh [BUILD_FOLDER] [CTEST ARGUMENTS...]      (default build/windows)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/windows}" && pwd)"
shift || true

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no offer to install .NET or a web engine
export WINEARCH=win64

# The second half, inside the virtual display. Wine's own background programs (services, the
# desktop window) start with the first Windows program and keep its output open: started here,
# with their output going nowhere, they cannot hold up CTest, which waits for each test's output
# to end. One Wine server then serves the whole run, and each test starts in well under a second.
if [ "${1:-}" = "--in-display" ]; then
    shift
    wineserver -p > /dev/null 2>&1 < /dev/null
    wine cmd /c exit > /dev/null 2>&1 < /dev/null
    exec ctest --test-dir "$build" --output-on-failure -j 1 --timeout 600 "$@"
fi

step() { printf '\n==== %s\n' "$*"; }

cleanup() { wineserver -k 2> /dev/null || true; }
trap cleanup EXIT

step "Wine prefix ($WINEPREFIX)"
wineserver -k 2> /dev/null || true   # a server left by an interrupted run
rm -rf "$WINEPREFIX"
started=$SECONDS
wineboot --init > /dev/null 2>&1
wineserver -w
echo "made in $((SECONDS - started)) s"

step "Windows tests under Wine"
log="$(mktemp)"
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" --in-display "$@" 2>&1 | tee "$log" || status=$?

# As on Linux, a run in which tests were skipped fails in CI: what was skipped was not checked.
if [ -n "${CI:-}" ] && grep -q "The following tests did not run" "$log"; then
    echo "Tests were skipped, which fails the run when CI is set." >&2
    status=1
fi
rm -f "$log"
exit "$status"
