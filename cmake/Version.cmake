# The one version of the project: project() in the top CMakeLists.txt gives the release numbers,
# KELMAR_VERSION_PRERELEASE beside it the pre-release identifiers (empty for the release itself).
# Everything else derives from these two:
#
#   KELMAR_VERSION          "3.0.0-beta.2": the programs' --version, the application version, the
#                           manual pages (kelmarversion.h carries it into the code)
#   KELMAR_PACKAGE_VERSION  "3.0.0~beta.2": the Debian package and the AppStream release, where "~"
#                           orders a pre-release before its release
if(NOT KELMAR_VERSION_PRERELEASE MATCHES "^([0-9A-Za-z]+(\\.[0-9A-Za-z]+)*)?$")
  message(FATAL_ERROR "KELMAR_VERSION_PRERELEASE \"${KELMAR_VERSION_PRERELEASE}\": dot-separated letters and digits only")
endif()
if(KELMAR_VERSION_PRERELEASE)
  set(KELMAR_VERSION "${PROJECT_VERSION}-${KELMAR_VERSION_PRERELEASE}")
  set(KELMAR_PACKAGE_VERSION "${PROJECT_VERSION}~${KELMAR_VERSION_PRERELEASE}")
  set(KELMAR_RELEASE_TYPE development)
else()
  set(KELMAR_VERSION "${PROJECT_VERSION}")
  set(KELMAR_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(KELMAR_RELEASE_TYPE stable)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/kelmarversion.h.in ${CMAKE_BINARY_DIR}/generated/kelmarversion.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
