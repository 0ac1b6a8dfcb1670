# JUCE 7.0.5, hidapi and expat come from Debian's packages (juce-modules-source, libhidapi-dev,
# libexpat1-dev). expat reads the XML that comes from outside: preset files and state blocks.

find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
find_package(EXPAT 2.4 REQUIRED)

if(TQ7_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(TQ7_BUILD_BENCHMARKS)
    find_package(benchmark QUIET)
endif()
