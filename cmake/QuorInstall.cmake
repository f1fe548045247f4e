# Installing Quor Manager as a desktop application, and its packages.
#
#   cmake --install <build> [--prefix /usr]    the programs, the launcher entry, the icons,
#                                              the AppStream data and the package documents
#   tools/package.sh                           the .deb and the tarball (CPack)
#
# Everything takes its version from project(VERSION) in CMakeLists.txt.

include(GNUInstallDirs)

# The application's reverse-DNS id: the desktop entry, the icon and the AppStream data are named by it.
set(QUOR_APP_ID com.pellmark.QuorManager)
# The date of this release (AppStream data, changelog), set with the version.
set(QUOR_RELEASE_DATE 2026-12-18)
set(QUOR_PACKAGE_MAINTAINER "Quor Manager developers <quor-manager@example.org>"
    CACHE STRING "The package's maintainer line, Name <address>")
set(QUOR_LINUX_DIR ${PROJECT_SOURCE_DIR}/resources/linux)
set(QUOR_ICON_DIR ${PROJECT_SOURCE_DIR}/resources/icons)
set(QUOR_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

# --- The programs -------------------------------------------------------------
install(TARGETS QuorManager RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool quor-sim quor-sim-probe)
    if(TARGET ${tool})
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# Elsewhere (a Windows cross-build) the programs alone, in a zip.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_PACKAGE_NAME quor-manager)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_GENERATOR ZIP)
    include(CPack)
    return()
endif()

# --- Desktop integration ------------------------------------------------------
install(FILES ${QUOR_LINUX_DIR}/${QUOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${QUOR_LINUX_DIR}/${QUOR_APP_ID}.metainfo.xml.in
               ${QUOR_GENERATED_DIR}/${QUOR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${QUOR_GENERATED_DIR}/${QUOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The PNG sizes are rendered from the SVG by tools/make-icons.sh and kept in the repository.
install(FILES ${QUOR_ICON_DIR}/${QUOR_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
file(GLOB QUOR_ICON_SIZES RELATIVE ${QUOR_ICON_DIR}/hicolor CONFIGURE_DEPENDS ${QUOR_ICON_DIR}/hicolor/*)
foreach(size IN LISTS QUOR_ICON_SIZES)
    install(FILES ${QUOR_ICON_DIR}/hicolor/${size}/apps/${QUOR_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()

# --- Package documents: the copyright file and a compressed changelog, as Debian expects ------
execute_process(COMMAND date -u -R -d "${QUOR_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE QUOR_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${QUOR_LINUX_DIR}/changelog.in ${QUOR_GENERATED_DIR}/changelog @ONLY)
find_program(QUOR_GZIP gzip REQUIRED)
# -n: no name or time stamp in the archive, so the same sources give the same bytes.
execute_process(COMMAND ${QUOR_GZIP} -9 -n -c ${QUOR_GENERATED_DIR}/changelog
                OUTPUT_FILE ${QUOR_GENERATED_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
# The framework's licence, and so the terms of the whole build, depend on its major version.
if(QUOR_JUCE_VERSION VERSION_LESS 8)
    file(READ ${QUOR_LINUX_DIR}/copyright-juce7 QUOR_JUCE_COPYRIGHT)
else()
    file(READ ${QUOR_LINUX_DIR}/copyright-juce8 QUOR_JUCE_COPYRIGHT)
endif()
string(STRIP "${QUOR_JUCE_COPYRIGHT}" QUOR_JUCE_COPYRIGHT)
configure_file(${QUOR_LINUX_DIR}/copyright.in ${QUOR_GENERATED_DIR}/copyright @ONLY)
# Named by the package, not by project(): /usr/share/doc/quor-manager.
install(FILES ${QUOR_GENERATED_DIR}/copyright ${QUOR_GENERATED_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quor-manager)

# A manual page for each installed program, compressed the same way.
file(MAKE_DIRECTORY ${QUOR_GENERATED_DIR}/man)
foreach(program quor-manager quor-sim quor-sim-probe)
    if(program STREQUAL "quor-manager" OR TARGET ${program})
        set(page ${QUOR_LINUX_DIR}/man/${program}.1)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
        execute_process(COMMAND ${QUOR_GZIP} -9 -n -c ${page}
                        OUTPUT_FILE ${QUOR_GENERATED_DIR}/man/${program}.1.gz COMMAND_ERROR_IS_FATAL ANY)
        install(FILES ${QUOR_GENERATED_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()

# --- Packages: a .deb and a tarball of the same installed tree -----------------------------
set(CPACK_PACKAGE_NAME quor-manager)
set(CPACK_PACKAGE_VENDOR "The Quor Manager developers")
set(CPACK_PACKAGE_CONTACT "${QUOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for the Quor synthesizer: firmware updates over MIDI")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_FILE_NAME quor-manager-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps; CPack adds them to the list below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the framework opens at run time, which dpkg-shlibdeps cannot see: the X libraries
# (Xlib and XShm; the cursor, Xinerama and XRandR extensions; the screensaver lock), and
# for text, /etc/fonts/fonts.conf, where it reads the font folders, and a font to find there.
set(QUOR_RUNTIME_DEPENDS
    libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2 libxss1
    fontconfig-config "fonts-dejavu-core | fonts-liberation2 | fonts-liberation")
list(JOIN QUOR_RUNTIME_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The framework's file dialog runs zenity or kdialog where one is installed and shows its
# own otherwise. Only suggested: either brings over 200 packages, zenity a web engine too.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zenity | kdialog")
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quor Manager talks to the Quor hardware synthesizer over MIDI, only with
SysEx messages. It shows the synthesizer's system information, checks a
firmware update file before anything is sent, and sends the update message
by message, each only after the synthesizer acknowledged the one before.

The package also holds quor-sim, a simulated synthesizer on virtual MIDI
ports, and quor-sim-probe, which talks to it from scripts.")
# The installed files belong to root, whoever builds the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# --- Checks of the installed form (ctest -L package) -------------------------------------
if(QUOR_BUILD_TESTS)
    # The standard validators; each fails on errors (appstreamcli on warnings too).
    add_test(NAME package_desktop_entry COMMAND desktop-file-validate ${QUOR_LINUX_DIR}/${QUOR_APP_ID}.desktop)
    add_test(NAME package_metainfo
             COMMAND appstreamcli validate --no-net ${QUOR_GENERATED_DIR}/${QUOR_APP_ID}.metainfo.xml)
    # Builds the packages from this build tree, runs lintian on the .deb, installs into a
    # temporary root and starts the installed quor-manager until its window appears.
    add_test(NAME package_install
             COMMAND ${PROJECT_SOURCE_DIR}/tools/check-package.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(package_desktop_entry package_metainfo PROPERTIES LABELS package TIMEOUT 60)
    # The installed program takes the host-wide single-instance lock, like app_window.
    set_tests_properties(package_install PROPERTIES LABELS package TIMEOUT 600 RUN_SERIAL TRUE)
    # The .deb installed with --no-install-recommends into a clean minimal Debian 12 root (made
    # once, then cached) and started there under Xvfb until its window draws text. About 45 s
    # the first time, 15 s after; needs root and the Debian archive, skipped as another user.
    add_test(NAME package_clean_root
             COMMAND ${PROJECT_SOURCE_DIR}/tools/check-clean-root.sh ${PROJECT_BINARY_DIR} bookworm)
    set_tests_properties(package_clean_root PROPERTIES LABELS package TIMEOUT 900 SKIP_RETURN_CODE 77)
endif()
