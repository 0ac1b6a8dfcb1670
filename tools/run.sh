#!/usr/bin/env bash
# Builds and starts Kelvara TQ7 Control.
#   tools/run.sh              with a virtual TQ7 unit attached ("Kelvara_TQ7 TQ7-0001"): no hardware needed
#   tools/run.sh --hardware   against real units only
# Without a display the program runs under Xvfb: the script chooses the virtual unit in the
# device box, leaves a screenshot in build/screenshots/run.png, says where, and stops the program.
# TQ7_BUILD_DIR chooses another build folder than build/release.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="virtual"
[ "${1:-}" = "--hardware" ] && mode="hardware"

"$root/tools/install-deps.sh"

export CCACHE_BASEDIR="$root"
build="${TQ7_BUILD_DIR:-$root/build/release}"
cmake -S "$root" --preset release -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target TQ7Control_Standalone tq7_virtual_hidapi_preload tq7_virtual_cli

app="$(find "$build/TQ7Control_artefacts" -type f -name 'Kelvara TQ7 Control' -path '*Standalone*' | head -n 1)"
cli="$build/VirtualUnit/tq7-virtual"

if [ "$mode" = "hardware" ]; then
    echo "Starting $app"
    exec "$app"
fi

export TQ7_VIRTUAL_LIB="${TQ7_VIRTUAL_LIB:-$build/VirtualUnit/libtq7-virtual-hid.so}"
export TQ7_VIRTUAL_UNITS="${TQ7_VIRTUAL_UNITS:-TQ7-0001:0.4.6}"
chosen_socket="${TQ7_VIRTUAL_CONTROL:-}"
export TQ7_VIRTUAL_CONTROL="${TQ7_VIRTUAL_CONTROL:-/tmp/tq7-virtual-run-$$.sock}"

if [ -n "${DISPLAY:-}" ]; then
    echo "Starting Kelvara TQ7 Control with a virtual unit: choose \"Kelvara_TQ7 TQ7-0001\" in the device box."
    echo "Turn a control of the unit from another terminal, for example:"
    echo "  \"$cli\" --socket $TQ7_VIRTUAL_CONTROL turn TQ7-0001 3 30"
    exec "$root/tools/with-virtual-unit.sh" "$app"
fi

# No display: run on a virtual one and leave a screenshot.
work="$(mktemp -d)"
Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb_pid=$!
cleanup() {
    if [ -n "${app_pid:-}" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display number and writes it once it accepts clients.
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "run: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
# The control socket goes with the rest of the run, unless one was asked for.
export TQ7_VIRTUAL_CONTROL="${chosen_socket:-$work/unit.sock}"

# A home of its own: the demo leaves no settings or preset folder behind.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DOCUMENTS_DIR="$work/home/Documents" \
    "$root/tools/with-virtual-unit.sh" "$app" >/dev/null &
app_pid=$!

window=""
for _ in $(seq 1 150); do
    window="$(xdotool search --name '^Kelvara TQ7 Control$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "run: the program's window did not appear" >&2
    exit 1
fi
sleep 2

# The editor (1110 x 660) sits below the window's title bar, inside a one-pixel frame. The device
# box is at (480, 5), 160 x 25; its list opens below it with "None" first and the unit second.
eval "$(xdotool getwindowgeometry --shell "$window")"
editor_x=$(( X + (WIDTH - 1110) / 2 ))
editor_y=$(( Y + HEIGHT - 660 - (WIDTH - 1110) / 2 ))
xdotool mousemove $(( editor_x + 560 )) $(( editor_y + 17 )) click 1
sleep 1
xdotool mousemove $(( editor_x + 560 )) $(( editor_y + 67 )) click 1
xdotool mousemove 5 5

# Connected once the unit has been asked for its version and state and has been sent the state.
connected=yes
"$cli" --socket "$TQ7_VIRTUAL_CONTROL" --connect-timeout 5000 wait TQ7-0001 3 10000 >/dev/null || connected=no
sleep 2.5   # the status line follows once a second

mkdir -p "$root/build/screenshots"
shot="$root/build/screenshots/run.png"
import -window root "$shot"
if [ "$connected" = no ]; then
    echo "run: the program did not connect to the virtual unit; screenshot: $shot" >&2
    exit 1
fi
echo "Kelvara TQ7 Control ran on a virtual display with a virtual unit attached."
echo "Screenshot: $shot"
echo "Unit state: $("$cli" --socket "$TQ7_VIRTUAL_CONTROL" state TQ7-0001 2>/dev/null || echo unavailable)"
