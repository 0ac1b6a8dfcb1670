# kelvara-tq7, the command-line program: its commands are a library of their own (the tests run
# them in-process against virtual units) on the core library alone, without the window system; the program adds main() and links
# the system hidapi like the other front ends.

add_library(TQ7CommandLine STATIC "${PROJECT_SOURCE_DIR}/Source/CommandLine/CommandLine.cpp")
target_link_libraries(TQ7CommandLine PUBLIC TQ7Core)

add_executable(TQ7CommandLineProgram "${PROJECT_SOURCE_DIR}/Source/CommandLine/Main.cpp")
target_link_libraries(TQ7CommandLineProgram PRIVATE TQ7CommandLine PkgConfig::HIDAPI)
set_target_properties(TQ7CommandLineProgram PROPERTIES
    OUTPUT_NAME kelvara-tq7
    RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
