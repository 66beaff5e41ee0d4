# Where an installation puts the program's parts, and the rules for the files that are not
# targets. The programs' own install rules sit in their folders and use the folders named here.
#
#   bin/kelmar                         the controller
#   libexec/kelmar/                    helper programs, the plug-in host, add-on runtimes
#   lib/<architecture>/kelmar/         the virtual-camera library
#   share/kelmar/                      the release marker, the test patterns and the licence texts
#   share/doc/kelmar/                  copyright and changelog
#   share/applications, icons, metainfo, man/man1
#
# An installation is a release distribution: share/kelmar/kelmar-distribution.txt gives it the
# release profile (KELMAR3). The build tree keeps the development profile; its share/kelmar
# holds the same data files without the marker.
include(GNUInstallDirs)

set(KELMAR_INSTALL_HELPERDIR ${CMAKE_INSTALL_LIBEXECDIR}/kelmar)
# The camera library is private to the program: below the architecture's library folder, where
# Debian keeps private libraries (and which the package's maintainer scripts leave alone).
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(KELMAR_INSTALL_LIBRARYDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/kelmar)
else()
  set(KELMAR_INSTALL_LIBRARYDIR ${CMAKE_INSTALL_LIBDIR}/kelmar)
endif()
set(KELMAR_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/kelmar)
set(KELMAR_APP_ID io.kelmar.Kelmar)
set(KELMAR_RELEASE_DATE 2026-12-17)
set(KELMAR_PACKAGE_MAINTAINER "KELMAR developers <packages@kelmar.io>" CACHE STRING
  "The Debian package's Maintainer: a name and a mail address that reaches the people who build it")

# The programs find each other from their own folder, so the paths between the folders are baked
# in relative (the installation can move as a whole, `cmake --install --prefix` included).
function(_kelmar_relative out from to)
  file(RELATIVE_PATH _rel /kelmar-root/${from} /kelmar-root/${to})
  set(${out} "${_rel}" PARENT_SCOPE)
endfunction()
_kelmar_relative(KELMAR_BIN_TO_LIBEXEC ${CMAKE_INSTALL_BINDIR} ${KELMAR_INSTALL_HELPERDIR})
_kelmar_relative(KELMAR_BIN_TO_DATA ${CMAKE_INSTALL_BINDIR} ${KELMAR_INSTALL_DATADIR})
_kelmar_relative(KELMAR_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${KELMAR_INSTALL_LIBRARYDIR})
_kelmar_relative(KELMAR_LIBEXEC_TO_BIN ${KELMAR_INSTALL_HELPERDIR} ${CMAKE_INSTALL_BINDIR})

# The data folder of the build tree, where the controller in bin/ looks for it: the licence texts
# here, the test patterns from assets/testpatterns. Installed whole.
get_filename_component(KELMAR_BUILD_DATADIR ${CMAKE_BINARY_DIR}/bin/${KELMAR_BIN_TO_DATA} ABSOLUTE)
set(_license ${CMAKE_SOURCE_DIR}/assets/license)
file(READ ${_license}/LICENSE.txt KELMAR_LICENSE_TEXT)
string(REPLACE "&" "&amp;" KELMAR_LICENSE_HTML "${KELMAR_LICENSE_TEXT}")
string(REPLACE "<" "&lt;" KELMAR_LICENSE_HTML "${KELMAR_LICENSE_HTML}")
string(REPLACE ">" "&gt;" KELMAR_LICENSE_HTML "${KELMAR_LICENSE_HTML}")
configure_file(${_license}/README.html.in ${KELMAR_BUILD_DATADIR}/LICENSE/README.html @ONLY)
configure_file(${_license}/THIRD-PARTY-NOTICES.md ${KELMAR_BUILD_DATADIR}/LICENSE/THIRD-PARTY-NOTICES.md COPYONLY)
install(DIRECTORY ${KELMAR_BUILD_DATADIR}/ DESTINATION ${KELMAR_INSTALL_DATADIR})
file(WRITE ${CMAKE_BINARY_DIR}/install/kelmar-distribution.txt "KELMAR3\n")
install(FILES ${CMAKE_BINARY_DIR}/install/kelmar-distribution.txt DESTINATION ${KELMAR_INSTALL_DATADIR})

# The package's documents: the copyright in Debian's machine-readable form, with the licence text
# (a blank line becomes " ."), and the changelog, compressed without a time stamp.
string(REGEX REPLACE "\n+$" "" _text "${KELMAR_LICENSE_TEXT}")
string(REGEX REPLACE "\n\n" "\n.\n" _text "${_text}")
string(REGEX REPLACE "\n" "\n " KELMAR_LICENSE_DEP5 " ${_text}")
configure_file(${_license}/copyright.in ${CMAKE_BINARY_DIR}/install/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
find_program(KELMAR_GZIP gzip REQUIRED)
set(_linux ${CMAKE_SOURCE_DIR}/assets/linux)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_linux}/changelog)
execute_process(COMMAND ${KELMAR_GZIP} -9nc ${_linux}/changelog OUTPUT_FILE ${CMAKE_BINARY_DIR}/install/changelog.gz
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gzip of ${_linux}/changelog failed: ${_rc}")
endif()
install(FILES ${CMAKE_BINARY_DIR}/install/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_linux}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kelmar)

# Desktop integration.
install(FILES ${_linux}/${KELMAR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${_linux}/${KELMAR_APP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/linux/${KELMAR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/linux/${KELMAR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/kelmar3/windows/png/KELMAR3_${_size}x${_size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME ${KELMAR_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/kelmar3/kelmar3.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KELMAR_APP_ID}.svg)

# Manual pages: filled in at install time with the prefix they are installed under (the package's
# /usr, or the one `cmake --install --prefix` names) and compressed.
file(GLOB _man_pages CONFIGURE_DEPENDS ${_linux}/man/*.1)
install(CODE "
  set(KELMAR_VERSION \"${KELMAR_VERSION}\")
  set(KELMAR_RELEASE_DATE \"${KELMAR_RELEASE_DATE}\")
  set(KELMAR_GZIP \"${KELMAR_GZIP}\")
  set(_pages \"${_man_pages}\")
  set(_work \"${CMAKE_BINARY_DIR}/install/man\")
  set(_dirs BINDIR \"${CMAKE_INSTALL_BINDIR}\" LIBEXECDIR \"${KELMAR_INSTALL_HELPERDIR}\"
    LIBRARYDIR \"${KELMAR_INSTALL_LIBRARYDIR}\" DATADIR \"${KELMAR_INSTALL_DATADIR}\"
    DOCDIR \"${CMAKE_INSTALL_DOCDIR}\" MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallManPages.cmake\")")

# `cpack -G DEB` in the build folder: kelmar_<version>_<architecture>.deb, its Depends from the
# installed binaries, stripped, with their debug symbols in kelmar-dbgsym_<version>_<architecture>.ddeb.
set(CPACK_PACKAGE_NAME kelmar)
set(CPACK_PACKAGE_VENDOR "KELMAR")
set(CPACK_PACKAGE_CONTACT "${KELMAR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live video playout controller")
set(CPACK_PACKAGE_DESCRIPTION "KELMAR plays out playlists of media files, stills, PDF and presentation
documents and live inputs. The operator previews and trims each item in an
EDIT player and takes it ON AIR through two alternating decks with
crossfades, fade to black, a DSK layer and a BGM player.

The program picture is shown full-screen on an output display and its sound
is sent to an audio device; video switchers, MIDI controllers, macros and
add-ons follow along. A Return Monitor window, a PFL output and a virtual
camera are included.")
set(CPACK_PACKAGE_VERSION ${KELMAR_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${KELMAR_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Strips the binaries itself, their debug sections going into the -dbgsym package by build id.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/FixDebugSymbolsPackage.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the program loads at run time, which no library names: the GStreamer elements of playback,
# sound and the GL program picture, and Qt's SVG image plug-in for the skins (Qt's X11 platform
# plug-in comes with libqt6gui6).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-gl, libqt6svg6")
# H.264 and the other codecs, the documents' encoder, the virtual camera's PipeWire source,
# presentations, Qt's own translations, the Japanese UI's font, the About window's and the switcher
# reports' desktop helpers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-pipewire, libreoffice-impress, qt6-translations-l10n, fonts-noto-cjk, xdg-utils")
include(CPack)
