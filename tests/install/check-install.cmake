# Installs BUILD_DIR into a fresh prefix below WORK_DIR and checks what an installation must hold:
# its layout, the release marker, the data files the program reads, the documents, manual pages
# filled in for this prefix, the version in every place, the stock validators, and the installed
# programs answering --version without writing a file.
file(REMOVE_RECURSE ${WORK_DIR})
set(P ${WORK_DIR}/prefix)
set(HOME ${WORK_DIR}/home)
file(MAKE_DIRECTORY ${HOME})

function(fail)
  string(JOIN "" _text ${ARGN})
  message(FATAL_ERROR "${_text}")
endfunction()

function(expect_file path)
  if(NOT EXISTS ${P}/${path} OR IS_DIRECTORY ${P}/${path})
    fail("missing after install: ${path}")
  endif()
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${P}
  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  fail("cmake --install failed (${_rc}): ${_err}")
endif()

set(_helpers kelmar-addon-manager kelmar-addon-runtime-probe kelmar-operator-monitor kelmar-pfl-output
  kelmar-pdf-worker kelmar-virtual-camera-host audio-addons/kelmar-vst3-addon)
set(_programs ${BINDIR}/kelmar)
foreach(_helper ${_helpers})
  list(APPEND _programs ${HELPERDIR}/${_helper})
endforeach()
set(_files ${LIBRARYDIR}/kelmar-virtual-camera.so
  ${DATADIR}/applications/${APP_ID}.desktop ${DATADIR}/metainfo/${APP_ID}.metainfo.xml
  ${DATADIR}/icons/hicolor/scalable/apps/${APP_ID}.svg
  ${DATADIR}/kelmar/LICENSE/README.html ${DATADIR}/kelmar/LICENSE/THIRD-PARTY-NOTICES.md
  ${DATADIR}/kelmar/assets/testpatterns/catalog.json ${DOCDIR}/copyright ${DOCDIR}/changelog.gz)
foreach(_size 16 32 48 64 128 256)
  list(APPEND _files ${DATADIR}/icons/hicolor/${_size}x${_size}/apps/${APP_ID}.png)
endforeach()
set(_pages kelmar kelmar-addon-manager kelmar-addon-runtime-probe kelmar-operator-monitor kelmar-pfl-output
  kelmar-pdf-worker kelmar-virtual-camera-host kelmar-vst3-addon)
foreach(_page ${_pages})
  list(APPEND _files ${MANDIR}/man1/${_page}.1.gz)
endforeach()
foreach(_f ${_programs} ${_files})
  expect_file(${_f})
endforeach()
foreach(_f ${_programs})
  file(READ ${P}/${_f} _magic LIMIT 4 HEX)
  if(NOT _magic STREQUAL "7f454c46")
    fail("not a program: ${_f}")
  endif()
endforeach()
# Nothing of the build tree's flat layout may leak into bin/.
file(GLOB _bin RELATIVE ${P}/${BINDIR} ${P}/${BINDIR}/*)
if(NOT _bin STREQUAL "kelmar")
  fail("bin/ holds more than the controller: ${_bin}")
endif()

# An installation is a release: its marker lies with its data.
file(READ ${P}/${DATADIR}/kelmar/kelmar-distribution.txt _marker)
if(NOT _marker STREQUAL "KELMAR3\n")
  fail("the release marker holds \"${_marker}\"")
endif()
# Every test pattern the catalogue names is there.
file(READ ${P}/${DATADIR}/kelmar/assets/testpatterns/catalog.json _catalog)
string(JSON _count LENGTH "${_catalog}")
if(_count LESS 1)
  fail("the test pattern catalogue is empty")
endif()
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  string(JSON _name GET "${_catalog}" ${_i})
  set(_medium ${P}/${DATADIR}/kelmar/assets/testpatterns/media/${_name})
  file(SIZE ${_medium} _size)
  if(_size LESS 1000)
    fail("test pattern ${_name}: ${_size} bytes")
  endif()
endforeach()
# The licence the About window opens, and the same text in the copyright file.
file(READ ${P}/${DATADIR}/kelmar/LICENSE/README.html _readme)
file(READ ${P}/${DOCDIR}/copyright _copyright)
if(NOT _readme MATCHES "<pre>\nKELMAR licence\n" OR NOT _copyright MATCHES "\nLicense: LicenseRef-KELMAR\n KELMAR licence\n \\.\n"
   OR NOT _copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  fail("the licence is missing from README.html or the copyright file")
endif()

# The manual pages name this prefix's folders and the project's version.
foreach(_page ${_pages})
  execute_process(COMMAND gzip -dc ${P}/${MANDIR}/man1/${_page}.1.gz OUTPUT_VARIABLE _man RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR _man MATCHES "@[A-Z_]+@")
    fail("${_page}.1.gz: not readable, or an unfilled placeholder")
  endif()
  string(REPLACE "\\-" "-" _man "${_man}")
  string(FIND "${_man}" "\"KELMAR ${VERSION}\" \"User Commands\"" _version_at)
  string(FIND "${_man}" "${P}/${HELPERDIR}" _folder_at)
  if(_version_at LESS 0 OR _folder_at LESS 0)
    fail("${_page}.1.gz does not carry version ${VERSION} and the helper folder ${P}/${HELPERDIR}")
  endif()
endforeach()

# One version: a pre-release sorts before its release in the package, and the changelog and the
# metainfo carry the package's version.
if(PRERELEASE)
  execute_process(COMMAND ${DPKG} --compare-versions ${PACKAGE_VERSION} lt ${RELEASE_VERSION} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    fail("package version ${PACKAGE_VERSION} does not sort before its release ${RELEASE_VERSION}")
  endif()
endif()
execute_process(COMMAND ${DPKG_PARSECHANGELOG} -l ${CHANGELOG} -S Version OUTPUT_VARIABLE _logged
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _logged STREQUAL PACKAGE_VERSION)
  fail("the changelog's newest entry is \"${_logged}\", the package version ${PACKAGE_VERSION}: add an entry")
endif()
file(READ ${P}/${DATADIR}/metainfo/${APP_ID}.metainfo.xml _metainfo)
string(FIND "${_metainfo}" "<release version=\"${PACKAGE_VERSION}\"" _at)
if(_at LESS 0)
  fail("the metainfo's release is not ${PACKAGE_VERSION}")
endif()

execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${P}/${DATADIR}/applications/${APP_ID}.desktop
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0 OR NOT _out STREQUAL "")
  fail("desktop-file-validate: ${_out}")
endif()
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --explain ${P}/${DATADIR}/metainfo/${APP_ID}.metainfo.xml
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
  fail("appstreamcli validate: ${_out}")
endif()

# The installed programs from the prefix, with a home of their own and no display: the version,
# and no file written for asking.
set(_env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM HOME=${HOME} XDG_CONFIG_HOME=${HOME}/.config
  XDG_DATA_HOME=${HOME}/.local/share XDG_CACHE_HOME=${HOME}/.cache XDG_STATE_HOME=${HOME}/.local/state)
foreach(_program ${_programs})
  get_filename_component(_name ${_program} NAME)
  if(_name STREQUAL "kelmar")
    set(_name KELMAR)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} ${P}/${_program} --version WORKING_DIRECTORY ${HOME}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err TIMEOUT 30)
  if(NOT _rc EQUAL 0 OR NOT _out STREQUAL "${_name} ${VERSION}\n" OR NOT _err STREQUAL "")
    fail("${_program} --version from the prefix: exit ${_rc}, output: ${_out}${_err}")
  endif()
endforeach()
file(GLOB_RECURSE _written LIST_DIRECTORIES true ${HOME}/*)
if(_written)
  fail("asking for the version wrote into the home: ${_written}")
endif()
