# JUCE 7.0.5 and hidapi both come from Debian's packages (juce-modules-source, libhidapi-dev).

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)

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
