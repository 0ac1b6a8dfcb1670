# Packages made from the build folder's own artefacts, so nothing is compiled twice:
#   Linux:   a Debian package, by CPack's DEB generator from what `cmake --install` installs
#            (cmake --build build/release --target package, or cpack in the build folder).
#   Windows: the installer, by makensis from packaging/windows/kelvara-tq7-control.nsi (target
#            tq7_installer, part of the Windows build when makensis is there).
# The version is the project's.

set(tq7_package_name "kelvara-tq7-control")
set(tq7_package_maintainer "Brisquel Audio <support@brisquel.example>")

if(WIN32)
    if(NOT TARGET TQ7Control_Standalone OR NOT TARGET TQ7Control_VST3)
        return()
    endif()
    find_program(TQ7_MAKENSIS makensis)
    if(NOT TQ7_MAKENSIS)
        message(STATUS "Windows installer: not built (makensis not found; Debian package nsis)")
        return()
    endif()

    # tq7_nsis_installer(<target> <version> <output>): the installer of this build's program and
    # VST3 bundle, under the version given (the tests also make one of an older version).
    function(tq7_nsis_installer target version output)
        set(script "${PROJECT_SOURCE_DIR}/packaging/windows/kelvara-tq7-control.nsi")
        cmake_path(GET output PARENT_PATH folder)
        add_custom_command(OUTPUT "${output}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
            COMMAND "${TQ7_MAKENSIS}" -V2 -NOCD
                    "-DVERSION=${version}"
                    "-DPROGRAM=$<TARGET_FILE:TQ7Control_Standalone>"
                    "-DVST3_BUNDLE=$<TARGET_FILE_DIR:TQ7Control_VST3>/../.."
                    "-DOUTFILE=${output}"
                    "${script}"
            DEPENDS "${script}" TQ7Control_Standalone TQ7Control_VST3
            COMMENT "Windows installer ${output}"
            VERBATIM)
        add_custom_target(${target} ALL DEPENDS "${output}")
    endfunction()

    set(TQ7_INSTALLER "${PROJECT_BINARY_DIR}/packages/KelvaraTQ7Control-${PROJECT_VERSION}-win64.exe")
    tq7_nsis_installer(tq7_installer "${PROJECT_VERSION}" "${TQ7_INSTALLER}")
    return()
endif()

# --- The Debian package -------------------------------------------------------------------------

# The changelog and copyright Debian asks every package to carry, in its documentation folder.
# The changelog's date is the build's (SOURCE_DATE_EPOCH wins, for reproducible packages).
string(TIMESTAMP tq7_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(tq7_package_doc_dir "${PROJECT_BINARY_DIR}/packaging/debian")
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in" "${tq7_package_doc_dir}/changelog" @ONLY)
foreach(script postinst postrm)
    configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/${script}.in" "${tq7_package_doc_dir}/${script}" @ONLY)
endforeach()

tq7_compressed(tq7_package_changelog "${tq7_package_doc_dir}/changelog")
install(FILES "${tq7_package_doc_dir}/changelog.gz" "${PROJECT_SOURCE_DIR}/packaging/linux/copyright"
        DESTINATION "share/doc/${tq7_package_name}")

# lintian's verdicts the package stands by, each with its reason (README, "Installing"). They
# belong to the Debian package only: a staged install into /usr.
install(CODE "set(tq7_lintian_overrides \"${PROJECT_SOURCE_DIR}/packaging/linux/lintian-overrides\")
set(tq7_package_name \"${tq7_package_name}\")")
install(CODE [[
    if(NOT "$ENV{DESTDIR}" STREQUAL "" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        file(INSTALL "${tq7_lintian_overrides}" DESTINATION "/usr/share/lintian/overrides"
             RENAME "${tq7_package_name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
]])

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${tq7_package_name}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Brisquel Audio")
set(CPACK_PACKAGE_CONTACT "${tq7_package_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control for the Kelvara TQ7 hardware equaliser")
# Lines of at most 80 characters, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION "Kelvara TQ7 Control lists Kelvara TQ7 units on USB by serial number,
connects to one and mirrors all of its parameters both ways: a change on
screen goes to the unit, a knob turned on the unit moves the control on
screen. It keeps per-channel presets and sets the unit's brightness.

The package holds the standalone program, the VST3 and LV2 plug-ins (the
same remote control inside a DAW session), the command-line program
kelvara-tq7 and a udev rule that lets the logged-in user open the units
without root.")
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/packages")

# Installed as `cmake --install --prefix /usr` with DESTDIR, so the desktop entry and the plug-in
# folders see /usr, never the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TQ7_PRODUCT_PAGE}")
# Run-time dependencies come from the binaries (dpkg-shlibdeps); only the X11 libraries are named
# here, because the framework opens them with dlopen, where dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrender1, libxrandr2, libxinerama1, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${tq7_package_doc_dir}/postinst;${tq7_package_doc_dir}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# cpack packs what the build folder holds: it does not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
