cmake_minimum_required(VERSION 3.22)

# The layers check on a small tree (Tests/fixtures/layers) that breaks each rule once, through
# includes beside the file, from Source/, with "../" and through headers of allowed folders:
# the check must fail and list exactly these, so that it cannot go blind and pass everything.
#   cmake -DCHECK=<repo>/Tests/Layers/Layers.cmake -DFIXTURE=<repo>/Tests/fixtures/layers/Source -P LayersCatch.cmake

set(failures "")

function(expect rule)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${FIXTURE}" "-DRULE=${rule}" -P "${CHECK}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX MATCHALL "\n    [^\n]+" listed "${output}")
    list(TRANSFORM listed STRIP)
    list(SORT listed)
    set(expected ${ARGN})
    list(SORT expected)

    if(result EQUAL 0 OR NOT listed STREQUAL expected)
        list(JOIN expected "\n    " e)
        set(failures "${failures}\n${rule}: expected a failure listing\n    ${e}\ngot (exit ${result}):\n${output}" PARENT_SCOPE)
    endif()
endfunction()

set(unplaced "Source/Extra has no place in the layers' table (Tests/Layers/Layers.cmake)")

expect(arrows
    "Editor: Editor/Look.h includes Plugin/Hub.h"
    "Editor: Presets/Store.h includes Hardware/Port.h"
    "Plugin: Plugin/Hub.h includes Standalone/App.h"
    "Presets: Presets/Store.h includes Hardware/Port.h"
    "Standalone: Standalone/App.h includes CommandLine/Tool.h"
    "${unplaced}")

expect(window_system
    "CommandLine: Hardware/Port.h includes <juce_gui_basics>"
    "Hardware: Hardware/Port.h includes <juce_gui_basics>"
    "Presets: Hardware/Port.h includes <juce_gui_basics>"
    "${unplaced}")

if(failures)
    message(FATAL_ERROR "${failures}")
endif()

message(STATUS "The layers check lists each broken rule of the test tree")
