# Install rules: `cmake --install <build>` puts the package tavro_gcp into a
# Python 3.7 environment's site-packages:
#
#   <site-packages>/tavro_gcp/__init__.py
#   <site-packages>/tavro_gcp/py.typed             (the package ships type information)
#   <site-packages>/tavro_gcp/res/__init__.py
#   <site-packages>/tavro_gcp/res/RouteInfo<EXT_SUFFIX>
#   <site-packages>/tavro_gcp/res/RouteInfo.py     (the source that tracebacks point at)
#   <site-packages>/tavro_gcp/res/RouteInfo.pyi    (the stub for type checkers and editors)
#
# Where <site-packages> is <prefix>/ROUTEINFO_INSTALL_DIR when that is set,
# otherwise <prefix>/ROUTEINFO_INSTALL_SITE_DIR; the prefix is
# CMAKE_INSTALL_PREFIX, or `cmake --install <build> --prefix <prefix>`, which
# always decides. Both folders are relative to the prefix ("." is the prefix
# itself); an absolute one stops the configure.
#
# The default prefix is the interpreter's own (sysconfig's platbase) and the
# default ROUTEINFO_INSTALL_SITE_DIR is the interpreter's platlib relative to
# it, so that a plain `cmake --install build` installs into
# sysconfig.get_path('platlib') of the interpreter the module was built for,
# and `--prefix <venv>` installs into a virtual environment made from it
# (<venv>/lib/python3.7/site-packages).
#
# Debian's python, outside a virtual environment, prefers its own scheme
# posix_local: its platlib is /usr/local/lib/python3.X/dist-packages under the
# platbase /usr, so the folder under any prefix is local/lib/python3.X/dist-packages,
# as Debian's pip puts it with --prefix; its site module puts that folder of a
# virtual environment made from it on sys.path too. A build for the
# environment's own interpreter installs into the environment's
# lib/python3.X/site-packages.
#
# Included at the end of the top-level CMakeLists.txt, after the target
# `routeinfo` exists.

if(NOT TARGET routeinfo)
  message(FATAL_ERROR "install.cmake must be included after the target routeinfo is defined")
endif()

execute_process(
  COMMAND "${ROUTEINFO_PYTHON_EXECUTABLE}" -c [=[
import os, sysconfig
platlib = os.path.abspath(sysconfig.get_path("platlib"))
base = os.path.abspath(sysconfig.get_config_var("platbase"))
rel = os.path.relpath(platlib, base)
if rel.startswith(os.pardir):
    rel = ""
print(base)
print(rel)
]=]
  RESULT_VARIABLE _ri_rc OUTPUT_VARIABLE _ri_site_text ERROR_VARIABLE _ri_site_err
  TIMEOUT 30)
if(NOT _ri_rc EQUAL 0)
  message(FATAL_ERROR "Cannot ask ${ROUTEINFO_PYTHON_EXECUTABLE} for its site-packages folder: ${_ri_site_err}")
endif()
string(REPLACE "\n" ";" _ri_site_lines "${_ri_site_text}")
list(GET _ri_site_lines 0 _ri_platbase)
list(GET _ri_site_lines 1 _ri_site_rel)
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+).*$" "\\1.\\2" _ri_py_xy "${ROUTEINFO_PYTHON_VERSION}")
if(_ri_site_rel STREQUAL "")
  # platlib lies outside platbase: a prefix gets the usual layout.
  set(_ri_site_rel "lib/python${_ri_py_xy}/site-packages")
endif()

set(ROUTEINFO_INSTALL_DIR "" CACHE STRING
  "site-packages folder that receives tavro_gcp/, relative to the install prefix; empty: ROUTEINFO_INSTALL_SITE_DIR")
set(ROUTEINFO_INSTALL_SITE_DIR "${_ri_site_rel}" CACHE STRING
  "site-packages folder relative to the install prefix, used when ROUTEINFO_INSTALL_DIR is empty")

# The default prefix follows the interpreter: the first configure replaces
# CMake's /usr/local (also in a build folder configured before these rules
# existed), and a later configure with another interpreter replaces the
# prefix it had set itself. Any other prefix the user chose stays.
if(DEFINED CACHE{_ROUTEINFO_DEFAULT_PREFIX})
  set(_ri_prefix_is_default FALSE)
  if(CMAKE_INSTALL_PREFIX STREQUAL _ROUTEINFO_DEFAULT_PREFIX)
    set(_ri_prefix_is_default TRUE)
  endif()
else()
  set(_ri_prefix_is_default "${CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT}")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(_ri_prefix_is_default TRUE)
  endif()
endif()
if(_ri_prefix_is_default)
  set(CMAKE_INSTALL_PREFIX "${_ri_platbase}" CACHE PATH "Install prefix (default: the interpreter's platbase)" FORCE)
  set(_ROUTEINFO_DEFAULT_PREFIX "${_ri_platbase}" CACHE INTERNAL "The install prefix that install.cmake chose")
endif()

set(_ri_site_setting ROUTEINFO_INSTALL_DIR)
if(ROUTEINFO_INSTALL_DIR STREQUAL "")
  set(_ri_site_setting ROUTEINFO_INSTALL_SITE_DIR)
endif()
set(ROUTEINFO_INSTALL_SITE "${${_ri_site_setting}}")
if(IS_ABSOLUTE "${ROUTEINFO_INSTALL_SITE}")
  message(FATAL_ERROR "${_ri_site_setting}=${ROUTEINFO_INSTALL_SITE} is absolute: give the site-packages "
    "folder relative to the install prefix (-DCMAKE_INSTALL_PREFIX=, or cmake --install --prefix), "
    "e.g. -DCMAKE_INSTALL_PREFIX=${ROUTEINFO_INSTALL_SITE} -DROUTEINFO_INSTALL_DIR=.")
endif()
message(STATUS "cmake --install installs tavro_gcp into ${CMAKE_INSTALL_PREFIX}/${ROUTEINFO_INSTALL_SITE} "
  "(--prefix P: P/${ROUTEINFO_INSTALL_SITE})")

# PEP 561 marker: type checkers read the stub of an installed package only
# when the package has it.
set(_ri_py_typed "${CMAKE_BINARY_DIR}/install/py.typed")
if(NOT EXISTS "${_ri_py_typed}")
  file(WRITE "${_ri_py_typed}" "")
endif()

# Installs a module target with the package's Python files into
# <site>/tavro_gcp under the given component. Also used by musl.cmake.
function(routeinfo_install_package target component)
  set(extra "")
  if(ARGC GREATER 2)
    set(extra ${ARGN})
  endif()
  install(TARGETS ${target}
    LIBRARY DESTINATION "${ROUTEINFO_INSTALL_SITE}/tavro_gcp/res"
    COMPONENT ${component} ${extra})
  install(FILES "${_ri_py_typed}" DESTINATION "${ROUTEINFO_INSTALL_SITE}/tavro_gcp"
    COMPONENT ${component} ${extra})
  foreach(rel IN LISTS ROUTEINFO_PACKAGE_FILES)
    get_filename_component(folder "${rel}" DIRECTORY)
    install(FILES "${PROJECT_SOURCE_DIR}/${rel}" DESTINATION "${ROUTEINFO_INSTALL_SITE}/${folder}"
      COMPONENT ${component} ${extra})
  endforeach()
endfunction()

routeinfo_install_package(routeinfo RouteInfo)

