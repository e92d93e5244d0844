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
# Where <site-packages> is:
#   - ROUTEINFO_INSTALL_DIR when it is set (an absolute path is used as it is,
#     a relative one is taken under the install prefix);
#   - otherwise <prefix>/ROUTEINFO_INSTALL_SITE_DIR, where the prefix is
#     CMAKE_INSTALL_PREFIX or `cmake --install <build> --prefix <prefix>`.
#
# The default prefix is the interpreter's own (sysconfig's platbase) and the
# default ROUTEINFO_INSTALL_SITE_DIR is the interpreter's platlib relative to
# it, so that a plain `cmake --install build` installs into
# sysconfig.get_path('platlib') of the interpreter the module was built for,
# and `--prefix <venv>` installs into a virtual environment made from it
# (<venv>/lib/python3.7/site-packages).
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

set(ROUTEINFO_INSTALL_DIR "" CACHE PATH
  "site-packages folder that receives tavro_gcp/ (absolute, or relative to the install prefix); empty: <prefix>/ROUTEINFO_INSTALL_SITE_DIR")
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

if(NOT ROUTEINFO_INSTALL_DIR STREQUAL "")
  set(ROUTEINFO_INSTALL_SITE "${ROUTEINFO_INSTALL_DIR}")
else()
  set(ROUTEINFO_INSTALL_SITE "${ROUTEINFO_INSTALL_SITE_DIR}")
endif()
if(IS_ABSOLUTE "${ROUTEINFO_INSTALL_SITE}")
  set(_ri_install_shown "${ROUTEINFO_INSTALL_SITE}")
else()
  set(_ri_install_shown "${CMAKE_INSTALL_PREFIX}/${ROUTEINFO_INSTALL_SITE}")
endif()
message(STATUS "cmake --install installs tavro_gcp into ${_ri_install_shown}")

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
  install(FILES
      "${PROJECT_SOURCE_DIR}/tavro_gcp/__init__.py"
      "${_ri_py_typed}"
    DESTINATION "${ROUTEINFO_INSTALL_SITE}/tavro_gcp"
    COMPONENT ${component} ${extra})
  install(FILES
      "${PROJECT_SOURCE_DIR}/tavro_gcp/res/__init__.py"
      "${PROJECT_SOURCE_DIR}/tavro_gcp/res/RouteInfo.py"
      "${PROJECT_SOURCE_DIR}/tavro_gcp/res/RouteInfo.pyi"
    DESTINATION "${ROUTEINFO_INSTALL_SITE}/tavro_gcp/res"
    COMPONENT ${component} ${extra})
endfunction()

routeinfo_install_package(routeinfo RouteInfo)

