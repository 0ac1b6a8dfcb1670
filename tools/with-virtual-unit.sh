#!/usr/bin/env bash
# Runs a program with virtual TQ7 units beside the real ones, and prints the control socket that
# the tq7-virtual tool talks to (e.g. "tq7-virtual writetime TQ7-0001 1" makes a unit take 1 ms
# per report, as a real one does). The program keeps this script's process ID (it is exec'd).
#   tools/with-virtual-unit.sh PROGRAM [ARGUMENTS...]
# Environment:
#   TQ7_VIRTUAL_UNITS    units to start with, e.g. "ABC:0.4.6,XYZ:silent" (default "TQ7-0001", firmware 0.4.6;
#                        empty: none, add them later with "tq7-virtual add")
#   TQ7_VIRTUAL_CONTROL  control socket (default /tmp/tq7-virtual-PID.sock)
#   TQ7_VIRTUAL_REAL     "off" hides the real devices
#   TQ7_VIRTUAL_STATE_DIR  a folder where the units keep their state from one program to the next
#   TQ7_VIRTUAL_QUIET    "1" prints nothing about the units or the socket (for command-line programs)
#   TQ7_VIRTUAL_LIB      the library (default: libtq7-virtual-hid.so from the newest build folder)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="libtq7-virtual-hid.so"

if [ $# -lt 1 ] || [ "$1" = "--help" ] || [ "$1" = "-h" ]; then
    sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    [ $# -lt 1 ] && exit 2 || exit 0
fi

lib="${TQ7_VIRTUAL_LIB:-}"
if [ -z "$lib" ]; then
    # The newest of the build folders' copies.
    lib="$(ls -t "$root"/build/release/VirtualUnit/"$name" "$root"/build/VirtualUnit/"$name" \
                 "$root"/build*/VirtualUnit/"$name" "$root"/build/*/VirtualUnit/"$name" 2>/dev/null | head -n 1 || true)"
fi

if [ -z "$lib" ] || [ ! -f "$lib" ]; then
    echo "with-virtual-unit: $name not found; build the target tq7_virtual_hidapi_preload or set TQ7_VIRTUAL_LIB" >&2
    exit 2
fi

lib="$(cd "$(dirname "$lib")" && pwd)/$(basename "$lib")"
case "$lib" in
    *[[:space:]:]*)
        echo "with-virtual-unit: LD_PRELOAD cannot take a path with blanks or colons: $lib (set TQ7_VIRTUAL_LIB to a copy elsewhere)" >&2
        exit 2 ;;
esac

export TQ7_VIRTUAL_CONTROL="${TQ7_VIRTUAL_CONTROL:-/tmp/tq7-virtual-$$.sock}"
case "${TQ7_VIRTUAL_QUIET:-}" in
    ""|0|off) echo "TQ7_VIRTUAL_CONTROL=$TQ7_VIRTUAL_CONTROL" ;;
esac

export LD_PRELOAD="$lib${LD_PRELOAD:+:$LD_PRELOAD}"
exec "$@"
