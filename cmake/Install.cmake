# Where an installation puts the program's parts, and the rules for the files that are not
# targets. The programs' own install rules sit in their folders and use the folders named here.
#
#   bin/kelmar                         the controller
#   libexec/kelmar/                    helper programs, the plug-in host, add-on runtimes
#   <libdir>/kelmar/                   the virtual-camera library
#   share/kelmar/                      the test-pattern catalogue and the license files
#   share/applications, icons, metainfo, man/man1
include(GNUInstallDirs)

set(KELMAR_INSTALL_HELPERDIR ${CMAKE_INSTALL_LIBEXECDIR}/kelmar)
set(KELMAR_INSTALL_LIBRARYDIR ${CMAKE_INSTALL_LIBDIR}/kelmar)
set(KELMAR_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/kelmar)
set(KELMAR_APP_ID io.kelmar.Kelmar)
set(KELMAR_RELEASE_DATE 2026-12-17)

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

# Data: what the source holds of it (the folder itself always, so lookups find the installation).
install(DIRECTORY DESTINATION ${KELMAR_INSTALL_DATADIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/assets/testpatterns)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/testpatterns DESTINATION ${KELMAR_INSTALL_DATADIR}/assets)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/LICENSE)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${KELMAR_INSTALL_DATADIR})
endif()

# Desktop integration.
set(_linux ${CMAKE_SOURCE_DIR}/assets/linux)
install(FILES ${_linux}/${KELMAR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${_linux}/${KELMAR_APP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/linux/${KELMAR_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/linux/${KELMAR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(_size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/kelmar3/windows/png/KELMAR3_${_size}x${_size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME ${KELMAR_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/kelmar3/kelmar3.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KELMAR_APP_ID}.svg)

# Manual pages, with the installed folders filled in.
set(KELMAR_MAN_LIBEXECDIR ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kelmar)
set(KELMAR_MAN_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/kelmar)
file(GLOB _man_pages CONFIGURE_DEPENDS ${_linux}/man/*.1)
foreach(_page ${_man_pages})
  get_filename_component(_name ${_page} NAME)
  configure_file(${_page} ${CMAKE_BINARY_DIR}/linux/man/${_name} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/linux/man/${_name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# `cpack -G DEB` in the build folder: the package's dependencies come from the installed binaries.
set(CPACK_PACKAGE_NAME kelmar)
set(CPACK_PACKAGE_VENDOR "KELMAR")
set(CPACK_PACKAGE_CONTACT "KELMAR maintainers <kelmar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live video playout controller")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GStreamer elements and the Qt platform plug-in are loaded at run time, so no library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-gl, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-pipewire, libreoffice-impress")
include(CPack)
