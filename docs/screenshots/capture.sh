#!/usr/bin/env bash
# Takes the screenshots in this folder: the real program on a virtual display (Xvfb), with a
# virtual unit connected, at 100 % and at 150 %, plus the settings menu and Stereo mode.
#   docs/screenshots/capture.sh [BUILD_DIR]
# BUILD_DIR (default build/release) must hold the targets TQ7Control_Standalone,
# tq7_virtual_hidapi_preload and tq7_virtual_cli. Needs Xvfb, xdotool and ImageMagick.
# The program runs with a temporary home folder, so no real settings are read or written.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"

app="$(find "$build/TQ7Control_artefacts" -type f -name 'Kelvara TQ7 Control' -path '*Standalone*' | head -n 1)"
cli="$build/VirtualUnit/tq7-virtual"
lib="$build/VirtualUnit/libtq7-virtual-hid.so"
[ -x "$app" ] && [ -x "$cli" ] && [ -f "$lib" ] || { echo "capture: build the program, the preload library and the tool in $build first" >&2; exit 2; }

serial="TQ7-0001"
socket="/tmp/tq7-capture-$$.sock"
home="$(mktemp -d)"
display_number=$(( 100 + RANDOM % 100 ))

Xvfb ":$display_number" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"

cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
sleep 1

HOME="$home" TQ7_VIRTUAL_UNITS="$serial:0.4.6" TQ7_VIRTUAL_CONTROL="$socket" TQ7_VIRTUAL_LIB="$lib" \
    "$root/tools/with-virtual-unit.sh" "$app" >/dev/null 2>&1 &
app_pid=$!

window=""
for _ in $(seq 1 100); do
    window="$(xdotool search --name '^Kelvara TQ7 Control$' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "capture: the program's window did not appear" >&2; exit 1; }
sleep 1

# Keep the whole window on the screen, also once it has grown to 150 %.
xdotool windowmove "$window" 0 0
sleep 0.5

# The editor sits below the window's title bar.
editor_origin() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    scale="$1"
    editor_x=$(( X + 1 ))
    editor_y=$(( Y + HEIGHT - (660 * scale / 100) - 1 ))
}

# Click at a point of the 1110 x 660 layout.
click_at() {
    xdotool mousemove $(( editor_x + $1 * scale / 100 )) $(( editor_y + $2 * scale / 100 )) click 1
    sleep 0.6
}

# The screen within the window's bounds, so that open menus (windows of their own) show too.
shoot() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$here/$1"
    echo "wrote docs/screenshots/$1"
}

editor_origin 100

# Choose the unit in the device box and wait until it has received the on-screen state.
click_at 560 17
xdotool key Down key Return
"$cli" --socket "$socket" --connect-timeout 5000 wait "$serial" 3 5000 >/dev/null

# Turn a few of the unit's controls, as a person would on the hardware.
for turn in "3 30" "5 14" "6 28" "1 30" "15 40" "21 34" "24 12" "13 0"; do
    "$cli" --socket "$socket" turn "$serial" $turn >/dev/null
done

# The framework's start-up logo fades out within four seconds; the status line follows once a second.
sleep 5
shoot front-panel-100.png

click_at 1032 642
shoot settings-menu-100.png
xdotool key Escape
sleep 0.5

click_at 555 153
sleep 1
shoot stereo-100.png
click_at 505 153
sleep 1

# 150 %: the fifth entry below "100%" in the scaling box.
click_at 1075 642
for _ in 1 2 3 4 5; do xdotool key Down; sleep 0.1; done
xdotool key Return
sleep 1.5
editor_origin 150
shoot front-panel-150.png
