# Builds the Debian package of BUILD_DIR with `cpack -G DEB` in WORK_DIR and holds it to Debian's
# rules: lintian reports no error and no warning on it and its debug symbols package, the version is the project's, Depends and
# Recommends name the packages of what the program loads at run time, and no maintainer script
# runs ldconfig for a library nobody links.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(fail)
  string(JOIN "" _text ${ARGN})
  message(FATAL_ERROR "${_text}")
endfunction()

execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
file(GLOB _debs ${WORK_DIR}/kelmar_*.deb)
list(LENGTH _debs _count)
if(NOT _rc EQUAL 0 OR NOT _count EQUAL 1)
  fail("cpack -G DEB failed (${_rc}): ${_out}")
endif()
file(GLOB _dbgsym ${WORK_DIR}/kelmar-dbgsym_*.ddeb)
if(NOT _dbgsym)
  fail("no debug symbols package beside ${_debs}")
endif()

execute_process(COMMAND ${LINTIAN} --fail-on error,warning --tag-display-limit 0 ${_debs} ${_dbgsym}
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0 OR _out MATCHES "(^|\n)[EW]: ")
  fail("lintian (exit ${_rc}):\n${_out}${_err}")
endif()

foreach(_field Version Depends Recommends)
  execute_process(COMMAND dpkg-deb --field ${_debs} ${_field} OUTPUT_VARIABLE _${_field}
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
if(NOT _Version STREQUAL PACKAGE_VERSION)
  fail("package version ${_Version}, the project's ${PACKAGE_VERSION}")
endif()
foreach(_needed gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-gl libqt6svg6 libqt6gui6)
  if(NOT ", ${_Depends}," MATCHES ", ${_needed}[ ,]")
    fail("Depends lacks ${_needed}: ${_Depends}")
  endif()
endforeach()
if(_Depends MATCHES "qt6-qpa-plugins|gstreamer1.0-pulseaudio")
  fail("Depends names a package the program does not use: ${_Depends}")
endif()
foreach(_recommended gstreamer1.0-libav qt6-translations-l10n fonts-noto-cjk xdg-utils)
  if(NOT _Recommends MATCHES "${_recommended}")
    fail("Recommends lacks ${_recommended}: ${_Recommends}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb --ctrl-tarfile ${_debs} COMMAND tar -t OUTPUT_VARIABLE _control)
if(_control MATCHES "postinst|postrm")
  fail("the package has maintainer scripts: ${_control}")
endif()
