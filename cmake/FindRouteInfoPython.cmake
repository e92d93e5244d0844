# Finds the CPython interpreters (3.7 to 3.13) that the module is built for and tested with: the one
# search of the project. Everything else that needs an interpreter takes what this file found (the
# sanitizer and valgrind scripts through <build>/pythons.txt, see the end of this file).
#
# Input (cache):
#   PYTHON              the primary interpreter; when set, it is the primary whatever else is found
#   ROUTEINFO_PYTHONS   the interpreters to build for, a list of paths; when set, nothing is searched
#                       (PYTHON, or else the active virtual environment's, joins them as the primary)
#
# Otherwise each minor version 3.7 to 3.13 is searched for, in this order, and the first that runs,
# reports that minor version and has Python.h is taken (3.13's free-threaded build, python3.13t,
# is one too: name it as PYTHON or in ROUTEINFO_PYTHONS; a search by name finds python3.13):
#   1. the versions of pyenv's root (`pyenv root`, $PYENV_ROOT, ~/.pyenv): versions/3.X.*, newest first;
#   2. python3.X on PATH;
#   3. for a minor still missing, find_package(Python3) (a system interpreter, say).
#
# The primary interpreter: PYTHON when set, else the interpreter of an active virtual environment
# ($VIRTUAL_ENV/bin/python, when it is 3.7 to 3.13), else 3.7 when found, else the newest found. It
# takes the place of whatever else was found for its minor version.
#
# Output (normal variables):
#   ROUTEINFO_PYTHON_<key>          the primary's: EXECUTABLE (its sys.executable), VERSION (3.7.16),
#                                   MINOR (3.7), INCLUDE_DIR (the folder with Python.h), EXT_SUFFIX
#                                   (.cpython-37m-x86_64-linux-gnu.so), PREFIX (sys.prefix), LIBDIR
#                                   (sysconfig LIBDIR), LIBRARY (the shared libpython, or "")
#   ROUTEINFO_PYTHON_ORIGIN         why the primary is the primary (a short phrase)
#   ROUTEINFO_PYTHON_MINORS         the minor versions found, ascending, the primary's among them
#   ROUTEINFO_PYTHON_<3.X>_<key>    the same keys for each of them
#   ROUTEINFO_PYTHON_MISSING        the minor versions of 3.7 to 3.13 not found
#   ROUTEINFO_PYTHON_MISSING_<3.X>  why

set(PYTHON "" CACHE FILEPATH
  "Primary CPython interpreter (3.7 to 3.13) to build and test against (default: found automatically)")
set(ROUTEINFO_PYTHONS "" CACHE STRING
  "CPython interpreters (3.7 to 3.13) to build the module for, a list of paths (default: found automatically)")

set(ROUTEINFO_SUPPORTED_MINORS 3.7 3.8 3.9 3.10 3.11 3.12 3.13)
set(_ri_python_keys VERSION MINOR EXECUTABLE INCLUDE_DIR EXT_SUFFIX PREFIX LIBDIR LIBRARY)

set(_ri_probe [=[
import sys, sysconfig, os
v = sys.version_info
inc = sysconfig.get_paths().get("include") or sysconfig.get_config_var("INCLUDEPY") or ""
libdir = sysconfig.get_config_var("LIBDIR") or ""
ldlib = sysconfig.get_config_var("LDLIBRARY") or ""
lib = os.path.join(libdir, ldlib) if ldlib.endswith(".so") or ".so." in ldlib else ""
for key, value in (
    ("VERSION", "%d.%d.%d" % (v[0], v[1], v[2])),
    ("MINOR", "%d.%d" % (v[0], v[1])),
    ("EXECUTABLE", os.path.abspath(sys.executable)),
    ("INCLUDE_DIR", inc),
    ("EXT_SUFFIX", sysconfig.get_config_var("EXT_SUFFIX") or ""),
    ("PREFIX", sys.prefix),
    ("LIBDIR", libdir),
    ("LIBRARY", lib if lib and os.path.exists(lib) else ""),
):
    print("%s=%s" % (key, value))
]=])

# Runs the probe with interpreter `exe`. When it is a usable CPython 3.7 to 3.13 (of minor version
# `minor`, when that is not empty), sets <out>_OK to TRUE and <out>_<key> for each key; otherwise
# sets <out>_WHY to the reason.
function(routeinfo_probe_python exe minor out)
  set(${out}_OK FALSE PARENT_SCOPE)
  if(NOT EXISTS "${exe}" OR IS_DIRECTORY "${exe}")
    set(${out}_WHY "no such file" PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND "${exe}" -c "${_ri_probe}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err
    TIMEOUT 30)
  if(NOT rc EQUAL 0)
    string(STRIP "${err}" err)
    set(${out}_WHY "does not run (${rc}: ${err})" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Z_]+)=(.*)$")
      set(_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT _MINOR IN_LIST ROUTEINFO_SUPPORTED_MINORS)
    set(${out}_WHY "is version ${_VERSION}, not one of ${ROUTEINFO_SUPPORTED_MINORS}" PARENT_SCOPE)
    return()
  endif()
  if(NOT minor STREQUAL "" AND NOT _MINOR STREQUAL minor)
    set(${out}_WHY "is version ${_VERSION}, not ${minor}" PARENT_SCOPE)
    return()
  endif()
  if(NOT EXISTS "${_INCLUDE_DIR}/Python.h")
    set(${out}_WHY "has no Python.h in its include folder '${_INCLUDE_DIR}'" PARENT_SCOPE)
    return()
  endif()
  if(_EXT_SUFFIX STREQUAL "")
    set(${out}_WHY "reports no EXT_SUFFIX" PARENT_SCOPE)
    return()
  endif()
  foreach(key IN LISTS _ri_python_keys)
    set(${out}_${key} "${_${key}}" PARENT_SCOPE)
  endforeach()
  set(${out}_OK TRUE PARENT_SCOPE)
endfunction()

# Copies the probe results <from>_<key> into ROUTEINFO_PYTHON_<minor>_<key> in the caller's scope.
macro(_routeinfo_keep_python from minor)
  foreach(_ri_key IN LISTS _ri_python_keys)
    set(ROUTEINFO_PYTHON_${minor}_${_ri_key} "${${from}_${_ri_key}}")
  endforeach()
endmacro()

# The pyenv roots: `pyenv root`, $PYENV_ROOT, ~/.pyenv.
set(_ri_pyenv_roots "")
find_program(_RI_PYENV pyenv NO_CACHE)
if(_RI_PYENV)
  execute_process(COMMAND "${_RI_PYENV}" root
    RESULT_VARIABLE _ri_rc OUTPUT_VARIABLE _ri_root ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 30)
  if(_ri_rc EQUAL 0 AND NOT _ri_root STREQUAL "")
    list(APPEND _ri_pyenv_roots "${_ri_root}")
  endif()
endif()
foreach(_ri_root "$ENV{PYENV_ROOT}" "$ENV{HOME}/.pyenv")
  if(NOT _ri_root STREQUAL "" AND NOT _ri_root STREQUAL "/.pyenv" AND IS_DIRECTORY "${_ri_root}")
    file(REAL_PATH "${_ri_root}" _ri_root)
    list(APPEND _ri_pyenv_roots "${_ri_root}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _ri_pyenv_roots)

set(ROUTEINFO_PYTHON_MINORS "")
set(ROUTEINFO_PYTHON_MISSING "")

if(NOT ROUTEINFO_PYTHONS STREQUAL "")
  # The interpreters given: each must be usable, one per minor version.
  foreach(_ri_exe IN LISTS ROUTEINFO_PYTHONS)
    routeinfo_probe_python("${_ri_exe}" "" _ri)
    if(NOT _ri_OK)
      message(FATAL_ERROR "ROUTEINFO_PYTHONS: ${_ri_exe} ${_ri_WHY}.\n"
        "Give each interpreter (CPython 3.7 to 3.13 with its headers) by its path, or leave "
        "ROUTEINFO_PYTHONS empty (-DROUTEINFO_PYTHONS=) to search automatically.")
    endif()
    if(_ri_MINOR IN_LIST ROUTEINFO_PYTHON_MINORS)
      message(FATAL_ERROR "ROUTEINFO_PYTHONS: ${_ri_exe} and ${ROUTEINFO_PYTHON_${_ri_MINOR}_EXECUTABLE} "
        "are both CPython ${_ri_MINOR}: give one interpreter of each version")
    endif()
    _routeinfo_keep_python(_ri ${_ri_MINOR})
    list(APPEND ROUTEINFO_PYTHON_MINORS ${_ri_MINOR})
  endforeach()
  foreach(_ri_minor IN LISTS ROUTEINFO_SUPPORTED_MINORS)
    if(NOT _ri_minor IN_LIST ROUTEINFO_PYTHON_MINORS)
      list(APPEND ROUTEINFO_PYTHON_MISSING ${_ri_minor})
      set(ROUTEINFO_PYTHON_MISSING_${_ri_minor} "CPython ${_ri_minor} is not among the interpreters of ROUTEINFO_PYTHONS")
    endif()
  endforeach()
else()
  foreach(_ri_minor IN LISTS ROUTEINFO_SUPPORTED_MINORS)
    set(_ri_candidates "")
    foreach(_ri_root IN LISTS _ri_pyenv_roots)
      file(GLOB _ri_dirs LIST_DIRECTORIES true "${_ri_root}/versions/${_ri_minor}.*")
      list(SORT _ri_dirs COMPARE NATURAL ORDER DESCENDING)
      foreach(_ri_dir IN LISTS _ri_dirs)
        if(_ri_dir MATCHES "/${_ri_minor}\\.[0-9]+$" AND EXISTS "${_ri_dir}/bin/python${_ri_minor}")
          list(APPEND _ri_candidates "${_ri_dir}/bin/python${_ri_minor}")
        endif()
      endforeach()
    endforeach()
    find_program(_RI_PATH_PYTHON python${_ri_minor} NO_CACHE)
    if(_RI_PATH_PYTHON)
      list(APPEND _ri_candidates "${_RI_PATH_PYTHON}")
    endif()
    unset(_RI_PATH_PYTHON)
    set(_ri_rejected "")
    foreach(_ri_exe IN LISTS _ri_candidates)
      routeinfo_probe_python("${_ri_exe}" ${_ri_minor} _ri)
      if(_ri_OK)
        _routeinfo_keep_python(_ri ${_ri_minor})
        list(APPEND ROUTEINFO_PYTHON_MINORS ${_ri_minor})
        break()
      endif()
      string(APPEND _ri_rejected "; ${_ri_exe} ${_ri_WHY}")
    endforeach()
    if(NOT _ri_minor IN_LIST ROUTEINFO_PYTHON_MINORS)
      list(APPEND ROUTEINFO_PYTHON_MISSING ${_ri_minor})
      set(ROUTEINFO_PYTHON_MISSING_${_ri_minor}
        "CPython ${_ri_minor} is not installed (e.g. `pyenv install ${_ri_minor}`, or name it in ROUTEINFO_PYTHONS)")
      if(NOT _ri_rejected STREQUAL "")
        message(STATUS "CPython ${_ri_minor}: rejected${_ri_rejected}")
      endif()
    endif()
  endforeach()
  # A minor version still missing may be the system's interpreter.
  if(ROUTEINFO_PYTHON_MISSING)
    find_package(Python3 3.7...<3.14 COMPONENTS Interpreter QUIET)
    if(Python3_FOUND)
      set(_ri_minor "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
      if(_ri_minor IN_LIST ROUTEINFO_PYTHON_MISSING)
        routeinfo_probe_python("${Python3_EXECUTABLE}" ${_ri_minor} _ri)
        if(_ri_OK)
          _routeinfo_keep_python(_ri ${_ri_minor})
          list(APPEND ROUTEINFO_PYTHON_MINORS ${_ri_minor})
          list(REMOVE_ITEM ROUTEINFO_PYTHON_MISSING ${_ri_minor})
        endif()
      endif()
    endif()
  endif()
endif()

# The primary.
set(_ri_primary "")
if(NOT PYTHON STREQUAL "")
  routeinfo_probe_python("${PYTHON}" "" _ri)
  if(NOT _ri_OK)
    message(FATAL_ERROR
      "PYTHON=${PYTHON} ${_ri_WHY}: it is not a usable CPython 3.7 to 3.13 interpreter.\n"
      "Point the build at an interpreter that has its development headers (Python.h), e.g.\n"
      "    cmake -S . -B build -DPYTHON=/path/to/python3.7\n"
      "or leave PYTHON empty (-DPYTHON=) to search automatically.")
  endif()
  set(_ri_primary ${_ri_MINOR})
  set(ROUTEINFO_PYTHON_ORIGIN "given as PYTHON")
elseif(NOT "$ENV{VIRTUAL_ENV}" STREQUAL "")
  routeinfo_probe_python("$ENV{VIRTUAL_ENV}/bin/python" "" _ri)
  if(_ri_OK)
    set(_ri_primary ${_ri_MINOR})
    set(ROUTEINFO_PYTHON_ORIGIN "the active virtual environment's")
  else()
    message(STATUS "The active virtual environment $ENV{VIRTUAL_ENV} is not used: its python ${_ri_WHY}")
  endif()
endif()
if(NOT _ri_primary STREQUAL "")
  _routeinfo_keep_python(_ri ${_ri_primary})
  if(NOT _ri_primary IN_LIST ROUTEINFO_PYTHON_MINORS)
    list(APPEND ROUTEINFO_PYTHON_MINORS ${_ri_primary})
    list(REMOVE_ITEM ROUTEINFO_PYTHON_MISSING ${_ri_primary})
  endif()
elseif("3.7" IN_LIST ROUTEINFO_PYTHON_MINORS)
  set(_ri_primary 3.7)
  set(ROUTEINFO_PYTHON_ORIGIN "found")
elseif(ROUTEINFO_PYTHON_MINORS)
  list(SORT ROUTEINFO_PYTHON_MINORS COMPARE NATURAL)
  list(GET ROUTEINFO_PYTHON_MINORS -1 _ri_primary)
  set(ROUTEINFO_PYTHON_ORIGIN "the newest found, there being no 3.7")
else()
  set(_ri_why "")
  foreach(_ri_minor IN LISTS ROUTEINFO_PYTHON_MISSING)
    string(APPEND _ri_why "\n    ${_ri_minor}: ${ROUTEINFO_PYTHON_MISSING_${_ri_minor}}")
  endforeach()
  message(FATAL_ERROR
    "No CPython 3.7 to 3.13 interpreter with development headers (Python.h) was found:${_ri_why}\n"
    "Install one (e.g. `pyenv install 3.7.16`) or point the build at one:\n"
    "    cmake -S . -B build -DPYTHON=/path/to/python3.7")
endif()
list(SORT ROUTEINFO_PYTHON_MINORS COMPARE NATURAL)
foreach(_ri_key IN LISTS _ri_python_keys)
  set(ROUTEINFO_PYTHON_${_ri_key} "${ROUTEINFO_PYTHON_${_ri_primary}_${_ri_key}}")
endforeach()

# <build>/pythons.txt: one line per interpreter, "<minor> <executable>", the primary first, for the
# scripts that need an interpreter of this build (tests/find_python.sh).
set(_ri_lines "${ROUTEINFO_PYTHON_MINOR} ${ROUTEINFO_PYTHON_EXECUTABLE}\n")
foreach(_ri_minor IN LISTS ROUTEINFO_PYTHON_MINORS)
  if(NOT _ri_minor STREQUAL ROUTEINFO_PYTHON_MINOR)
    string(APPEND _ri_lines "${_ri_minor} ${ROUTEINFO_PYTHON_${_ri_minor}_EXECUTABLE}\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/pythons.txt" CONTENT "${_ri_lines}")

message(STATUS "CPython ${ROUTEINFO_PYTHON_VERSION} (primary, ${ROUTEINFO_PYTHON_ORIGIN}): ${ROUTEINFO_PYTHON_EXECUTABLE}")
message(STATUS "  headers ${ROUTEINFO_PYTHON_INCLUDE_DIR}, extension suffix ${ROUTEINFO_PYTHON_EXT_SUFFIX}")
foreach(_ri_minor IN LISTS ROUTEINFO_PYTHON_MINORS)
  if(NOT _ri_minor STREQUAL ROUTEINFO_PYTHON_MINOR)
    message(STATUS "CPython ${ROUTEINFO_PYTHON_${_ri_minor}_VERSION}: ${ROUTEINFO_PYTHON_${_ri_minor}_EXECUTABLE}")
  endif()
endforeach()
foreach(_ri_minor IN LISTS ROUTEINFO_PYTHON_MISSING)
  message(STATUS "CPython ${_ri_minor}: none (${ROUTEINFO_PYTHON_MISSING_${_ri_minor}})")
endforeach()
