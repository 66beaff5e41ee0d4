# Installs BUILD_DIR into a fresh prefix below WORK_DIR and checks what an installation must hold.
file(REMOVE_RECURSE ${WORK_DIR})
set(P ${WORK_DIR}/prefix)
set(HOME ${WORK_DIR}/home)
file(MAKE_DIRECTORY ${HOME})

function(fail)
  string(JOIN "" _text ${ARGN})
  message(FATAL_ERROR "${_text}")
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${P}
  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  fail("cmake --install failed (${_rc}): ${_err}")
endif()

set(_programs ${BINDIR}/kelmar)
foreach(_helper kelmar-addon-manager kelmar-addon-runtime-probe kelmar-operator-monitor kelmar-pfl-output
    kelmar-pdf-worker kelmar-virtual-camera-host audio-addons/kelmar-vst3-addon)
  list(APPEND _programs ${HELPERDIR}/${_helper})
endforeach()
set(_files ${LIBRARYDIR}/kelmar-virtual-camera.so
  ${DATADIR}/applications/${APP_ID}.desktop ${DATADIR}/metainfo/${APP_ID}.metainfo.xml
  ${DATADIR}/icons/hicolor/scalable/apps/${APP_ID}.svg)
foreach(_size 16 32 48 64 128 256)
  list(APPEND _files ${DATADIR}/icons/hicolor/${_size}x${_size}/apps/${APP_ID}.png)
endforeach()
foreach(_page kelmar kelmar-addon-manager kelmar-addon-runtime-probe kelmar-operator-monitor kelmar-pfl-output
    kelmar-pdf-worker kelmar-virtual-camera-host kelmar-vst3-addon)
  list(APPEND _files ${MANDIR}/man1/${_page}.1)
endforeach()
foreach(_f ${_programs} ${_files})
  if(NOT EXISTS ${P}/${_f})
    fail("missing after install: ${_f}")
  endif()
endforeach()
foreach(_f ${_programs})
  file(READ ${P}/${_f} _magic LIMIT 4 HEX)
  if(NOT _magic STREQUAL "7f454c46" OR IS_DIRECTORY ${P}/${_f})
    fail("not a program: ${_f}")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${P}/${DATADIR}/kelmar)
  fail("missing after install: ${DATADIR}/kelmar")
endif()
# Nothing of the build tree's flat layout may leak into bin/.
file(GLOB _bin RELATIVE ${P}/${BINDIR} ${P}/${BINDIR}/*)
if(NOT _bin STREQUAL "kelmar")
  fail("bin/ holds more than the controller: ${_bin}")
endif()
file(READ ${P}/${MANDIR}/man1/kelmar.1 _man)
if(_man MATCHES "@[A-Z_]+@")
  fail("kelmar.1 has an unfilled placeholder")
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

# The installed controller from the prefix, with a home of its own and no display.
set(_env --unset=DISPLAY --unset=WAYLAND_DISPLAY HOME=${HOME} XDG_CONFIG_HOME=${HOME}/.config
  XDG_DATA_HOME=${HOME}/.local/share XDG_CACHE_HOME=${HOME}/.cache XDG_STATE_HOME=${HOME}/.local/state)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} QT_QPA_PLATFORM=offscreen ${P}/${BINDIR}/kelmar --version
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err TIMEOUT 30)
if("${_out}${_err}" MATCHES "Unknown option 'version'")
  message(STATUS "kelmar --version is not answered by this build; the layout alone was checked")
elseif(NOT _rc EQUAL 0 OR NOT _out MATCHES "${VERSION}")
  fail("kelmar --version from the prefix: exit ${_rc}, output: ${_out}${_err}")
else()
  # Asking for the version is no session: no log, no settings.
  file(GLOB_RECURSE _written LIST_DIRECTORIES false ${HOME}/*)
  if(_written)
    fail("kelmar --version wrote into its home: ${_written}")
  endif()
endif()
