# The module under two more interpreters, as CTest tests: a debug CPython 3.7
# (Py_DEBUG, Py_TRACE_REFS) and a CPython 3.7 linked against musl, each built
# once from source archives and kept in a cache outside the build folder.
#
#   -DROUTEINFO_CPYTHON_SOURCE=<Python-3.7.x.tar.xz>
#   -DROUTEINFO_ZLIB_SOURCE=<zlib tar.xz>
#   -DROUTEINFO_LIBFFI_SOURCE=<libffi tar.xz>
#   -DROUTEINFO_INTERPRETER_CACHE=<folder>   (default:
#       ${XDG_CACHE_HOME:-$HOME/.cache}/routeinfo/interpreters)
#
# The tests, in the order their fixtures chain them:
#
#   interpreters.<kind>.build   tests/interpreters/build.sh: the interpreter,
#                               unless the cache has it; its folder is named by
#                               the sha256 of the archives and of the script
#   interpreters.<kind>.module  tests/interpreters/module.sh: the module for it,
#                               in <build>/interpreters/<kind>, warnings as errors
#   debug.test_*                the suites whose row in the table says UNDER debug,
#                               under the debug interpreter in development mode
#                               (-X dev, as PYTHONDEVMODE=1), importing the debug
#                               build's module
#   musl.test_*                 the suites whose row says UNDER musl, under the
#                               musl interpreter, from <build>/interpreters/musl/run
#                               (the musl module and a copy of the tests package)
#   python.test_musl_wheel      (registered with the other suites) told where
#                               the musl interpreter is: the musllinux wheel in
#                               a venv of that interpreter
#
# Their properties are rows of the table in cmake/tests.cmake; the suites are
# registered through its routeinfo_add_python_suites(). An archive given must
# be the one the recipe builds (its sha256 is below), or the configure stops
# naming it. Without the three archives, interpreters.debug.build and
# interpreters.musl.build are reported as skipped, with the options to pass,
# and nothing depends on them; so is the
# build of an interpreter whose compiler (gcc, musl-gcc) is missing. Nothing
# here is part of a plain build or of the demo: the interpreters are built
# when the tests run.
#
# Included at the end of the top-level CMakeLists.txt, after cmake/tests.cmake.

set(ROUTEINFO_CPYTHON_SOURCE "" CACHE FILEPATH "CPython 3.7 source archive (Python-3.7.x.tar.xz) for the test interpreters")
set(ROUTEINFO_ZLIB_SOURCE "" CACHE FILEPATH "zlib source archive for the test interpreters")
set(ROUTEINFO_LIBFFI_SOURCE "" CACHE FILEPATH "libffi source archive for the test interpreters (ctypes)")
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_ri_cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(_ri_cache_home "$ENV{HOME}/.cache")
endif()
set(ROUTEINFO_INTERPRETER_CACHE "${_ri_cache_home}/routeinfo/interpreters" CACHE PATH
  "Folder that keeps the test interpreters, shared by every build folder")
# ROUTEINFO_INTERPRETER_JOBS (cmake/tests.cmake): the jobs of each interpreter's make, and the
# processors its test occupies, so that ctest -j runs no two builds that together want more.

# What a test that needs the interpreters says when the archives are not given.
string(CONCAT ROUTEINFO_INTERPRETERS_NOT_GIVEN "the test interpreters need their source archives: "
  "configure with -DROUTEINFO_CPYTHON_SOURCE=<Python-3.7.16.tar.xz> "
  "-DROUTEINFO_ZLIB_SOURCE=<zlib-1.3.1.tar.xz> -DROUTEINFO_LIBFFI_SOURCE=<libffi-3.4.6.tar.xz> "
  "(docs/interpreters.md)")

# The archives the recipe builds: for each option, the file it was made for and its sha256 (the
# one list of them; docs/interpreters.md gives their origin).
set(_ri_known_CPYTHON Python-3.7.16.tar.xz fbabe36aca83045e635889054f808689f15156f0b27e331a26ad7117cf41e9c5)
set(_ri_known_ZLIB zlib-1.3.1.tar.xz ce1bb31a492e25ebe3aabf79d8d52b6fda122e930618471aeb1b98dc85b5559b)
set(_ri_known_LIBFFI libffi-3.4.6.tar.xz 34525935309ab90c6955abd7caefb7354feb76d882acb3a20979217a3bd69dbb)

set(_ri_here "${PROJECT_SOURCE_DIR}/tests/interpreters")

set(_ri_archives "")
set(_ri_missing "")
# An option left empty means no interpreters; an option given names an archive that must be
# there and be the one the recipe builds, or the configure stops naming it (a typing error in a
# path would otherwise pass unnoticed as "not given").
foreach(part CPYTHON ZLIB LIBFFI)
  set(path "${ROUTEINFO_${part}_SOURCE}")
  list(GET _ri_known_${part} 0 known_name)
  list(GET _ri_known_${part} 1 known_sha)
  if(path STREQUAL "")
    list(APPEND _ri_missing ROUTEINFO_${part}_SOURCE)
    continue()
  endif()
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "ROUTEINFO_${part}_SOURCE=${path}: no such file (the archive ${known_name}; "
      "leave the option empty to configure without the test interpreters)")
  endif()
  file(SHA256 "${path}" sha)
  if(NOT sha STREQUAL known_sha)
    message(FATAL_ERROR "ROUTEINFO_${part}_SOURCE=${path}: not an archive the test interpreters "
      "are built from (sha256 ${sha}; the build knows ${known_name}, sha256 ${known_sha}: "
      "docs/interpreters.md)")
  endif()
  list(APPEND _ri_archives "${sha}")
endforeach()

if(_ri_missing)
  foreach(kind debug musl)
    routeinfo_add_skipped_test(interpreters.${kind}.build "${ROUTEINFO_INTERPRETERS_NOT_GIVEN}")
  endforeach()
  if(TEST python.test_musl_wheel)
    set_property(TEST python.test_musl_wheel APPEND PROPERTY
      ENVIRONMENT "ROUTEINFO_NO_MUSL_PYTHON=${ROUTEINFO_INTERPRETERS_NOT_GIVEN}")
  endif()
  list(JOIN _ri_missing ", " _ri_missing)
  message(STATUS "Test interpreters: not built (not given: ${_ri_missing})")
  return()
endif()

# The cache key: the archives and the recipe.
file(SHA256 "${_ri_here}/build.sh" _ri_recipe)
list(GET _ri_known_CPYTHON 0 _ri_version)
string(REGEX REPLACE "^Python-(.*)\\.tar\\.xz$" "\\1" _ri_version "${_ri_version}")

# Each interpreter's compiler. Without it, that interpreter's build is reported
# as skipped, naming the package, and nothing of that interpreter is registered.
set(_ri_compiler_debug gcc)
set(_ri_package_debug gcc)
set(_ri_compiler_musl musl-gcc)
set(_ri_package_musl musl-tools)
# The glibc 3.7 that configures the musl build (its module is for 3.7 like the interpreter).
set(_ri_release_python "${ROUTEINFO_PYTHON_EXECUTABLE}")
if(DEFINED ROUTEINFO_PYTHON_3.7_EXECUTABLE)
  set(_ri_release_python "${ROUTEINFO_PYTHON_3.7_EXECUTABLE}")
endif()
set(_ri_kinds "")
foreach(kind debug musl)
  find_program(_ri_cc_${kind} ${_ri_compiler_${kind}})
  if(NOT _ri_cc_${kind})
    set(_ri_${kind}_reason "${_ri_compiler_${kind}} is not installed (Debian package ${_ri_package_${kind}})")
    routeinfo_add_skipped_test(interpreters.${kind}.build "${_ri_${kind}_reason}")
    message(STATUS "Test interpreter ${kind}: not built (no ${_ri_compiler_${kind}})")
    continue()
  endif()
  list(APPEND _ri_kinds ${kind})
  string(SHA256 _ri_key "${kind};${_ri_recipe};${_ri_archives}")
  string(SUBSTRING "${_ri_key}" 0 16 _ri_key)
  set(prefix "${ROUTEINFO_INTERPRETER_CACHE}/${kind}-${_ri_version}-${_ri_key}")
  set(python "${prefix}/bin/python3.7")
  set(ROUTEINFO_${kind}_INTERPRETER "${python}")
  set(build "${CMAKE_BINARY_DIR}/interpreters/${kind}")

  add_test(NAME interpreters.${kind}.build
    COMMAND bash "${_ri_here}/build.sh" --kind ${kind} --prefix "${prefix}"
      --cpython "${ROUTEINFO_CPYTHON_SOURCE}" --zlib "${ROUTEINFO_ZLIB_SOURCE}"
      --libffi "${ROUTEINFO_LIBFFI_SOURCE}" --jobs "${ROUTEINFO_INTERPRETER_JOBS}")
  _routeinfo_apply(interpreters.${kind}.build interpreters.${kind}.build)
  set_tests_properties(interpreters.${kind}.build PROPERTIES FIXTURES_SETUP routeinfo_${kind}_python)

  add_test(NAME interpreters.${kind}.module
    COMMAND bash "${_ri_here}/module.sh" --kind ${kind} --python "${python}" --build-dir "${build}"
      --root "${PROJECT_SOURCE_DIR}" --release-python "${_ri_release_python}" --cmake "${CMAKE_COMMAND}")
  _routeinfo_apply(interpreters.${kind}.module interpreters.${kind}.module FIXTURES routeinfo_${kind}_python)
  set_tests_properties(interpreters.${kind}.module PROPERTIES FIXTURES_SETUP routeinfo_${kind}_module)
endforeach()

# The debug interpreter runs from the project folder with the debug build's
# package first on the path, in development mode (PYTHONDEVMODE=1 is -X dev,
# for the child interpreters too); the musl interpreter runs from its run
# folder, which alone is on the path.
if("debug" IN_LIST _ri_kinds)
  routeinfo_add_python_suites(debug KIND debug
    PYTHON "${ROUTEINFO_debug_INTERPRETER}"
    PYTHONPATH "${CMAKE_BINARY_DIR}/interpreters/debug/pkg:${PROJECT_SOURCE_DIR}"
    BUILD_DIR "${CMAKE_BINARY_DIR}/interpreters/debug"
    FIXTURES routeinfo_debug_module
    LABELS interpreters
    ENVIRONMENT PYTHONDEVMODE=1)
endif()
if("musl" IN_LIST _ri_kinds)
  routeinfo_add_python_suites(musl KIND musl
    PYTHON "${ROUTEINFO_musl_INTERPRETER}"
    PYTHONPATH "${CMAKE_BINARY_DIR}/interpreters/musl/run"
    BUILD_DIR "${CMAKE_BINARY_DIR}/interpreters/musl"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/interpreters/musl/run"
    FIXTURES routeinfo_musl_module
    LABELS interpreters)
endif()

# The musllinux wheel, built by this build's interpreter and installed by the
# musl interpreter's pip: the suite test_musl_wheel, told where that is.
# Without one, the suite is told why there is none.
if(TEST python.test_musl_wheel AND "musl" IN_LIST _ri_kinds)
  set_property(TEST python.test_musl_wheel APPEND PROPERTY
    ENVIRONMENT "ROUTEINFO_MUSL_PYTHON=${ROUTEINFO_musl_INTERPRETER}")
  set_property(TEST python.test_musl_wheel APPEND PROPERTY FIXTURES_REQUIRED routeinfo_musl_python)
elseif(TEST python.test_musl_wheel)
  set_property(TEST python.test_musl_wheel APPEND PROPERTY
    ENVIRONMENT "ROUTEINFO_NO_MUSL_PYTHON=${_ri_musl_reason}")
endif()

foreach(kind IN LISTS _ri_kinds)
  message(STATUS "Test interpreter ${kind}: ${ROUTEINFO_${kind}_INTERPRETER}")
endforeach()
