# The musl target: with -DROUTEINFO_MUSL=ON the build also makes the module
# against the musl C library, from the same build source and with the same
# compile and link options as the target routeinfo:
#
#   ${ROUTEINFO_MUSL_PACKAGE_DIR}/tavro_gcp/res/RouteInfo<ROUTEINFO_MUSL_EXT_SUFFIX>
#
# (default ROUTEINFO_MUSL_PACKAGE_DIR: <build dir>/musl), with the package's
# Python files beside it. The compiler's standard include folders are
# replaced by musl's headers and the compiler's own (stddef.h, stdarg.h and
# the like); the link uses no start files and no default libraries, only
# musl's libc.so and libgcc.a. There is no C++ runtime in either build.
#
# The module is compiled against the CPython headers in
# ROUTEINFO_MUSL_PYTHON_INCLUDE_DIR: by default those of the build's primary
# interpreter, which is a musl-built CPython's when pip runs the build there.
# Its file name ends in ROUTEINFO_MUSL_EXT_SUFFIX: by default the primary's
# suffix, where a glibc primary's -linux-gnu becomes -linux-musl from 3.13
# (a musl-built CPython names the musl triplet from 3.13 on; 3.7's said -gnu).
#
# `cmake --install <build> --component RouteInfo_musl --prefix <prefix>`
# installs the musl build and the package files (see install.cmake).
#
# Needs Debian's musl-dev (musl's headers and libc.so). Included at the end
# of the top-level CMakeLists.txt, after the target `routeinfo` exists.

option(ROUTEINFO_MUSL "Also build the module against the musl C library (needs musl-dev)" OFF)
if(NOT ROUTEINFO_MUSL)
  # Without the option there is no musl module: installing its component
  # fails instead of installing nothing.
  install(CODE [=[
message(FATAL_ERROR "This build has no musl module, so the component RouteInfo_musl is empty. "
  "Configure the build with -DROUTEINFO_MUSL=ON and build it, then install the component again.")
]=] COMPONENT RouteInfo_musl EXCLUDE_FROM_ALL)
  return()
endif()

if(NOT TARGET routeinfo)
  message(FATAL_ERROR "musl.cmake must be included after the target routeinfo is defined")
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "ROUTEINFO_MUSL=ON needs GCC (found ${CMAKE_CXX_COMPILER_ID})")
endif()

# musl's headers and C library: Debian's multiarch folders first, then the
# layout of musl's own `make install`.
find_path(ROUTEINFO_MUSL_INCLUDE_DIR
  NAMES stdio.h
  PATHS /usr/include/x86_64-linux-musl /usr/lib/musl/include /usr/local/musl/include
  NO_DEFAULT_PATH
  DOC "musl's include folder")
find_path(ROUTEINFO_MUSL_LIBRARY_DIR
  NAMES libc.so
  PATHS /usr/lib/x86_64-linux-musl /usr/lib/musl/lib /usr/local/musl/lib
  NO_DEFAULT_PATH
  DOC "Folder of musl's libc.so")
if(NOT ROUTEINFO_MUSL_INCLUDE_DIR OR NOT ROUTEINFO_MUSL_LIBRARY_DIR)
  message(FATAL_ERROR
    "ROUTEINFO_MUSL=ON, but musl's headers or libc.so were not found "
    "(include: ${ROUTEINFO_MUSL_INCLUDE_DIR}, library: ${ROUTEINFO_MUSL_LIBRARY_DIR}).\n"
    "Install them (Debian: apt-get install musl-dev), set ROUTEINFO_MUSL_INCLUDE_DIR and "
    "ROUTEINFO_MUSL_LIBRARY_DIR, or configure with -DROUTEINFO_MUSL=OFF.")
endif()

set(ROUTEINFO_MUSL_PYTHON_INCLUDE_DIR "${ROUTEINFO_PYTHON_INCLUDE_DIR}" CACHE PATH
  "CPython include folder for the musl build (default: the primary interpreter's)")
set(_ri_musl_suffix "${ROUTEINFO_PYTHON_EXT_SUFFIX}")
if(ROUTEINFO_PYTHON_MINOR VERSION_GREATER_EQUAL 3.13)
  string(REPLACE "-linux-gnu." "-linux-musl." _ri_musl_suffix "${_ri_musl_suffix}")
endif()
set(ROUTEINFO_MUSL_EXT_SUFFIX "${_ri_musl_suffix}" CACHE STRING
  "Extension suffix of the musl build's module (default: the primary's, with the musl triplet from 3.13)")
set(ROUTEINFO_MUSL_PACKAGE_DIR "${CMAKE_BINARY_DIR}/musl" CACHE PATH
  "Folder that receives tavro_gcp/res/RouteInfo<EXT_SUFFIX> of the musl build")

execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=include
  OUTPUT_VARIABLE _ri_compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _ri_rc)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-libgcc-file-name
  OUTPUT_VARIABLE _ri_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _ri_rc2)
if(NOT _ri_rc EQUAL 0 OR NOT _ri_rc2 EQUAL 0 OR NOT EXISTS "${_ri_compiler_include}/stddef.h"
   OR NOT EXISTS "${_ri_libgcc}")
  message(FATAL_ERROR
    "Cannot find the compiler's own headers or libgcc.a with ${CMAKE_CXX_COMPILER} "
    "(include: '${_ri_compiler_include}', libgcc: '${_ri_libgcc}')")
endif()

# Python.h includes <crypt.h> when the interpreter's pyconfig.h says so, as a
# glibc-built interpreter's does; musl declares crypt() in <unistd.h> and
# Debian's musl-dev has no crypt.h. The fallback folder comes after musl's,
# so a crypt.h of musl's own wins.
set(_ri_musl_fallback "${CMAKE_BINARY_DIR}/musl-include")
file(MAKE_DIRECTORY "${_ri_musl_fallback}")
file(CONFIGURE OUTPUT "${_ri_musl_fallback}/crypt.h" CONTENT [=[
/* Fallback for a musl without crypt.h: crypt() is declared in <unistd.h>. */
#ifndef ROUTEINFO_MUSL_CRYPT_H
#define ROUTEINFO_MUSL_CRYPT_H
#include <unistd.h>
#endif
]=])

file(REAL_PATH "${ROUTEINFO_MUSL_PACKAGE_DIR}" _ri_musl_package_dir)

# The module of the build contract (cmake/contract.cmake), with musl's include folders in place of
# the standard ones (no multiarch glibc folder, no C++ headers) and musl's C library in place of
# glibc's. The compiler sees the musl interpreter's headers through ROUTEINFO_MUSL_PYTHON_INCLUDE_DIR,
# in place of the primary's.
add_library(routeinfo_python_musl INTERFACE)
target_compile_options(routeinfo_python_musl INTERFACE
  -nostdinc++ -nostdinc
  "-isystem${ROUTEINFO_MUSL_INCLUDE_DIR}"
  "-isystem${_ri_musl_fallback}"
  "-isystem${_ri_compiler_include}"
  "-isystem${ROUTEINFO_MUSL_PYTHON_INCLUDE_DIR}")
routeinfo_add_module(routeinfo_musl SOURCE "${ROUTEINFO_BUILD_SOURCE}" PYTHON ${ROUTEINFO_PYTHON_MINOR}
  HEADERS routeinfo_python_musl OUTPUT_DIRECTORY "${_ri_musl_package_dir}/tavro_gcp/res" NO_LIBRARIES)
add_dependencies(routeinfo_musl routeinfo_build_source)
set_target_properties(routeinfo_musl PROPERTIES SUFFIX "${ROUTEINFO_MUSL_EXT_SUFFIX}")
# No start files, no default libraries: musl's libc.so (found first through the -L folder, so the
# module needs "libc.so") and the compiler's static support library.
target_link_options(routeinfo_musl PRIVATE -nostdlib "-L${ROUTEINFO_MUSL_LIBRARY_DIR}")
target_link_libraries(routeinfo_musl PRIVATE -lc "${_ri_libgcc}")

# The package's Python files, so that the folder is a complete package tree.
routeinfo_copy_package(routeinfo_musl_package "${_ri_musl_package_dir}")
add_dependencies(routeinfo_musl routeinfo_musl_package)

if(COMMAND routeinfo_install_package)
  routeinfo_install_package(routeinfo_musl RouteInfo_musl EXCLUDE_FROM_ALL)
endif()

message(STATUS "musl build: ${_ri_musl_package_dir}/tavro_gcp/res (headers ${ROUTEINFO_MUSL_INCLUDE_DIR})")
