#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need on Debian 12: the MinGW-w64 cross
# compilers (POSIX threads), zlib for MinGW, NSIS for the installer, Wine (64-bit only) and the
# tools to fetch Debian's source packages, and adds a source entry (deb-src) for the mirror the
# machine already uses, so that tools/build-windows.sh can build the libraries Debian ships only
# for Linux.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev
    dpkg-dev
    wine wine64
    nsis
    xvfb xdotool imagemagick python3
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# The source entry: the URIs and suites of the machine's own binary entries (deb822 or one-line
# format), written to a file of our own so nothing the system owns is changed.
source_list=/etc/apt/sources.list.d/kelvara-tq7-sources.sources
need_update=0
if [ ! -f "$source_list" ]; then
    entries="$(
        {
            for f in /etc/apt/sources.list.d/*.sources; do
                [ -f "$f" ] || continue
                awk -v RS= '/(^|\n)Types:[^\n]*deb([ \n]|$)/ && /debian/ { print; print "" }' "$f"
            done
            for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
                [ -f "$f" ] || continue
                awk '$1 == "deb" && /debian/ {
                        uri = ""; i = 2
                        if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                        uri = $i; suite = $(i + 1); comps = ""
                        for (j = i + 2; j <= NF; j++) comps = comps " " $j
                        printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:%s\n\n", uri, suite, comps
                     }' "$f"
            done
        } | sed -e 's/^Types:.*/Types: deb-src/' -e '/^Architectures:/d' -e '/^#/d'
    )"
    if [ -z "$entries" ]; then
        echo "No Debian mirror found in /etc/apt; add a deb-src entry for it yourself." >&2
        exit 1
    fi
    printf '# Source packages for the Windows build of Kelvara TQ7 Control (tools/build-windows.sh).\n%s\n' "$entries" \
        | $sudo tee "$source_list" > /dev/null
    need_update=1
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

# The source index is there once apt has read the new entry.
if ! ls /var/lib/apt/lists/*_source_Sources* > /dev/null 2>&1; then
    need_update=1
fi

if [ "$need_update" -eq 1 ] || [ ${#missing[@]} -gt 0 ]; then
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
