# One-line helpers for the project's libraries, programs and tests.
#
#   kelmar_add_library(<name> [DEPS <targets...>])
#     A static library from every .cpp/.h/.qrc in the calling folder (not recursive). The folder is
#     the include root: others include "<folder>/header.h" relative to apps/desktop or platform.
#     DEPS names every library and package the folder includes. Our own libraries are linked
#     PRIVATE unless one of the folder's headers includes them; other packages stay PUBLIC. The
#     `layering` test holds the includes against DEPS, refuses circles, controllers or engines
#     that link a window library and engines that link Qt Widgets; build/layering/closures.txt
#     gives each library's link closure.
#
#   kelmar_add_tests([DEPS <targets...>] [LABELS <labels...>] [TIMEOUT <s>])
#     One Qt Test executable and one CTest test per tst_*.cpp in the calling folder. Sources named
#     <test>_*.cpp beside it (without the tst_ prefix in the match) are not picked up; put shared
#     helpers in tests/support.
#
#   kelmar_add_test(<name> <command> [<arguments...>])
#     One CTest test run with a HOME and XDG folders of its own under build/test-homes, made fresh
#     on every run; every test of the project goes through it.

set(KELMAR_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

# The include prefix of a library folder: its path below the first include root that holds it.
function(_kelmar_include_prefix folder out)
  foreach(_root apps/desktop apps platform)
    if(folder MATCHES "^${KELMAR_SOURCE_ROOT}/${_root}/(.+)$")
      set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  file(RELATIVE_PATH _rel ${KELMAR_SOURCE_ROOT} ${folder})
  set(${out} "${_rel}" PARENT_SCOPE)
endfunction()

# Records a library for the `layering` test: its folder, the libraries it declares and the packages.
function(kelmar_register_library name folder)
  _kelmar_include_prefix(${folder} _prefix)
  set(_own)
  set(_packages)
  foreach(_dep ${ARGN})
    if(_dep MATCHES "^kelmar_")
      list(APPEND _own ${_dep})
    else()
      list(APPEND _packages ${_dep})
    endif()
  endforeach()
  string(REPLACE ";" "," _own "${_own}")
  string(REPLACE ";" "," _packages "${_packages}")
  set_property(GLOBAL APPEND PROPERTY KELMAR_LAYERING_ROWS "${name}|${folder}|${_prefix}|${_own}|${_packages}")
  set_property(GLOBAL PROPERTY KELMAR_PREFIX_${name} "${_prefix}")
endfunction()

function(kelmar_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC
    ${KELMAR_SOURCE_ROOT}/apps/desktop ${KELMAR_SOURCE_ROOT}/apps ${KELMAR_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC Qt6::Core)
  # What the folder's headers include decides whether a library of ours is part of its interface.
  file(GLOB _headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_header_includes "")
  foreach(_h ${_headers})
    file(STRINGS ${_h} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    string(APPEND _header_includes "${_lines};")
  endforeach()
  foreach(_dep ${ARG_DEPS})
    if(NOT _dep MATCHES "^kelmar_")
      target_link_libraries(${name} PUBLIC ${_dep})
      continue()
    endif()
    get_property(_prefix GLOBAL PROPERTY KELMAR_PREFIX_${_dep})
    if(NOT _prefix)
      # Not configured yet (a folder added later): its name gives the folder.
      string(REGEX REPLACE "^kelmar_(platform_)?" "" _prefix ${_dep})
    endif()
    string(FIND "${_header_includes}" "\"${_prefix}/" _at)
    if(_at GREATER -1)
      target_link_libraries(${name} PUBLIC ${_dep})
    else()
      target_link_libraries(${name} PRIVATE ${_dep})
    endif()
  endforeach()
  kelmar_register_library(${name} ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_DEPS})
endfunction()

function(kelmar_add_test name)
  string(REPLACE "/" "_" _folder "${name}")
  add_test(NAME ${name} COMMAND ${KELMAR_SOURCE_ROOT}/tests/support/run-with-own-home.sh
    ${CMAKE_BINARY_DIR}/test-homes/${_folder} ${ARGN})
  # `make test` counts the machine's cores as a resource: a suite holds one while it runs, a
  # heavy one two (both cores of a 2-core machine: a software-rendered compositor beside another
  # one misses its waits), and one that mostly waits on real time none, so it runs beside the
  # others instead of keeping a core idle. Plain ctest ignores the resource.
  if(name IN_LIST KELMAR_HEAVY_TESTS)
    set_tests_properties(${name} PROPERTIES PROCESSORS 2 RESOURCE_GROUPS "cores:2")
    set_property(GLOBAL APPEND PROPERTY KELMAR_HEAVY_TESTS_FOUND "${name}")
  elseif(name IN_LIST KELMAR_WAITING_TESTS)
    set_property(GLOBAL APPEND PROPERTY KELMAR_WAITING_TESTS_FOUND "${name}")
  else()
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "cores:1")
  endif()
  if(DEFINED KELMAR_TEST_COST_${_folder})
    set_tests_properties(${name} PROPERTIES COST ${KELMAR_TEST_COST_${_folder}})
    set_property(GLOBAL APPEND PROPERTY KELMAR_LONG_TESTS_FOUND "${name}")
  endif()
endfunction()

# Names the suites that run longest, each with its seconds: ctest starts the costlier ones first. A
# fresh clone has no timings of its own to order by, and one of these started last would run on alone
# at the end of a small machine's run. Call before the suites are added.
macro(kelmar_long_tests)
  set(_kelmar_long_tests ${ARGN})
  set(KELMAR_LONG_TESTS "")
  while(_kelmar_long_tests)
    list(POP_FRONT _kelmar_long_tests _name _cost)
    string(REPLACE "/" "_" _folder "${_name}")
    set(KELMAR_TEST_COST_${_folder} ${_cost})
    list(APPEND KELMAR_LONG_TESTS ${_name})
  endwhile()
endmacro()

# Fails the configure for a name given to kelmar_long_tests that no suite has.
function(kelmar_check_long_tests)
  _kelmar_check_named_tests(KELMAR_LONG_TESTS_FOUND kelmar_long_tests ${KELMAR_LONG_TESTS})
endfunction()

# Fails the configure for each of the names that is not in the global list `found_property` of the
# suites made; `what` names the list in the message.
function(_kelmar_check_named_tests found_property what)
  get_property(_found GLOBAL PROPERTY ${found_property})
  foreach(_t ${ARGN})
    if(NOT _t IN_LIST _found)
      message(FATAL_ERROR "${what} names \"${_t}\", which is no test")
    endif()
  endforeach()
endfunction()

# Writes build/layering/closures.txt: per library, how many of our libraries it links in all (itself
# not counted) and which, in the manifest's order.
function(_kelmar_write_link_closures rows file)
  set(_names)
  foreach(_row ${rows})
    string(REPLACE "|" ";" _fields "${_row}")
    list(GET _fields 0 _name)
    list(LENGTH _fields _n)
    set(_deps_${_name} "")
    if(_n GREATER 3)
      list(GET _fields 3 _deps)
      string(REPLACE "," ";" _deps_${_name} "${_deps}")
    endif()
    list(APPEND _names ${_name})
  endforeach()
  set(_text "# <library> <size of its link closure>: the libraries of ours it links, directly or not\n")
  foreach(_name ${_names})
    set(_closure "")
    set(_queue ${_deps_${_name}})
    while(_queue)
      list(POP_FRONT _queue _dep)
      if(_dep STREQUAL _name OR _dep IN_LIST _closure)
        continue()
      endif()
      list(APPEND _closure ${_dep})
      list(APPEND _queue ${_deps_${_dep}})
    endwhile()
    set(_ordered "")
    foreach(_other ${_names})
      if(_other IN_LIST _closure)
        list(APPEND _ordered ${_other})
        list(REMOVE_ITEM _closure ${_other})
      endif()
    endforeach()
    list(APPEND _ordered ${_closure}) # linked but not in the manifest
    list(LENGTH _ordered _size)
    string(REPLACE ";" " " _shown "${_ordered}")
    string(STRIP "${_name} ${_size}: ${_shown}" _line)
    string(APPEND _text "${_line}\n")
  endforeach()
  file(WRITE ${file} "${_text}")
endfunction()

# The `layering` test over every library registered so far; called once all folders are added.
function(kelmar_add_layering_test)
  get_property(_rows GLOBAL PROPERTY KELMAR_LAYERING_ROWS)
  string(REPLACE ";" "\n" _text "${_rows}")
  file(WRITE ${CMAKE_BINARY_DIR}/layering/libraries.txt "${_text}\n")
  _kelmar_write_link_closures("${_rows}" ${CMAKE_BINARY_DIR}/layering/closures.txt)
  kelmar_add_test(layering ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/layering/libraries.txt
    -DKELMAR_SOURCE_ROOT=${KELMAR_SOURCE_ROOT} -P ${KELMAR_SOURCE_ROOT}/cmake/layering-check.cmake)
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
    # A suite's own code is thin: its time goes to the libraries it calls, built -O2, while its
    # compile is a third of a clean build. Benchmarks, timed against stock code, stay -O2.
    target_compile_options(${_target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
    kelmar_add_test(${_prefix}/${_short} $<TARGET_FILE:${_target}>)
    set_tests_properties(${_prefix}/${_short} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      # The maker's web server and the time server on loopback ports where nothing answers, so no
      # test reaches an outside host; suites that talk to them start their own peers.
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KELMAR_BINARY_DIR=${CMAKE_BINARY_DIR};KELMAR_TEST_WEB_BASE_URL=http://127.0.0.1:9;KELMAR_TEST_TIME_SERVER=127.0.0.1:9"
      LABELS "${ARG_LABELS}")
  endforeach()
endfunction()

# Fails the configure for a name in KELMAR_HEAVY_TESTS that no kelmar_add_test made (a misspelt or
# removed suite would silently run beside others again).
function(kelmar_check_heavy_tests)
  _kelmar_check_named_tests(KELMAR_HEAVY_TESTS_FOUND KELMAR_HEAVY_TESTS ${KELMAR_HEAVY_TESTS})
endfunction()

# The same for KELMAR_WAITING_TESTS; a suite is heavy or waiting, never both.
function(kelmar_check_waiting_tests)
  _kelmar_check_named_tests(KELMAR_WAITING_TESTS_FOUND KELMAR_WAITING_TESTS ${KELMAR_WAITING_TESTS})
  foreach(_name ${KELMAR_WAITING_TESTS})
    if(_name IN_LIST KELMAR_HEAVY_TESTS)
      message(FATAL_ERROR "${_name} is named both in KELMAR_HEAVY_TESTS and in KELMAR_WAITING_TESTS")
    endif()
  endforeach()
endfunction()

#   kelmar_add_subdirectories(<folders...> [PLANNED <folders...>])
#     Adds the subfolders in the order given (the order they build on each other). A folder that
#     is not there yet must be named after PLANNED as well; it is added once it has a
#     CMakeLists.txt, so folders can arrive one at a time. Any other missing name fails the
#     configure, and so does a subfolder with a CMakeLists.txt that the list does not name: a
#     misspelt name never silently leaves a library out.
function(kelmar_add_subdirectories)
  cmake_parse_arguments(ARG "" "" "PLANNED" ${ARGN})
  set(_order ${ARG_UNPARSED_ARGUMENTS})
  foreach(_d ${ARG_PLANNED})
    if(NOT _d IN_LIST _order)
      list(APPEND _order ${_d})
    endif()
  endforeach()
  file(GLOB _present LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d ${_present})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt AND NOT _d IN_LIST _order)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: folder \"${_d}\" has a CMakeLists.txt but "
        "kelmar_add_subdirectories does not name it (add it in build order)")
    endif()
  endforeach()
  foreach(_d ${_order})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    elseif(NOT _d IN_LIST ARG_PLANNED)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: no folder \"${_d}\" with a CMakeLists.txt; "
        "a folder still to come is named after PLANNED as well")
    endif()
  endforeach()
endfunction()

# Benchmarks are run by hand, so `make test` does not build them: `cmake --build build --target benchmarks`
# builds them all (or one by name).
function(kelmar_gather_benchmarks)
  set(_benches)
  set(_folders ${CMAKE_SOURCE_DIR})
  while(_folders)
    list(POP_FRONT _folders _folder)
    get_property(_targets DIRECTORY ${_folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target ${_targets})
      if(_target MATCHES "^bench_")
        set_target_properties(${_target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        list(APPEND _benches ${_target})
      endif()
    endforeach()
    get_property(_subfolders DIRECTORY ${_folder} PROPERTY SUBDIRECTORIES)
    list(APPEND _folders ${_subfolders})
  endwhile()
  add_custom_target(benchmarks DEPENDS ${_benches})
endfunction()
