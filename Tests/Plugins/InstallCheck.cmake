# Installs the build three ways and checks each tree: a system-like prefix, a prefix in the home
# folder (plug-ins go to ~/.vst3 and ~/.lv2), and a staged /usr install as a package build does
# it. The host checks then load the plug-ins from the installed system-like tree.
#
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DVENDOR=1209 -DPRODUCT=0001 -DLV2_CHECK=... -DVST3_CHECK=... -P InstallCheck.cmake

set(product "Kelvara TQ7 Control")

function(expect_equal actual expected what)
    if(NOT actual STREQUAL expected)
        message(SEND_ERROR "${what}: '${actual}', expected '${expected}'")
    endif()
endfunction()

function(expect_file path)
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        message(SEND_ERROR "missing: ${path}")
    endif()
endfunction()

function(expect_absent path)
    if(EXISTS "${path}")
        message(SEND_ERROR "should not exist: ${path}")
    endif()
endfunction()

function(run_install prefix home)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "HOME=${home}" ${ARGN}
                            "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "install into ${prefix} failed:\n${output}")
    endif()
endfunction()

# The program, its launcher and the desktop entry that starts it by full path.
function(expect_program root prefix)
    expect_file("${root}${prefix}/bin/${product}")
    file(READ_SYMLINK "${root}${prefix}/bin/kelvara-tq7-control" target)
    expect_equal("${target}" "${product}" "launcher target")

    set(desktop "${root}${prefix}/share/applications/kelvara-tq7-control.desktop")
    expect_file("${desktop}")
    file(STRINGS "${desktop}" exec REGEX "^Exec=")
    expect_equal("${exec}" "Exec=\"${prefix}/bin/kelvara-tq7-control\"" "desktop entry")
    expect_file("${root}${prefix}/share/icons/hicolor/scalable/apps/kelvara-tq7-control.svg")
    expect_file("${root}${prefix}/bin/kelvara-tq7")
    expect_file("${root}${prefix}/share/man/man1/kelvara-tq7.1.gz")
    expect_file("${root}${prefix}/share/bash-completion/completions/kelvara-tq7")
endfunction()

function(expect_bundles vst3_folder lv2_folder)
    file(GLOB vst3_binary "${vst3_folder}/${product}.vst3/Contents/*-linux/${product}.so")
    if(NOT vst3_binary)
        message(SEND_ERROR "missing: ${vst3_folder}/${product}.vst3/Contents/<architecture>-linux/${product}.so")
    endif()
    foreach(file IN ITEMS "lib${product}.so" manifest.ttl dsp.ttl)
        expect_file("${lv2_folder}/${product}.lv2/${file}")
    endforeach()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/home")
set(home "${WORK_DIR}/home")

# 1. A system-like prefix: everything below it, nothing in the home folder.
set(system "${WORK_DIR}/usr")
run_install("${system}" "${home}")
expect_program("" "${system}")
expect_bundles("${system}/lib/vst3" "${system}/lib/lv2")
file(STRINGS "${system}/lib/udev/rules.d/70-kelvara-tq7.rules" rules REGEX "^SUBSYSTEM")
expect_equal("${rules}"
             "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"${VENDOR}\", ATTRS{idProduct}==\"${PRODUCT}\", TAG+=\"uaccess\";SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"${VENDOR}\", ATTRS{idProduct}==\"${PRODUCT}\", TAG+=\"uaccess\""
             "udev rule")
file(GLOB home_entries "${home}/*" "${home}/.*")
expect_equal("${home_entries}" "" "written into the home folder")

# The installed command-line program runs.
execute_process(COMMAND "${system}/bin/kelvara-tq7" --help RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "kelvara-tq7 list")
    message(SEND_ERROR "installed kelvara-tq7 --help failed (${result}):\n${output}")
endif()

# The installed bundles load and work, not only the ones in the build tree.
foreach(check IN ITEMS "TQ7_LV2_PATH=${system}/lib/lv2;${LV2_CHECK}"
                       "TQ7_VST3_BUNDLE=${system}/lib/vst3/${product}.vst3;${VST3_CHECK}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${check} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "host check on the installed tree failed:\n${output}")
    endif()
endforeach()
file(REMOVE_RECURSE "${system}")

# 2. A prefix in the home folder: the plug-ins go where hosts look for a user's plug-ins.
run_install("${home}/.local" "${home}")
expect_program("" "${home}/.local")
expect_bundles("${home}/.vst3" "${home}/.lv2")
expect_absent("${home}/.local/lib/vst3")
expect_absent("${home}/.local/lib/lv2")
file(REMOVE_RECURSE "${home}")
file(MAKE_DIRECTORY "${home}")

# 3. A package build: /usr staged below DESTDIR, the entry still naming /usr.
set(stage "${WORK_DIR}/stage")
run_install("/usr" "${home}" "DESTDIR=${stage}")
expect_program("${stage}" "/usr")
expect_bundles("${stage}/usr/lib/vst3" "${stage}/usr/lib/lv2")
expect_file("${stage}/usr/lib/udev/rules.d/70-kelvara-tq7.rules")

file(REMOVE_RECURSE "${WORK_DIR}")
