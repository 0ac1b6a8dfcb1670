#!/usr/bin/env bash
# Builds and starts Kelvara TQ7 Control.
#   tools/run.sh              with a virtual TQ7 unit attached ("Kelvara_TQ7 TQ7-0001"): no hardware needed
#   tools/run.sh --hardware   against real units only
# Without a display the program runs under Xvfb: the script chooses the virtual unit in the
# device box, leaves a screenshot in build/screenshots/run.png, says where, and stops the program.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="virtual"
[ "${1:-}" = "--hardware" ] && mode="hardware"

"$root/tools/install-deps.sh"

export CCACHE_BASEDIR="$root"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target TQ7Control_Standalone tq7_virtual_hidapi_preload tq7_virtual_cli

app="$(find "$build/TQ7Control_artefacts" -type f -name 'Kelvara TQ7 Control' -path '*Standalone*' | head -n 1)"
cli="$build/VirtualUnit/tq7-virtual"

if [ "$mode" = "hardware" ]; then
    echo "Starting $app"
    exec "$app"
fi

export TQ7_VIRTUAL_UNITS="${TQ7_VIRTUAL_UNITS:-TQ7-0001:0.4.6}"
export TQ7_VIRTUAL_CONTROL="${TQ7_VIRTUAL_CONTROL:-/tmp/tq7-virtual-run-$$.sock}"

if [ -n "${DISPLAY:-}" ]; then
    echo "Starting Kelvara TQ7 Control with a virtual unit: choose \"Kelvara_TQ7 TQ7-0001\" in the device box."
    echo "Turn a control of the unit from another terminal, for example:"
    echo "  \"$cli\" --socket $TQ7_VIRTUAL_CONTROL turn TQ7-0001 3 30"
    exec "$root/tools/with-virtual-unit.sh" "$app"
fi

# No display: run on a virtual one and leave a screenshot.
display_number=$(( 90 + RANDOM % 100 ))
Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
sleep 1

"$root/tools/with-virtual-unit.sh" "$app" >/dev/null &
app_pid=$!

window=""
for _ in $(seq 1 100); do
    window="$(xdotool search --name '^Kelvara TQ7 Control$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "run: the program's window did not appear" >&2
    exit 1
fi
sleep 1

# The editor sits below the window's title bar; the device box is at (480, 5), 160 x 25.
eval "$(xdotool getwindowgeometry --shell "$window")"
editor_x=$(( X + 1 ))
editor_y=$(( Y + HEIGHT - 660 - 1 ))
xdotool mousemove $(( editor_x + 560 )) $(( editor_y + 17 )) click 1
sleep 0.5
xdotool key Down key Return
"$cli" --socket "$TQ7_VIRTUAL_CONTROL" --connect-timeout 5000 wait TQ7-0001 3 5000 >/dev/null || true
sleep 2.5   # the status line follows once a second

mkdir -p "$root/build/screenshots"
shot="$root/build/screenshots/run.png"
import -window root "$shot"
echo "Kelvara TQ7 Control ran on a virtual display with a virtual unit attached."
echo "Screenshot: $shot"
echo "Unit state: $("$cli" --socket "$TQ7_VIRTUAL_CONTROL" state TQ7-0001 2>/dev/null || echo unavailable)"
