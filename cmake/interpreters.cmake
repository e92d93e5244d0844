# The module under four more interpreters, as CTest tests:
#
#   debug  Debian's debug CPython 3.11 (package python3.11-dbg: python3.11d, Py_DEBUG), found on
#          the machine or given as -DROUTEINFO_DEBUG_PYTHON=<python3.11d>
#   musl   CPython 3.13 linked against musl, built with musl-gcc from Debian's source archives of
#          CPython, zlib and libffi
#   nogil  the same CPython 3.13 built without the global lock (--disable-gil, python3.13t), its
#          suites run with PYTHON_GIL=0
#   tsan   that free-threaded CPython built with clang and --with-thread-sanitizer, for the
#          module's ThreadSanitizer runs
#
# The built ones come from these archives, kept in a cache outside the build folder:
#
#   -DROUTEINFO_CPYTHON_SOURCE=<python3.13_3.13.15.orig.tar.xz>
#   -DROUTEINFO_ZLIB_SOURCE=<zlib_1.3.dfsg+really1.3.1.orig.tar.gz>   (musl only)
#   -DROUTEINFO_LIBFFI_SOURCE=<libffi_3.4.8.orig.tar.gz>              (musl only)
#   -DROUTEINFO_INTERPRETER_CACHE=<folder>   (default:
#       ${XDG_CACHE_HOME:-$HOME/.cache}/routeinfo/interpreters)
#
# The tests, in the order their fixtures chain them:
#
#   interpreters.<kind>.build   tests/interpreters/build.sh (musl, nogil, tsan): the interpreter,
#                               unless the cache has it; its folder is named by the sha256 of
#                               its archives and of the script
#   interpreters.<kind>.module  tests/interpreters/module.sh: the module for it, in
#                               <build>/interpreters/<kind>, warnings as errors
#   <kind>.test_*               the suites whose row in the table (cmake/tests.cmake) says UNDER
#                               <kind>: debug's in development mode (-X dev, as PYTHONDEVMODE=1)
#                               importing the debug build's module; musl's from
#                               <build>/interpreters/musl/run (the musl module and a copy of the
#                               tests package); nogil's and tsan's with the GIL kept off
#   python.test_musl_wheel      (registered with the other suites) told where the musl
#                               interpreter is: the musllinux wheel in a venv of that interpreter
#
# An archive given must be the one the recipe builds (its sha256 is below), or the configure
# stops naming the option and the path. Without the archives an interpreter's build is reported
# as skipped, with the options to pass, and nothing depends on it; so is the build of an
# interpreter whose compiler (musl-gcc, gcc, clang) is missing, and the debug suites without
# python3.11d. Nothing here is part of a plain build or of the demo: the interpreters are built
# when the tests run.
#
# Included at the end of the top-level CMakeLists.txt, after cmake/tests.cmake.

set(ROUTEINFO_CPYTHON_SOURCE "" CACHE FILEPATH
  "CPython 3.13 source archive (python3.13_3.13.15.orig.tar.xz) for the musl and free-threaded test interpreters")
set(ROUTEINFO_ZLIB_SOURCE "" CACHE FILEPATH
  "zlib source archive (zlib_1.3.dfsg+really1.3.1.orig.tar.gz) for the musl test interpreter")
set(ROUTEINFO_LIBFFI_SOURCE "" CACHE FILEPATH
  "libffi source archive (libffi_3.4.8.orig.tar.gz) for the musl test interpreter (ctypes)")
find_program(ROUTEINFO_DEBUG_PYTHON NAMES python3.11d PATHS /usr/bin NO_DEFAULT_PATH
  DOC "Debian's debug CPython 3.11 (python3.11d, package python3.11-dbg) for the debug suites")
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_ri_cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(_ri_cache_home "$ENV{HOME}/.cache")
endif()
set(ROUTEINFO_INTERPRETER_CACHE "${_ri_cache_home}/routeinfo/interpreters" CACHE PATH
  "Folder that keeps the test interpreters, shared by every build folder")
# ROUTEINFO_INTERPRETER_JOBS (cmake/tests.cmake): the jobs of each interpreter's make, and the
# processors its test occupies, so that ctest -j runs no two builds that together want more.

# The archives the recipe builds: for each option, the file it was made for and its sha256 (the
# one list of them; docs/interpreters.md gives their origin).
set(_ri_known_CPYTHON python3.13_3.13.15.orig.tar.xz 1e66a7945a48390ee4c2a4268a0e4185884059a13c4aab6d148aa208deea4a76)
set(_ri_known_ZLIB zlib_1.3.dfsg+really1.3.1.orig.tar.gz 60dd315c07f616887caa029408308a018ace66e3d142726a97db164b3b8f69fb)
set(_ri_known_LIBFFI libffi_3.4.8.orig.tar.gz cbb7f0b3b095dc506387ec1e35b891bfb4891d05b90a495bc69a10f2293f80ff)
set(_ri_interpreter_version 3.13.15)

set(_ri_here "${PROJECT_SOURCE_DIR}/tests/interpreters")

# An option left empty means no interpreter of those it serves; an option given names an archive
# that must be there and be the one the recipe builds, or the configure stops naming it (a typing
# error in a path would otherwise pass unnoticed as "not given").
foreach(part CPYTHON ZLIB LIBFFI)
  set(path "${ROUTEINFO_${part}_SOURCE}")
  list(GET _ri_known_${part} 0 known_name)
  list(GET _ri_known_${part} 1 known_sha)
  set(_ri_sha_${part} "")
  if(path STREQUAL "")
    continue()
  endif()
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "ROUTEINFO_${part}_SOURCE=${path}: no such file (the archive ${known_name}; "
      "leave the option empty to configure without the test interpreters it serves)")
  endif()
  file(SHA256 "${path}" sha)
  if(NOT sha STREQUAL known_sha)
    message(FATAL_ERROR "ROUTEINFO_${part}_SOURCE=${path}: not an archive the test interpreters "
      "are built from (sha256 ${sha}; the build knows ${known_name}, sha256 ${known_sha}: "
      "docs/interpreters.md)")
  endif()
  set(_ri_sha_${part} "${sha}")
endforeach()

# Each built interpreter: the archives it needs, its compiler and that compiler's package, and
# its executable's name.
set(_ri_parts_musl CPYTHON ZLIB LIBFFI)
set(_ri_parts_nogil CPYTHON)
set(_ri_parts_tsan CPYTHON)
set(_ri_compiler_musl musl-gcc)
set(_ri_package_musl musl-tools)
set(_ri_compiler_nogil gcc)
set(_ri_package_nogil gcc)
set(_ri_compiler_tsan clang)
set(_ri_package_tsan clang)
set(_ri_executable_musl python3.13)
set(_ri_executable_nogil python3.13t)
set(_ri_executable_tsan python3.13t)

# The glibc CPython 3.13 whose pip builds a musllinux wheel for the musl interpreter
# (ROUTEINFO_WHEEL_LIBC=musl), beside the wheel that the musl interpreter's own pip builds.
set(_ri_glibc_313 "")
if(ROUTEINFO_PYTHON_MINOR STREQUAL "3.13")
  set(_ri_glibc_313 "${ROUTEINFO_PYTHON_EXECUTABLE}")
elseif(DEFINED ROUTEINFO_PYTHON_3.13_EXECUTABLE)
  set(_ri_glibc_313 "${ROUTEINFO_PYTHON_3.13_EXECUTABLE}")
endif()

file(SHA256 "${_ri_here}/build.sh" _ri_recipe)
set(_ri_interpreter_kinds "")
foreach(kind musl nogil tsan)
  set(missing "")
  set(archives "")
  foreach(part IN LISTS _ri_parts_${kind})
    if(_ri_sha_${part} STREQUAL "")
      list(GET _ri_known_${part} 0 name)
      list(APPEND missing "-DROUTEINFO_${part}_SOURCE=<${name}>")
    endif()
    list(APPEND archives "${_ri_sha_${part}}")
  endforeach()
  find_program(_ri_cc_${kind} ${_ri_compiler_${kind}})
  if(missing)
    list(JOIN missing " " missing)
    string(CONCAT _ri_${kind}_reason "the ${kind} test interpreter needs its source archives: configure with "
      "${missing} (docs/interpreters.md)")
  elseif(NOT _ri_cc_${kind})
    set(_ri_${kind}_reason "${_ri_compiler_${kind}} is not installed (Debian package ${_ri_package_${kind}})")
  else()
    set(_ri_${kind}_reason "")
  endif()
  if(NOT _ri_${kind}_reason STREQUAL "")
    routeinfo_add_skipped_test(interpreters.${kind}.build "${_ri_${kind}_reason}")
    if(NOT missing)
      message(STATUS "Test interpreter ${kind}: not built (${_ri_${kind}_reason})")
    endif()
    continue()
  endif()
  list(APPEND _ri_interpreter_kinds ${kind})
  string(SHA256 key "${kind};${_ri_recipe};${archives}")
  string(SUBSTRING "${key}" 0 16 key)
  set(prefix "${ROUTEINFO_INTERPRETER_CACHE}/${kind}-${_ri_interpreter_version}-${key}")
  set(ROUTEINFO_${kind}_PREFIX "${prefix}")
  set(ROUTEINFO_${kind}_INTERPRETER "${prefix}/bin/${_ri_executable_${kind}}")

  add_test(NAME interpreters.${kind}.build
    COMMAND bash "${_ri_here}/build.sh" --kind ${kind} --prefix "${prefix}"
      --cpython "${ROUTEINFO_CPYTHON_SOURCE}" --zlib "${ROUTEINFO_ZLIB_SOURCE}"
      --libffi "${ROUTEINFO_LIBFFI_SOURCE}" --jobs "${ROUTEINFO_INTERPRETER_JOBS}")
  _routeinfo_apply(interpreters.${kind}.build interpreters.${kind}.build)
  set_tests_properties(interpreters.${kind}.build PROPERTIES FIXTURES_SETUP routeinfo_${kind}_python)
endforeach()

set(_ri_not_given "")
foreach(part CPYTHON ZLIB LIBFFI)
  if(_ri_sha_${part} STREQUAL "")
    list(APPEND _ri_not_given ROUTEINFO_${part}_SOURCE)
  endif()
endforeach()
if(_ri_not_given)
  list(JOIN _ri_not_given ", " _ri_not_given)
  message(STATUS "Test interpreters: not built (not given: ${_ri_not_given})")
endif()

# The debug interpreter is Debian's: nothing to build.
if(ROUTEINFO_DEBUG_PYTHON)
  list(PREPEND _ri_interpreter_kinds debug)
  set(ROUTEINFO_debug_INTERPRETER "${ROUTEINFO_DEBUG_PYTHON}")
else()
  string(CONCAT _ri_debug_reason "python3.11d is not installed (Debian package python3.11-dbg), or configure "
    "with -DROUTEINFO_DEBUG_PYTHON=<a debug CPython>")
  routeinfo_add_skipped_test(interpreters.debug.module "${_ri_debug_reason}")
  message(STATUS "Test interpreter debug: none (${_ri_debug_reason})")
endif()

foreach(kind IN LISTS _ri_interpreter_kinds)
  set(build "${CMAKE_BINARY_DIR}/interpreters/${kind}")
  set(fixtures "")
  if(NOT kind STREQUAL "debug")
    set(fixtures FIXTURES routeinfo_${kind}_python)
  endif()
  add_test(NAME interpreters.${kind}.module
    COMMAND bash "${_ri_here}/module.sh" --kind ${kind} --python "${ROUTEINFO_${kind}_INTERPRETER}"
      --build-dir "${build}" --root "${PROJECT_SOURCE_DIR}" --cmake "${CMAKE_COMMAND}")
  _routeinfo_apply(interpreters.${kind}.module interpreters.${kind}.module ${fixtures})
  set_tests_properties(interpreters.${kind}.module PROPERTIES FIXTURES_SETUP routeinfo_${kind}_module)
endforeach()

# The debug interpreter runs from the project folder with the debug build's package first on the
# path, in development mode (PYTHONDEVMODE=1 is -X dev, for the child interpreters too); the musl
# interpreter runs from its run folder, which alone is on the path; the free-threaded ones from the
# project folder with their builds' packages first, the GIL kept off (PYTHON_GIL=0 also makes an
# import that would turn it back on leave it off).
if("debug" IN_LIST _ri_interpreter_kinds)
  routeinfo_add_python_suites(debug KIND debug
    PYTHON "${ROUTEINFO_debug_INTERPRETER}"
    PYTHONPATH "${CMAKE_BINARY_DIR}/interpreters/debug/pkg:${PROJECT_SOURCE_DIR}"
    BUILD_DIR "${CMAKE_BINARY_DIR}/interpreters/debug"
    FIXTURES routeinfo_debug_module
    LABELS interpreters
    ENVIRONMENT PYTHONDEVMODE=1)
endif()
if("musl" IN_LIST _ri_interpreter_kinds)
  routeinfo_add_python_suites(musl KIND musl
    PYTHON "${ROUTEINFO_musl_INTERPRETER}"
    PYTHONPATH "${CMAKE_BINARY_DIR}/interpreters/musl/run"
    BUILD_DIR "${CMAKE_BINARY_DIR}/interpreters/musl"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/interpreters/musl/run"
    FIXTURES routeinfo_musl_module
    LABELS interpreters)
endif()
foreach(kind nogil tsan)
  if(NOT kind IN_LIST _ri_interpreter_kinds)
    continue()
  endif()
  set(environment PYTHON_GIL=0)
  if(kind STREQUAL "tsan")
    # Every report fails the run, but the interpreter's own known ones (its suppression list).
    list(APPEND environment
      "TSAN_OPTIONS=halt_on_error=1 exitcode=66 suppressions=${ROUTEINFO_tsan_PREFIX}/tsan-suppressions.txt")
  endif()
  routeinfo_add_python_suites(${kind} KIND ${kind}
    PYTHON "${ROUTEINFO_${kind}_INTERPRETER}"
    PYTHONPATH "${CMAKE_BINARY_DIR}/interpreters/${kind}/pkg:${PROJECT_SOURCE_DIR}"
    BUILD_DIR "${CMAKE_BINARY_DIR}/interpreters/${kind}"
    FIXTURES routeinfo_${kind}_module
    LABELS interpreters
    ENVIRONMENT ${environment})
endforeach()

# The musllinux wheel, built by the glibc 3.13's pip and by the musl interpreter's own, and
# installed by the musl interpreter's pip: the suite test_musl_wheel, told where they are.
# Without a musl interpreter, the suite is told why there is none.
if(TEST python.test_musl_wheel AND "musl" IN_LIST _ri_interpreter_kinds)
  set_property(TEST python.test_musl_wheel APPEND PROPERTY ENVIRONMENT
    "ROUTEINFO_MUSL_PYTHON=${ROUTEINFO_musl_INTERPRETER}" "ROUTEINFO_MUSL_GLIBC_PYTHON=${_ri_glibc_313}")
  set_property(TEST python.test_musl_wheel APPEND PROPERTY FIXTURES_REQUIRED routeinfo_musl_python)
elseif(TEST python.test_musl_wheel)
  set_property(TEST python.test_musl_wheel APPEND PROPERTY
    ENVIRONMENT "ROUTEINFO_NO_MUSL_PYTHON=${_ri_musl_reason}")
endif()

foreach(kind IN LISTS _ri_interpreter_kinds)
  message(STATUS "Test interpreter ${kind}: ${ROUTEINFO_${kind}_INTERPRETER}")
endforeach()
