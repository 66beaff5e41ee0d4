# The layering check on small trees made here: a controller or engine that links a window library
# fails with a line naming the edge, an engine that links Qt Widgets (itself or through a library it
# links) fails with a line naming it, the composition root over both kinds and controllers with
# widgets pass, a library of no kind fails, and the link closures count every library reached. Run as:
# cmake -DKELMAR_SOURCE_ROOT=<root> -P layeringcheck.cmake (with a HOME of its own to write in)
cmake_minimum_required(VERSION 3.25)

set(_root "${KELMAR_SOURCE_ROOT}")
include(${_root}/cmake/Kelmar.cmake) # for its closure writer; it sets KELMAR_SOURCE_ROOT for itself
set(_scratch "$ENV{HOME}/layering")
file(REMOVE_RECURSE "${_scratch}")
set(_failures "")

# One library folder: <name> holds one file that includes each of the given headers.
function(make_folder name)
  file(MAKE_DIRECTORY "${_scratch}/${name}")
  set(_text "")
  foreach(_include ${ARGN})
    string(APPEND _text "#include \"${_include}\"\n")
  endforeach()
  file(WRITE "${_scratch}/${name}/${name}.cpp" "${_text}")
  file(WRITE "${_scratch}/${name}/${name}.h" "#pragma once\n")
endfunction()

# Runs the check on the rows and holds its result against the expectation: PASS, or FAIL with the
# texts its message must hold.
function(expect case rows outcome)
  string(REPLACE ";" "\n" _text "${rows}")
  file(WRITE "${_scratch}/${case}.txt" "${_text}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${_scratch}/${case}.txt -DKELMAR_SOURCE_ROOT=${_scratch}
    -P ${_root}/cmake/layering-check.cmake
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  string(REGEX REPLACE "[ \n]+" " " _all "${_out} ${_err}")
  if(outcome STREQUAL "PASS" AND NOT _rc EQUAL 0)
    string(APPEND _failures "${case}: expected to pass, got: ${_all}\n")
  elseif(outcome STREQUAL "FAIL")
    if(_rc EQUAL 0)
      string(APPEND _failures "${case}: expected to fail, passed: ${_all}\n")
    endif()
    foreach(_needle ${ARGN})
      string(FIND "${_all}" "${_needle}" _at)
      if(_at EQUAL -1)
        string(APPEND _failures "${case}: no \"${_needle}\" in: ${_all}\n")
      endif()
    endforeach()
  endif()
  set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

make_folder(audio)
make_folder(settingsdialog "audio/audio.h")
make_folder(programpanel "audio/audio.h")
make_folder(playoutcontrol "programpanel/programpanel.h" "audio/audio.h")
make_folder(maincontroller "programpanel/programpanel.h" "settingsdialog/settingsdialog.h")
make_folder(media "settingsdialog/settingsdialog.h")
make_folder(inputsui "audio/audio.h")
make_folder(platformgl)
make_folder(operations)
make_folder(helpers "audio/audio.h")
make_folder(runtime)
make_folder(playlist "runtime/runtime.h")
set(_audio "kelmar_audio|${_scratch}/audio|audio||Qt6::Gui,PkgConfig::GST")
set(_dialog "kelmar_settingsdialog|${_scratch}/settingsdialog|settingsdialog|kelmar_audio|Qt6::Widgets")
set(_panel "kelmar_programpanel|${_scratch}/programpanel|programpanel|kelmar_audio|Qt6::Widgets")
set(_ui "kelmar_inputs_ui|${_scratch}/inputsui|inputs/ui|kelmar_audio|Qt6::Widgets")
set(_main "kelmar_maincontroller|${_scratch}/maincontroller|maincontroller|kelmar_programpanel,kelmar_settingsdialog|Qt6::Widgets")
set(_control "kelmar_operations|${_scratch}/operations|operations|kelmar_audio|Qt6::Gui,Qt6::Widgets")

# Window libraries over engines and the composition root over both; a controller with widgets.
expect(allowed "${_audio};${_dialog};${_panel};${_ui};${_main};${_control}" PASS)
# The ON AIR control that includes the program panel.
expect(controlIncludesPanel "${_audio};${_panel};kelmar_playoutcontrol|${_scratch}/playoutcontrol|playoutcontrol|kelmar_programpanel,kelmar_audio" FAIL
  "kelmar_playoutcontrol -> kelmar_programpanel: playoutcontrol/playoutcontrol.cpp includes \"programpanel/programpanel.h\"")
# An engine that includes the settings dialog.
expect(includes "${_audio};${_dialog};kelmar_media|${_scratch}/media|media|kelmar_settingsdialog" FAIL
  "kelmar_media -> kelmar_settingsdialog: media/media.cpp includes \"settingsdialog/settingsdialog.h\"")
# A platform library and a controller that only declare a window library, one of them a *_ui one.
expect(declares "${_audio};${_panel};${_ui};kelmar_platform_gl|${_scratch}/platformgl|gl|kelmar_inputs_ui;kelmar_operations|${_scratch}/operations|operations|kelmar_programpanel" FAIL
  "kelmar_platform_gl -> kelmar_inputs_ui: kelmar_platform_gl declares kelmar_inputs_ui in DEPS"
  "kelmar_operations -> kelmar_programpanel: kelmar_operations declares kelmar_programpanel in DEPS")
# A library that names no kind, though it links nothing it should not.
expect(noKind "${_audio};kelmar_helpers|${_scratch}/helpers|helpers|kelmar_audio|" FAIL
  "Libraries of no kind" "kelmar_helpers")

# Engines that link Qt Widgets: one declares it, one reaches it through the library it includes, and a
# platform library declares a widget package of another name.
expect(engineWidgets "kelmar_runtime|${_scratch}/runtime|runtime||Qt6::Gui,Qt6::Widgets;kelmar_playlist|${_scratch}/playlist|playlist|kelmar_runtime|Qt6::Gui;kelmar_platform_gl|${_scratch}/platformgl|gl||Qt6::OpenGLWidgets" FAIL
  "Engines that link Qt Widgets"
  "kelmar_runtime links Qt6::Widgets: kelmar_runtime declares Qt6::Widgets in DEPS"
  "kelmar_playlist links Qt6::Widgets through kelmar_runtime: kelmar_playlist -> kelmar_runtime, kelmar_runtime declares Qt6::Widgets in DEPS"
  "kelmar_platform_gl links Qt6::OpenGLWidgets: kelmar_platform_gl declares Qt6::OpenGLWidgets in DEPS")

# Closures: every library reached once, in the manifest's order, the library itself not counted.
_kelmar_write_link_closures("kelmar_c|c|c|;kelmar_b|b|b|kelmar_c;kelmar_a|a|a|kelmar_b,kelmar_c;kelmar_d|d|d|kelmar_a,kelmar_x"
  "${_scratch}/closures.txt")
file(STRINGS "${_scratch}/closures.txt" _closures REGEX "^kelmar_")
set(_expected "kelmar_c 0:;kelmar_b 1: kelmar_c;kelmar_a 2: kelmar_c kelmar_b;kelmar_d 4: kelmar_c kelmar_b kelmar_a kelmar_x")
if(NOT _closures STREQUAL _expected)
  string(APPEND _failures "closures: expected \"${_expected}\", got \"${_closures}\"\n")
endif()

if(_failures)
  message(FATAL_ERROR "layering check:\n${_failures}")
endif()
message(STATUS "layering check: forbidden edges and closures as expected")
