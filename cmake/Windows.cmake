# What only the Windows build has: the program's virtual-unit flavour, which the tests under Wine
# drive (Windows has no LD_PRELOAD to slip the virtual units under the unchanged program). It is
# the standalone program linked with the virtual units in place of hidapi; TQ7_VIRTUAL_UNITS and
# TQ7_VIRTUAL_CONTROL (a local TCP port) set it up as on Linux.

if(NOT WIN32 OR NOT TARGET TQ7Control_Standalone)
    return()
endif()

add_executable(TQ7Control_StandaloneVirtual WIN32 "${PROJECT_SOURCE_DIR}/Source/Standalone/StandaloneMain.cpp")
target_include_directories(TQ7Control_StandaloneVirtual PRIVATE $<TARGET_PROPERTY:TQ7Control,INCLUDE_DIRECTORIES>)
target_link_libraries(TQ7Control_StandaloneVirtual PRIVATE
    TQ7Control
    juce::juce_audio_plugin_client_Standalone
    TQ7Core
    tq7_virtual_program_units)
set_target_properties(TQ7Control_StandaloneVirtual PROPERTIES
    OUTPUT_NAME "Kelvara TQ7 Control (virtual units)"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/virtual")

# kelvara-tq7 linked with the same virtual units, for the command line's tests under Wine: Ctrl-C
# in a console, and the lock of a command that was killed.
add_executable(TQ7CommandLineVirtual "${PROJECT_SOURCE_DIR}/Source/CommandLine/Main.cpp")
target_link_libraries(TQ7CommandLineVirtual PRIVATE TQ7CommandLine TQ7Core tq7_virtual_program_units)
set_target_properties(TQ7CommandLineVirtual PROPERTIES
    OUTPUT_NAME "kelvara-tq7 (virtual units)"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/virtual")
