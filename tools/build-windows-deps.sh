#!/usr/bin/env bash
# Builds the libraries the Windows build links, for MinGW-w64, from Debian's source packages, into
# a cache folder inside the build tree (default build/windows-deps; the first argument names
# another). A library is built again only when its source version or the compiler changes.
#
# One function per library, library_<name>; add a new one to `libraries` below. Each gets the
# extracted source folder from fetch_source and installs into "$prefix" with the toolchain file.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${1:-$root/build/windows-deps}"
prefix="$cache/prefix"
sources="$cache/src"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
jobs="${TQ7_JOBS:-$(nproc)}"

libraries=(libjpeg_turbo libpng hidapi expat googletest)

compiler_version="$(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
mkdir -p "$prefix/stamps" "$sources"

# The source package's newest version that the mirror still serves (a security mirror may list
# an update it no longer holds), extracted with Debian's patches applied; prints its folder.
fetch_source() {
    local package="$1" version folder
    for version in $(apt-cache showsrc "$package" | awk '/^Version:/ { print $2 }' | sort -V -r -u); do
        folder="$(find "$sources" -maxdepth 2 -name .tq7-source -exec grep -lx "$package $version" {} + 2>/dev/null | head -n 1)"
        if [ -n "$folder" ]; then
            dirname "$folder"
            return 0
        fi
        # A version the mirror did not serve is not asked for again.
        grep -qx "$package $version" "$sources/unavailable" 2>/dev/null && continue
        local work="$sources/$package-${version//:/_}"   # no colon (epoch): make cannot use it
        rm -rf "$work" && mkdir -p "$work"
        if (cd "$work" && apt-get source -q --only-source "$package=$version" > fetch.log 2>&1); then
            folder="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
            echo "$package $version" > "$folder/.tq7-source"
            echo "$folder"
            return 0
        fi
        rm -rf "$work"
        echo "$package $version" >> "$sources/unavailable"
        echo "Source of $package $version not available, trying an older one" >&2
    done
    echo "No source of $package could be fetched (is there a deb-src entry? tools/install-windows-deps.sh adds one)" >&2
    return 1
}

source_version() { awk '{ print $2 }' "$1/.tq7-source"; }

# True when the library was built from this source version with this compiler.
is_built() { [ "$(cat "$prefix/stamps/$1" 2>/dev/null)" = "$2 $compiler_version" ]; }
mark_built() { echo "$2 $compiler_version" > "$prefix/stamps/$1"; }

cmake_configure() {
    local source="$1" build="$2"; shift 2
    rm -rf "$build"
    cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTQ7_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
        -DBUILD_SHARED_LIBS=OFF "$@" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; return 1; }
}

cmake_install() {
    local build="$1"
    cmake --build "$build" -j "$jobs" > "$build.build.log" 2>&1 || { tail -n 60 "$build.build.log"; return 1; }
    cmake --install "$build" > /dev/null
}

cmake_build() {
    cmake_configure "$@"
    cmake_install "$2"
}

library_libjpeg_turbo() {
    local source version
    source="$(fetch_source libjpeg-turbo)"; version="$(source_version "$source")"
    is_built libjpeg_turbo "$version" && return 0
    echo "Building libjpeg-turbo $version for Windows"
    cmake_build "$source" "$cache/build-libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    # The framework's reader compiles against the library's internals (JPEG_INTERNALS), so it
    # needs the internal header too.
    cp "$source/jpegint.h" "$prefix/include/"
    # On Windows the library's configuration declares `boolean` only when rpcndr.h (which the
    # framework has read through windows.h) has not declared it first; the framework reads the
    # library's headers inside a namespace of its own and looks for `boolean` there. The same
    # type, declared unconditionally, serves both.
    sed -i -e 's|^#ifndef __RPCNDR_H__.*$|#if 1 /* boolean is declared in every case, as the library was built */|' \
        "$prefix/include/jconfig.h"
    grep -q "typedef unsigned char boolean;" "$prefix/include/jconfig.h"
    mark_built libjpeg_turbo "$version"
}

library_libpng() {
    local source version
    source="$(fetch_source libpng1.6)"; version="$(source_version "$source")"
    is_built libpng "$version" && return 0
    echo "Building libpng $version for Windows (zlib from libz-mingw-w64-dev)"
    cmake_build "$source" "$cache/build-libpng" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF -DSKIP_INSTALL_PROGRAMS=ON
    mark_built libpng "$version"
}

library_hidapi() {
    local source version
    source="$(fetch_source hidapi)"; version="$(source_version "$source")"
    is_built hidapi "$version" && return 0
    echo "Building hidapi $version (Windows backend) for Windows"
    cmake_build "$source" "$cache/build-hidapi" -DHIDAPI_BUILD_HIDTEST=OFF
    mark_built hidapi "$version"
}

library_expat() {
    local source version
    source="$(fetch_source expat)"; version="$(source_version "$source")"
    is_built expat "$version" && return 0
    echo "Building expat $version for Windows"
    # The Debian source keeps the library one folder down.
    local folder="$source"
    [ -f "$folder/CMakeLists.txt" ] || folder="$source/expat"
    cmake_configure "$folder" "$cache/build-expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
        -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
    # Debian's security fixes test the DTD switch for the value 1, which the CMake configuration
    # header (unlike the autotools one Debian builds with) leaves empty.
    sed -i -e 's|^#define XML_DTD$|#define XML_DTD 1|' -e 's|^#define XML_NS$|#define XML_NS 1|' \
        "$cache/build-expat/expat_config.h"
    cmake_install "$cache/build-expat"
    mark_built expat "$version"
}

library_googletest() {
    # The test framework's sources come with Debian's googletest package (/usr/src/googletest).
    local version
    version="$(dpkg-query -W -f='${Version}' googletest)"
    is_built googletest "$version" && return 0
    echo "Building GoogleTest $version for Windows"
    cmake_build /usr/src/googletest "$cache/build-googletest" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
    mark_built googletest "$version"
}

for library in "${libraries[@]}"; do
    "library_$library"
done
