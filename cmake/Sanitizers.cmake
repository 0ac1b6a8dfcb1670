# Sanitizers apply to every translation unit, the framework's included, so that
# ThreadSanitizer sees every access and AddressSanitizer every allocation.

if(TQ7_SANITIZE)
    # A report's stack trace needs only files and lines; full debug information makes the objects
    # half as large again and the builds slower.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        set(tq7_sanitizer_debug -gline-tables-only)
    else()
        set(tq7_sanitizer_debug -g1)
    endif()
    add_compile_options(-fsanitize=${TQ7_SANITIZE} -fno-omit-frame-pointer ${tq7_sanitizer_debug})
    add_link_options(-fsanitize=${TQ7_SANITIZE})
    if(TQ7_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

if(TQ7_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "Fuzz targets need clang (CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
