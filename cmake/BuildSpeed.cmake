# What keeps a clean build cheap on a small machine without a compiler cache, and a rebuild cheap
# with one: precompiled headers, a fast linker, lighter debug information, ccache set up for all of it.
#
#   kelmar_use_precompiled_headers()
#     Called once at the end: every target of ours that builds on Qt Core compiles its C++ with a
#     shared header set, the tests' set under tests/ and the libraries' set elsewhere.
#
#   kelmar_use_lean_moc()
#     Called once at the end: AUTOMOC runs moc through cmake/moc-own-includes.sh.in, which leaves
#     out the include folders that are neither ours nor Qt's.
#
# Options: KELMAR_PRECOMPILED_HEADERS (ON), KELMAR_FULL_DEBUG_INFO (OFF: -g1 in RelWithDebInfo,
# enough for backtraces with lines; ON: full -g), KELMAR_USE_LLD (ON when ld.lld is found).

# The sets are made for GCC's rules of when a precompiled header may be used.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_pch_default ON)
else()
  set(_pch_default OFF)
endif()
option(KELMAR_PRECOMPILED_HEADERS "Precompile the heavy common headers" ${_pch_default})
option(KELMAR_FULL_DEBUG_INFO "Full debug information (-g) in the default RelWithDebInfo build" OFF)

# A precompiled header is used only where every -D it was made with is defined alike, and every
# macro its headers test is defined alike. -pthread (which defines _REENTRANT) therefore goes to
# every target, not only to those that link GStreamer.
add_compile_options(-pthread)

if(NOT KELMAR_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

find_program(KELMAR_LLD ld.lld)
include(CheckLinkerFlag)
if(KELMAR_LLD)
  check_linker_flag(CXX -fuse-ld=lld KELMAR_HAVE_LLD)
endif()
option(KELMAR_USE_LLD "Link with lld" ${KELMAR_HAVE_LLD})
if(KELMAR_USE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # ccache hits with precompiled headers only with this sloppiness and -fpch-preprocess; set here so
  # that a fresh machine needs no ccache configuration of its own.
  set(_launcher env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
  if(KELMAR_PRECOMPILED_HEADERS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endif()

# The shared header sets. GStreamer comes before Qt: Qt's keyword macros (signals, slots) would
# break GLib declarations included after them. QtTest's headers stay out: they test
# QT_GUI_LIB, QT_WIDGETS_LIB and the per-folder QT_TESTCASE_BUILDDIR.
set(KELMAR_PCH_LIBRARY_HEADERS
  <gst/gst.h> <gst/base/base.h> <gst/app/app.h> <gst/video/video.h> <gst/audio/audio.h> <gst/gl/gl.h>
  <algorithm> <atomic> <functional> <memory> <mutex> <optional>
  <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDebug> <QtCore/QDir> <QtCore/QElapsedTimer>
  <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash> <QtCore/QJsonArray> <QtCore/QJsonDocument>
  <QtCore/QJsonObject> <QtCore/QList> <QtCore/QObject> <QtCore/QPointer> <QtCore/QRegularExpression>
  <QtCore/QSet> <QtCore/QSettings> <QtCore/QString> <QtCore/QStringList> <QtCore/QThread>
  <QtCore/QTimer> <QtCore/QVariant>
  <QtGui/QImage> <QtGui/QPainter> <QtGui/QScreen>
  <QtWidgets/QApplication> <QtWidgets/QBoxLayout> <QtWidgets/QCheckBox> <QtWidgets/QComboBox>
  <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QPushButton> <QtWidgets/QWidget>)
# Every test includes all of Qt Core through <QtTest>.
set(KELMAR_PCH_TEST_HEADERS ${KELMAR_PCH_LIBRARY_HEADERS}
  <QtCore/QtCore> <QtNetwork/QTcpServer> <QtNetwork/QTcpSocket> <QtNetwork/QLocalSocket>)

pkg_check_modules(KELMAR_PCH_GL REQUIRED gstreamer-gl-1.0)

# Each set is made once, in a target of its own that carries only what every user has: Qt Core's
# definitions and the include folders of the headers in the set.
function(_kelmar_add_pch_host name)
  add_library(${name} OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/precompiled.cpp)
  # Nothing to moc: without AUTOMOC the sets wait for no autogen step at the start of a build.
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE Qt6::Core)
  foreach(_dep Qt6::Gui Qt6::Widgets Qt6::Network PkgConfig::GST)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${_dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_include_directories(${name} SYSTEM PRIVATE ${KELMAR_PCH_GL_INCLUDE_DIRS})
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

if(KELMAR_PRECOMPILED_HEADERS)
  _kelmar_add_pch_host(kelmar_pch_library ${KELMAR_PCH_LIBRARY_HEADERS})
  if(BUILD_TESTING)
    _kelmar_add_pch_host(kelmar_pch_tests ${KELMAR_PCH_TEST_HEADERS})
  endif()
endif()

function(_kelmar_use_precompiled_headers target set)
  target_precompile_headers(${target} REUSE_FROM kelmar_pch_${set})
  # The sets are C++ only.
  get_target_property(_srcs ${target} SOURCES)
  list(FILTER _srcs INCLUDE REGEX "\\.c$")
  # A program's moc output is included by its own source, which leaves the generated collection
  # empty: loading the precompiled headers would be its whole cost.
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    get_target_property(_bin ${target} BINARY_DIR)
    list(APPEND _srcs ${_bin}/${target}_autogen/mocs_compilation.cpp)
  endif()
  if(_srcs)
    set_source_files_properties(${_srcs} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# True when <target> compiles with Qt Core's definitions: it links Qt6::Core, directly or through
# the public links of what it links.
function(_kelmar_builds_on_qt_core target out)
  get_target_property(_queue ${target} LINK_LIBRARIES)
  set(_seen "")
  while(_queue)
    list(POP_FRONT _queue _item)
    if(_item STREQUAL "Qt6::Core")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${_item} OR _item IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_item})
    get_target_property(_links ${_item} INTERFACE_LINK_LIBRARIES)
    if(_links)
      list(APPEND _queue ${_links})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(_kelmar_targets_below dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    _kelmar_targets_below(${_sub} _below)
    list(APPEND _targets ${_below})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Called once every folder is added: each C++ target of ours that builds on Qt Core compiles with
# a shared set, the tests' set for what lives under tests/, so new targets need nothing of their own.
function(kelmar_use_precompiled_headers)
  if(NOT KELMAR_PRECOMPILED_HEADERS)
    return()
  endif()
  _kelmar_targets_below(${CMAKE_SOURCE_DIR} _targets)
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    get_target_property(_own ${_t} PRECOMPILE_HEADERS)
    get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$" OR _own OR _reuse)
      continue()
    endif()
    _kelmar_builds_on_qt_core(${_t} _qt)
    if(NOT _qt)
      continue()
    endif()
    get_target_property(_dir ${_t} SOURCE_DIR)
    if(_dir MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
      _kelmar_use_precompiled_headers(${_t} tests)
    else()
      _kelmar_use_precompiled_headers(${_t} library)
    endif()
  endforeach()
endfunction()

# moc gets the include folders below the source and build trees and Qt's own (every Qt module's
# headers are below the folder of Qt Core's, the platform's qplatformdefs.h is in mkspecs).
get_target_property(_moc Qt6::moc IMPORTED_LOCATION)
set(_kept ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
foreach(_qt Qt6::Core Qt6::Platform)
  if(TARGET ${_qt})
    get_target_property(_dirs ${_qt} INTERFACE_INCLUDE_DIRECTORIES)
    list(APPEND _kept ${_dirs})
  endif()
endforeach()
list(REMOVE_DUPLICATES _kept)
# Quoted shell patterns: a folder matches itself and what is below it.
list(TRANSFORM _kept REPLACE "^(.+)$" "\"-I\\1\"*")
string(REPLACE ";" "|" KELMAR_MOC_KEPT_INCLUDES "${_kept}")
set(KELMAR_MOC_EXECUTABLE ${_moc})
configure_file(${CMAKE_CURRENT_LIST_DIR}/moc-own-includes.sh.in ${CMAKE_BINARY_DIR}/kelmar-moc
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  @ONLY)

function(kelmar_use_lean_moc)
  _kelmar_targets_below(${CMAKE_SOURCE_DIR} _targets)
  foreach(_t ${_targets})
    get_target_property(_automoc ${_t} AUTOMOC)
    if(_automoc)
      set_target_properties(${_t} PROPERTIES AUTOMOC_EXECUTABLE ${CMAKE_BINARY_DIR}/kelmar-moc)
    endif()
  endforeach()
endfunction()
