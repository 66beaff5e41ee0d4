# One-line helpers for the project's libraries, programs and tests.
#
#   kelmar_add_library(<name> [DEPS <targets...>])
#     A static library from every .cpp/.h/.qrc in the calling folder (not recursive). The folder is
#     the include root: others include "<folder>/header.h" relative to apps/desktop or platform.
#
#   kelmar_add_tests([DEPS <targets...>] [LABELS <labels...>] [TIMEOUT <s>])
#     One Qt Test executable and one CTest test per tst_*.cpp in the calling folder. Sources named
#     <test>_*.cpp beside it (without the tst_ prefix in the match) are not picked up; put shared
#     helpers in tests/support.

set(KELMAR_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

function(kelmar_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC
    ${KELMAR_SOURCE_ROOT}/apps/desktop ${KELMAR_SOURCE_ROOT}/apps ${KELMAR_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC Qt6::Core ${ARG_DEPS})
endfunction()

function(kelmar_add_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(RELATIVE_PATH _rel ${KELMAR_SOURCE_ROOT}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix "${_rel}")
  foreach(_t ${_tests})
    get_filename_component(_base ${_t} NAME_WE)
    string(REGEX REPLACE "^tst_" "" _short ${_base})
    set(_target test_${_prefix}_${_short})
    add_executable(${_target} ${_t})
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
    target_link_libraries(${_target} PRIVATE Qt6::Test kelmar_test_support ${ARG_DEPS})
    add_test(NAME ${_prefix}/${_short} COMMAND ${_target})
    set_tests_properties(${_prefix}/${_short} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KELMAR_BINARY_DIR=${CMAKE_BINARY_DIR}"
      LABELS "${ARG_LABELS}")
  endforeach()
endfunction()

# Adds every listed subfolder that has a CMakeLists.txt, so folders can arrive one at a time.
function(kelmar_add_subdirectories)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
