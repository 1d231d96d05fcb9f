# The build's identity for every program and for the DLL's version resource: one generated header,
# orva_version.h, with the project's version and the commit the build was made from.
#
# The header is written at build time rather than at configure time, so that a commit made after
# cmake last ran still shows in the next build; it is only rewritten when its contents change, so an
# unchanged commit rebuilds nothing. Targets that want it link the interface target orva_version.
set(ORVA_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
set(ORVA_VERSION_HEADER ${ORVA_VERSION_DIR}/orva_version.h)
find_package(Git QUIET)
add_custom_target(orva_version_header
  COMMAND ${CMAKE_COMMAND}
          -DOUTPUT=${ORVA_VERSION_HEADER}
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DGIT=${GIT_EXECUTABLE}
          -DVERSION=${PROJECT_VERSION}
          -DVERSION_MAJOR=${PROJECT_VERSION_MAJOR}
          -DVERSION_MINOR=${PROJECT_VERSION_MINOR}
          -DVERSION_PATCH=${PROJECT_VERSION_PATCH}
          -P ${CMAKE_CURRENT_LIST_DIR}/write_version.cmake
  BYPRODUCTS ${ORVA_VERSION_HEADER}
  COMMENT "Build identity (orva_version.h)"
  VERBATIM)
add_library(orva_version INTERFACE)
target_include_directories(orva_version INTERFACE ${ORVA_VERSION_DIR})
add_dependencies(orva_version orva_version_header)
