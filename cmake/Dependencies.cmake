# JUCE 7.0.5, hidapi and expat come from Debian's packages (juce-modules-source, libhidapi-dev,
# libexpat1-dev). expat reads the XML that comes from outside: preset files and state blocks.
# The Windows build (tools/build-windows.sh) uses the same framework package; hidapi's Windows
# backend, libpng, libjpeg, expat and GoogleTest are built for it from Debian's sources, zlib comes with
# libz-mingw-w64-dev.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
if(WIN32)
    pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi)
    # Debian's framework has its bundled image and compression libraries removed.
    set(ZLIB_USE_STATIC_LIBS ON)   # zlib also comes as a DLL; the program must need none of ours
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
else()
    pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
endif()
find_package(EXPAT 2.4 REQUIRED)

# udev announces units coming and going (libudev-dev); without it the device watcher scans once a second.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    pkg_check_modules(LIBUDEV IMPORTED_TARGET libudev)
endif()

if(TQ7_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(TQ7_BUILD_BENCHMARKS)
    find_package(benchmark QUIET)
endif()
