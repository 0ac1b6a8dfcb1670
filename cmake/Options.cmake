# Build settings in one place.

set(TQ7_VENDOR_ID "0x1209" CACHE STRING "USB vendor identifier of the units (the virtual unit uses the same)")
# The vendor identifier is shared with other makers' devices: a unit is ours by vendor and product.
set(TQ7_PRODUCT_ID "0x0001" CACHE STRING "USB product identifier of the units (the virtual unit uses the same)")
set(TQ7_PRODUCT_PAGE "https://kelvara.example/tq7" CACHE STRING "Product page shown in the About box")

option(TQ7_BUILD_PLUGINS "Build the VST3 and LV2 plug-ins beside the standalone program" ON)
option(TQ7_BUILD_TESTS "Build the tests" ON)
option(TQ7_BUILD_BENCHMARKS "Build the benchmarks" ON)
option(TQ7_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(TQ7_SANITIZE "" CACHE STRING "Sanitizers for the whole build, e.g. address,undefined or thread")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()
