cmake_minimum_required(VERSION 3.22)

# Follows the includes of every file of each folder of Source/, through the project's own
# headers, and fails listing each one that breaks a rule of the layers:
#   RULE=arrows          an include points up or sideways: each folder includes only the
#                        folders below it (the table below)
#   RULE=window_system   the core (Core, Presets, Hardware, CommandLine) reaches a module of
#                        the window system or of the audio framework, which the command line
#                        must not link
#   cmake -DSOURCE_DIR=<repo>/Source -DRULE=arrows -P Layers.cmake
# A folder of Source/ missing from the table fails too, so that a new one gets its place.

set(allowed_Core        Core)
set(allowed_Presets     Core Presets)
set(allowed_Hardware    Core Hardware)
set(allowed_Editor      Core Presets Editor)
set(allowed_Plugin      Core Presets Hardware Editor Plugin)
set(allowed_Standalone  Core Presets Hardware Editor Plugin Standalone)
set(allowed_CommandLine Core Presets Hardware CommandLine)

set(core_folders Core Presets Hardware CommandLine)
set(window_modules juce_audio_processors juce_audio_basics juce_audio_devices juce_audio_utils
                   juce_gui_basics juce_gui_extra juce_graphics)

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
    message(FATAL_ERROR "SOURCE_DIR (${SOURCE_DIR}) is no folder")
endif()

if(NOT RULE STREQUAL "arrows" AND NOT RULE STREQUAL "window_system")
    message(FATAL_ERROR "RULE must be arrows or window_system, not '${RULE}'")
endif()

# The project files a file includes (as the compiler finds them: beside the file first, then
# from Source/), and the modules it includes in angle brackets; read once per file.
function(read_includes file)
    string(MD5 key "${file}")

    if(DEFINED project_${key})
        return()
    endif()

    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    get_filename_component(folder "${file}" DIRECTORY)
    set(projectFiles "")
    set(modules "")

    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(included "${CMAKE_MATCH_1}")

            if(EXISTS "${folder}/${included}")
                get_filename_component(target "${folder}/${included}" ABSOLUTE)
            elseif(EXISTS "${SOURCE_DIR}/${included}")
                get_filename_component(target "${SOURCE_DIR}/${included}" ABSOLUTE)
            else()
                continue()   # generated (BinaryData.h) or outside the project
            endif()

            list(APPEND projectFiles "${target}")
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(juce_[a-z_]+)/")
            list(APPEND modules "${CMAKE_MATCH_1}")
        endif()
    endforeach()

    set(project_${key} "${projectFiles}" PARENT_SCOPE)
    set(modules_${key} "${modules}" PARENT_SCOPE)
endfunction()

# The first folder of a file's path under Source/; "." for a file at the top.
function(layer_of file out)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")

    if(relative MATCHES "^([^/]+)/")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "." PARENT_SCOPE)
    endif()
endfunction()

file(GLOB layers LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(offenders "")
set(count 0)

foreach(layer IN LISTS layers)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${layer}")
        continue()
    endif()

    if(NOT DEFINED allowed_${layer})
        list(APPEND offenders "Source/${layer} has no place in the layers' table (Tests/Layers/Layers.cmake)")
        continue()
    endif()

    if(RULE STREQUAL "window_system" AND NOT layer IN_LIST core_folders)
        continue()
    endif()

    file(GLOB_RECURSE pending "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.hpp"
                              "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.c"
                              "${SOURCE_DIR}/${layer}/*.mm")
    set(seen "")

    while(pending)
        list(POP_FRONT pending file)

        if(file IN_LIST seen)
            continue()
        endif()

        list(APPEND seen "${file}")
        read_includes("${file}")
        string(MD5 key "${file}")
        file(RELATIVE_PATH from "${SOURCE_DIR}" "${file}")

        if(RULE STREQUAL "window_system")
            foreach(module IN LISTS modules_${key})
                if(module IN_LIST window_modules)
                    list(APPEND offenders "${layer}: ${from} includes <${module}>")
                endif()
            endforeach()
        endif()

        foreach(target IN LISTS project_${key})
            layer_of("${target}" targetLayer)

            if(RULE STREQUAL "arrows" AND NOT targetLayer IN_LIST allowed_${layer})
                file(RELATIVE_PATH to "${SOURCE_DIR}" "${target}")
                list(APPEND offenders "${layer}: ${from} includes ${to}")
                continue()   # its own folder's walk judges what it includes
            endif()

            list(APPEND pending "${target}")
        endforeach()
    endwhile()

    list(LENGTH seen reached)
    math(EXPR count "${count} + ${reached}")
endforeach()

list(REMOVE_DUPLICATES offenders)

if(RULE STREQUAL "arrows")
    set(what "includes point up or sideways (the folder whose files reach it, then the include)")
else()
    set(what "includes of the window system or the audio framework reached from the core (the folder whose files reach it, then the include)")
endif()

if(offenders)
    list(LENGTH offenders found)
    list(JOIN offenders "\n  " text)
    message(FATAL_ERROR "${found} ${what}:\n  ${text}")
endif()

message(STATUS "${count} files followed through their includes: no ${RULE} rule broken")
