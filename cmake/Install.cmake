# `cmake --install`: the program with a blank-free launcher, the command-line program, the VST3 and LV2 bundles, a desktop
# entry with its icon, and the udev rule that lets the logged-in user open our units without root.
#
# The plug-in folders follow the prefix given at install time: a prefix inside the home folder
# (e.g. ~/.local) puts the bundles where hosts look for a user's plug-ins (~/.vst3, ~/.lv2), any
# other prefix into <prefix>/lib/vst3 and <prefix>/lib/lv2 (the system folders for /usr and
# /usr/local). A folder given here wins; a relative one is taken below the prefix.

if(WIN32)
    # Windows: the program and the VST3 bundle (no launcher, desktop entry or udev rule).
    install(TARGETS TQ7Control_Standalone RUNTIME DESTINATION .)
    if(TARGET TQ7Control_VST3)
        install(CODE "set(tq7_vst3_binary \"$<TARGET_FILE:TQ7Control_VST3>\")")
        install(CODE [[
            cmake_path(GET tq7_vst3_binary PARENT_PATH tq7_vst3_bundle)
            cmake_path(GET tq7_vst3_bundle PARENT_PATH tq7_vst3_bundle)
            cmake_path(GET tq7_vst3_bundle PARENT_PATH tq7_vst3_bundle)
            file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/VST3" TYPE DIRECTORY FILES "${tq7_vst3_bundle}")
        ]])
    endif()
    return()
endif()

set(TQ7_VST3_DIR "" CACHE STRING "Folder for the VST3 bundle (empty: ~/.vst3 for a prefix in the home folder, else <prefix>/lib/vst3)")
set(TQ7_LV2_DIR "" CACHE STRING "Folder for the LV2 bundle (empty: ~/.lv2 for a prefix in the home folder, else <prefix>/lib/lv2)")
set(TQ7_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Folder for the udev rule (relative: below the prefix)")

set(tq7_launcher_name "kelvara-tq7-control")
set(tq7_packaging_dir "${PROJECT_SOURCE_DIR}/packaging/linux")
set(tq7_generated_dir "${PROJECT_BINARY_DIR}/packaging/linux")

# udev compares idVendor and idProduct with the four lower-case hex digits the kernel shows in
# sysfs. The program reads the values as C++ literals, so only the 0x form is unambiguous here.
function(tq7_udev_hex setting result)
    if(NOT ${setting} MATCHES "^0[xX][0-9a-fA-F]+$")
        message(FATAL_ERROR "${setting} must be a hexadecimal USB identifier such as 0x1209, not '${${setting}}'")
    endif()
    string(SUBSTRING "${${setting}}" 2 -1 digits)
    string(TOLOWER "${digits}" digits)
    string(REGEX REPLACE "^0+" "" digits "${digits}")
    string(LENGTH "${digits}" count)
    if(count GREATER 4)
        message(FATAL_ERROR "${setting} '${${setting}}' does not fit in 16 bits")
    endif()
    while(count LESS 4)
        string(PREPEND digits "0")
        math(EXPR count "${count} + 1")
    endwhile()
    set(${result} "${digits}" PARENT_SCOPE)
endfunction()
tq7_udev_hex(TQ7_VENDOR_ID tq7_udev_vendor)
tq7_udev_hex(TQ7_PRODUCT_ID tq7_udev_product)
configure_file("${tq7_packaging_dir}/70-kelvara-tq7.rules.in" "${tq7_generated_dir}/70-kelvara-tq7.rules" @ONLY)

# The program and its launcher.
install(TARGETS TQ7Control_Standalone RUNTIME DESTINATION bin)
install(CODE "set(tq7_launcher_name \"${tq7_launcher_name}\")
set(tq7_program_name \"$<TARGET_FILE_NAME:TQ7Control_Standalone>\")")
install(CODE [[
    set(tq7_launcher "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${tq7_launcher_name}")
    message(STATUS "Installing: ${tq7_launcher} -> ${tq7_program_name}")
    file(CREATE_LINK "${tq7_program_name}" "${tq7_launcher}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/bin/${tq7_launcher_name}")
]])

# The command-line program (its manual page and bash completion follow below with the others).
install(TARGETS TQ7CommandLineProgram RUNTIME DESTINATION bin)

# The desktop entry starts the launcher by its full path: ~/.local/bin is not always on the
# desktop session's PATH. The path is known only at install time (--prefix may change it).
install(CODE "set(tq7_desktop_template \"${tq7_packaging_dir}/kelvara-tq7-control.desktop.in\")
set(tq7_desktop_file \"${tq7_generated_dir}/kelvara-tq7-control.desktop\")")
install(CODE [[
    set(tq7_desktop_tryexec "${CMAKE_INSTALL_PREFIX}/bin/${tq7_launcher_name}")
    # Exec quoting: backslash, quote, backquote and dollar are escaped inside quotes, the
    # backslash once more for the string value itself, and % doubled for the field codes.
    string(REPLACE "\\" "\\\\\\\\" tq7_quoted "${tq7_desktop_tryexec}")
    string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" tq7_quoted "${tq7_quoted}")
    string(REPLACE "%" "%%" tq7_quoted "${tq7_quoted}")
    set(tq7_desktop_exec "\"${tq7_quoted}\"")
    configure_file("${tq7_desktop_template}" "${tq7_desktop_file}" @ONLY)
]])
install(FILES "${tq7_generated_dir}/kelvara-tq7-control.desktop" DESTINATION share/applications)
install(FILES "${tq7_packaging_dir}/kelvara-tq7-control.svg" DESTINATION share/icons/hicolor/scalable/apps)

# The udev rule, and how to bring it into effect when it landed where udev does not look.
install(FILES "${tq7_generated_dir}/70-kelvara-tq7.rules" DESTINATION "${TQ7_UDEV_RULES_DIR}")
install(CODE "set(tq7_udev_rules_dir \"${TQ7_UDEV_RULES_DIR}\")")
install(CODE [[
    if(IS_ABSOLUTE "${tq7_udev_rules_dir}")
        set(tq7_rule "${tq7_udev_rules_dir}/70-kelvara-tq7.rules")
    else()
        set(tq7_rule "${CMAKE_INSTALL_PREFIX}/${tq7_udev_rules_dir}/70-kelvara-tq7.rules")
    endif()
    cmake_path(NORMAL_PATH tq7_rule)
    if(NOT "$ENV{DESTDIR}" STREQUAL "")
        # A staged install: the package's own scripts reload udev.
    elseif(tq7_rule MATCHES "^(/etc|/usr/lib|/lib|/run)/udev/rules\\.d/")
        message(STATUS "udev rule in place; reload it and replug the unit: sudo udevadm control --reload-rules && sudo udevadm trigger")
    else()
        message(STATUS "udev reads no rules from ${tq7_rule}; to open units without root: "
                       "sudo cp '${tq7_rule}' /etc/udev/rules.d/ && sudo udevadm control --reload-rules && sudo udevadm trigger")
    endif()
]])

# The manual pages (the command line's where the source has it) and the command line's bash
# completion. Manual pages are installed compressed, as Debian asks; man reads them either way.
find_program(TQ7_GZIP gzip REQUIRED)
function(tq7_compressed target file)
    add_custom_command(OUTPUT "${file}.gz"
        COMMAND "${TQ7_GZIP}" -9nkf "${file}"
        DEPENDS "${file}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${file}.gz")
endfunction()
configure_file("${tq7_packaging_dir}/kelvara-tq7-control.1" "${tq7_generated_dir}/kelvara-tq7-control.1" COPYONLY)
tq7_compressed(tq7_program_manual_page "${tq7_generated_dir}/kelvara-tq7-control.1")
install(FILES "${tq7_generated_dir}/kelvara-tq7-control.1.gz" DESTINATION share/man/man1)
if(EXISTS "${tq7_packaging_dir}/kelvara-tq7.1")
    configure_file("${tq7_packaging_dir}/kelvara-tq7.1" "${tq7_generated_dir}/kelvara-tq7.1" COPYONLY)
    tq7_compressed(tq7_manual_page "${tq7_generated_dir}/kelvara-tq7.1")
    install(FILES "${tq7_generated_dir}/kelvara-tq7.1.gz" DESTINATION share/man/man1)
endif()
if(EXISTS "${tq7_packaging_dir}/kelvara-tq7.bash-completion")
    install(FILES "${tq7_packaging_dir}/kelvara-tq7.bash-completion"
            DESTINATION share/bash-completion/completions RENAME kelvara-tq7)
endif()

# The plug-in bundles, whole folders, into the folder the prefix calls for.
if(TARGET TQ7Control_VST3 AND TARGET TQ7Control_LV2)
    install(CODE "set(tq7_vst3_dir \"${TQ7_VST3_DIR}\")
set(tq7_lv2_dir \"${TQ7_LV2_DIR}\")
set(tq7_vst3_binary \"$<TARGET_FILE:TQ7Control_VST3>\")
set(tq7_lv2_binary \"$<TARGET_FILE:TQ7Control_LV2>\")
set(tq7_strip \"${CMAKE_STRIP}\")")
    install(CODE [[
        function(tq7_plugin_folder result configured user_folder system_folder)
            set(home "$ENV{HOME}")
            cmake_path(NORMAL_PATH home)
            string(REGEX REPLACE "/$" "" home "${home}")
            set(prefix "${CMAKE_INSTALL_PREFIX}")
            cmake_path(NORMAL_PATH prefix)
            string(REGEX REPLACE "/$" "" prefix "${prefix}")
            if(IS_ABSOLUTE "${configured}")
                set(folder "${configured}")
            elseif(NOT configured STREQUAL "")
                set(folder "${prefix}/${configured}")
            else()
                string(FIND "${prefix}/" "${home}/" position)
                if(NOT home STREQUAL "" AND position EQUAL 0)
                    set(folder "${home}/${user_folder}")
                else()
                    set(folder "${prefix}/${system_folder}")
                endif()
            endif()
            set(${result} "${folder}" PARENT_SCOPE)
        endfunction()

        # The VST3 binary sits in <bundle>/Contents/<architecture>-linux, the LV2 one in <bundle>.
        cmake_path(GET tq7_vst3_binary PARENT_PATH tq7_vst3_bundle)
        cmake_path(GET tq7_vst3_bundle PARENT_PATH tq7_vst3_bundle)
        cmake_path(GET tq7_vst3_bundle PARENT_PATH tq7_vst3_bundle)
        cmake_path(GET tq7_lv2_binary PARENT_PATH tq7_lv2_bundle)

        tq7_plugin_folder(tq7_vst3_folder "${tq7_vst3_dir}" ".vst3" "lib/vst3")
        tq7_plugin_folder(tq7_lv2_folder "${tq7_lv2_dir}" ".lv2" "lib/lv2")
        file(INSTALL DESTINATION "${tq7_vst3_folder}" TYPE DIRECTORY FILES "${tq7_vst3_bundle}" USE_SOURCE_PERMISSIONS)
        file(INSTALL DESTINATION "${tq7_lv2_folder}" TYPE DIRECTORY FILES "${tq7_lv2_bundle}" USE_SOURCE_PERMISSIONS)

        # --strip (and packages) strip the plug-ins' binaries as install(TARGETS) strips programs.
        if(CMAKE_INSTALL_DO_STRIP AND tq7_strip)
            foreach(kind vst3 lv2)
                cmake_path(RELATIVE_PATH tq7_${kind}_binary BASE_DIRECTORY "${tq7_${kind}_bundle}" OUTPUT_VARIABLE inside)
                cmake_path(GET tq7_${kind}_bundle FILENAME bundle_name)
                set(installed "$ENV{DESTDIR}${tq7_${kind}_folder}/${bundle_name}/${inside}")
                message(STATUS "Stripping: ${installed}")
                execute_process(COMMAND "${tq7_strip}" --strip-unneeded "${installed}" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()
    ]])
endif()
