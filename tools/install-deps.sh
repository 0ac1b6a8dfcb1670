#!/usr/bin/env bash
# Installs everything the program, its tests and its tools need on Debian 12.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source libhidapi-dev libexpat1-dev libudev-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libxcomposite-dev
    libgtest-dev googletest libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xdotool imagemagick x11-utils xfonts-base tesseract-ocr
    liblilv-dev lilv-utils lv2-dev
    umockdev libumockdev-dev
    ardour
    libflac12 libvorbis0a libvorbisfile3 libvorbisenc2 libogg0
    python3
    dpkg-dev file lintian
)

# The Windows build's cross compilers, Wine and Debian's source packages have a script of their own.
"$(dirname "${BASH_SOURCE[0]}")/install-windows-deps.sh"

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
