# Finds the CPython 3.7 interpreter that the module is built for and tested with.
#
# Input:
#   PYTHON (cache)  path of the interpreter to use; when set, nothing else is tried.
#
# Otherwise the candidates are, in this order:
#   1. `pyenv prefix 3.7.16`, then every other installed 3.7.x of that pyenv
#      (`$(pyenv root)/versions/3.7.*`, newest first);
#   2. `$PYENV_ROOT/versions/3.7.*` and `~/.pyenv/versions/3.7.*` (pyenv not on PATH);
#   3. `python3.7` on PATH.
# A candidate is taken only when it runs, reports version 3.7, and its include
# folder holds Python.h.
#
# Output (normal variables):
#   ROUTEINFO_PYTHON_EXECUTABLE   the interpreter (its sys.executable)
#   ROUTEINFO_PYTHON_VERSION      e.g. 3.7.16
#   ROUTEINFO_PYTHON_INCLUDE_DIR  the folder with Python.h
#   ROUTEINFO_PYTHON_EXT_SUFFIX   e.g. .cpython-37m-x86_64-linux-gnu.so
#   ROUTEINFO_PYTHON_PREFIX       sys.prefix
#   ROUTEINFO_PYTHON_LIBDIR       sysconfig LIBDIR (where the shared libpython lives)
#   ROUTEINFO_PYTHON_LIBRARY      full path of the shared libpython, or "" when there is none

set(PYTHON "" CACHE FILEPATH "CPython 3.7 interpreter to build and test against (default: found automatically)")

set(_ri_probe [=[
import sys, sysconfig, os
v = sys.version_info
inc = sysconfig.get_paths().get("include") or sysconfig.get_config_var("INCLUDEPY") or ""
libdir = sysconfig.get_config_var("LIBDIR") or ""
ldlib = sysconfig.get_config_var("LDLIBRARY") or ""
lib = os.path.join(libdir, ldlib) if ldlib.endswith(".so") or ".so." in ldlib else ""
for key, value in (
    ("VERSION", "%d.%d.%d" % (v[0], v[1], v[2])),
    ("EXECUTABLE", os.path.abspath(sys.executable)),
    ("INCLUDE_DIR", inc),
    ("EXT_SUFFIX", sysconfig.get_config_var("EXT_SUFFIX") or ""),
    ("PREFIX", sys.prefix),
    ("LIBDIR", libdir),
    ("LIBRARY", lib if lib and os.path.exists(lib) else ""),
):
    print("%s=%s" % (key, value))
]=])

# Runs the probe with interpreter `exe`. Sets `<out>_OK` to TRUE and the
# ROUTEINFO_PYTHON_* results when it is a usable 3.7; otherwise sets
# `<out>_WHY` to the reason.
function(_routeinfo_probe_python exe out)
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
  if(NOT _VERSION MATCHES "^3\\.7\\.")
    set(${out}_WHY "is version ${_VERSION}, not 3.7" PARENT_SCOPE)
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
  foreach(key VERSION EXECUTABLE INCLUDE_DIR EXT_SUFFIX PREFIX LIBDIR LIBRARY)
    set(ROUTEINFO_PYTHON_${key} "${_${key}}" PARENT_SCOPE)
  endforeach()
  set(${out}_OK TRUE PARENT_SCOPE)
endfunction()

set(_ri_candidates "")
set(_ri_looked "")

if(NOT PYTHON STREQUAL "")
  list(APPEND _ri_candidates "${PYTHON}")
else()
  # 3.7 installs of a pyenv root, newest first.
  function(_routeinfo_pyenv_versions root out)
    file(GLOB dirs LIST_DIRECTORIES true "${root}/versions/3.7.*")
    list(SORT dirs COMPARE NATURAL ORDER DESCENDING)
    set(found "")
    foreach(d IN LISTS dirs)
      if(EXISTS "${d}/bin/python3.7")
        list(APPEND found "${d}/bin/python3.7")
      endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
  endfunction()

  find_program(_RI_PYENV pyenv NO_CACHE)
  if(_RI_PYENV)
    execute_process(COMMAND "${_RI_PYENV}" prefix 3.7.16
      RESULT_VARIABLE rc OUTPUT_VARIABLE prefix ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 30)
    if(rc EQUAL 0 AND NOT prefix STREQUAL "")
      list(APPEND _ri_candidates "${prefix}/bin/python3.7")
    endif()
    list(APPEND _ri_looked "`pyenv prefix 3.7.16`")
    execute_process(COMMAND "${_RI_PYENV}" root
      RESULT_VARIABLE rc OUTPUT_VARIABLE root ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 30)
    if(rc EQUAL 0 AND NOT root STREQUAL "")
      _routeinfo_pyenv_versions("${root}" found)
      list(APPEND _ri_candidates ${found})
      list(APPEND _ri_looked "${root}/versions/3.7.*")
    endif()
  else()
    list(APPEND _ri_looked "pyenv (not on PATH)")
  endif()

  set(_ri_roots "")
  if(DEFINED ENV{PYENV_ROOT} AND NOT "$ENV{PYENV_ROOT}" STREQUAL "")
    list(APPEND _ri_roots "$ENV{PYENV_ROOT}")
  endif()
  if(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    list(APPEND _ri_roots "$ENV{HOME}/.pyenv")
  endif()
  foreach(root IN LISTS _ri_roots)
    _routeinfo_pyenv_versions("${root}" found)
    list(APPEND _ri_candidates ${found})
    list(APPEND _ri_looked "${root}/versions/3.7.*")
  endforeach()

  find_program(_RI_PATH_PYTHON37 python3.7 NO_CACHE)
  if(_RI_PATH_PYTHON37)
    list(APPEND _ri_candidates "${_RI_PATH_PYTHON37}")
  endif()
  list(APPEND _ri_looked "python3.7 on PATH")
  list(REMOVE_DUPLICATES _ri_candidates)
  list(REMOVE_DUPLICATES _ri_looked)
endif()

set(_ri_rejected "")
set(_ri_found FALSE)
foreach(candidate IN LISTS _ri_candidates)
  _routeinfo_probe_python("${candidate}" _ri)
  if(_ri_OK)
    set(_ri_found TRUE)
    break()
  endif()
  string(APPEND _ri_rejected "\n    ${candidate}: ${_ri_WHY}")
endforeach()

if(NOT _ri_found)
  if(NOT PYTHON STREQUAL "")
    message(FATAL_ERROR
      "PYTHON=${PYTHON} is not a usable CPython 3.7 interpreter:${_ri_rejected}\n"
      "Point the build at a CPython 3.7 interpreter that has its development headers "
      "(Python.h), e.g.\n    cmake -S . -B build -DPYTHON=/path/to/python3.7\n"
      "or leave PYTHON empty (-DPYTHON=) to search automatically.")
  endif()
  list(JOIN _ri_looked ", " _ri_looked_text)
  if(_ri_rejected STREQUAL "")
    set(_ri_rejected "\n    (no candidate found)")
  endif()
  message(FATAL_ERROR
    "No CPython 3.7 interpreter with development headers (Python.h) was found.\n"
    "Looked at: ${_ri_looked_text}.\n"
    "Candidates rejected:${_ri_rejected}\n"
    "Install CPython 3.7 (e.g. `pyenv install 3.7.16`) or point the build at one:\n"
    "    cmake -S . -B build -DPYTHON=/path/to/python3.7")
endif()

message(STATUS "CPython ${ROUTEINFO_PYTHON_VERSION}: ${ROUTEINFO_PYTHON_EXECUTABLE}")
message(STATUS "  headers ${ROUTEINFO_PYTHON_INCLUDE_DIR}, extension suffix ${ROUTEINFO_PYTHON_EXT_SUFFIX}")
