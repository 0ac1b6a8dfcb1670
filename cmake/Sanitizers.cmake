# Sanitizers apply to every translation unit, the framework's included, so that
# ThreadSanitizer sees every access and AddressSanitizer every allocation.

if(TQ7_SANITIZE)
    add_compile_options(-fsanitize=${TQ7_SANITIZE} -fno-omit-frame-pointer -g)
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
