# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (POSIX thread model, which
# gives std::thread and std::mutex). tools/build-windows.sh passes TQ7_WINDOWS_DEPS, the folder its
# libraries were built into (libjpeg-turbo, libpng, hidapi, GoogleTest).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tq7_mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tq7_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tq7_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${tq7_mingw_triplet}-windres)
set(CMAKE_AR ${tq7_mingw_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${tq7_mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compiles see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQ7_WINDOWS_DEPS)
if(NOT TQ7_WINDOWS_DEPS AND DEFINED ENV{TQ7_WINDOWS_DEPS})
    set(TQ7_WINDOWS_DEPS "$ENV{TQ7_WINDOWS_DEPS}")
endif()

# Libraries and headers only from MinGW's own folder and our built libraries; programs (and the
# framework's package with its native helper tool) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${tq7_mingw_triplet} ${TQ7_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config answers for the Windows libraries only.
if(TQ7_WINDOWS_DEPS)
    set(ENV{PKG_CONFIG_LIBDIR} "${TQ7_WINDOWS_DEPS}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The compiler's runtime (libgcc, libstdc++, winpthread) goes into every program and DLL, so
# they need nothing but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The framework's package of the build machine (its modules are sources, its helper tool runs here),
# which a Windows target does not look for in the machine's multiarch folder by itself.
if(NOT JUCE_DIR)
    file(GLOB tq7_juce_configs /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake)
    if(tq7_juce_configs)
        list(GET tq7_juce_configs 0 tq7_juce_config)
        get_filename_component(JUCE_DIR "${tq7_juce_config}" DIRECTORY)
        set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "The framework's CMake package")
    endif()
endif()

# CTest (and try_run) start the Windows programs under Wine.
get_filename_component(tq7_wine_run "${CMAKE_CURRENT_LIST_DIR}/../../tools/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${tq7_wine_run}")
