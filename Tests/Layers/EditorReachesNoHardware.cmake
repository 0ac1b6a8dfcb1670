cmake_minimum_required(VERSION 3.22)

# Follows the includes of every file in Source/Editor, through the project's own headers, and
# fails when one of them reaches Source/Hardware: the editor knows the processor only through
# its EditorLink.
#   cmake -DSOURCE_DIR=<repo>/Source -P EditorReachesNoHardware.cmake

file(GLOB pending "${SOURCE_DIR}/Editor/*.h" "${SOURCE_DIR}/Editor/*.cpp")
set(seen "")
set(offenders "")

while(pending)
    list(POP_FRONT pending file)

    if(file IN_LIST seen)
        continue()
    endif()

    list(APPEND seen "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(folder "${file}" DIRECTORY)

    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")

        # As the compiler finds it: beside the file first, then from Source/.
        if(EXISTS "${folder}/${included}")
            get_filename_component(target "${folder}/${included}" ABSOLUTE)
        elseif(EXISTS "${SOURCE_DIR}/${included}")
            get_filename_component(target "${SOURCE_DIR}/${included}" ABSOLUTE)
        else()
            continue()   # generated (BinaryData.h) or outside the project
        endif()

        file(RELATIVE_PATH relative "${SOURCE_DIR}" "${target}")

        if(relative MATCHES "^Hardware/")
            file(RELATIVE_PATH from "${SOURCE_DIR}" "${file}")
            list(APPEND offenders "${from} includes ${relative}")
        endif()

        list(APPEND pending "${target}")
    endforeach()
endwhile()

if(offenders)
    list(JOIN offenders "\n  " text)
    message(FATAL_ERROR "The editor reaches the hardware layer:\n  ${text}")
endif()

list(LENGTH seen count)
message(STATUS "The editor's files and what they include, ${count} files, reach nothing of Source/Hardware")
