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
#   debug.python.test_*         every Python suite, under the debug interpreter
#                               with -X dev, importing the debug build's module
#   musl.python.test_*          the suites of the module's behaviour, under the
#                               musl interpreter, from <build>/interpreters/musl/run
#                               (the musl module and a copy of the tests package)
#   python.test_musl_wheel      (registered with the other suites) told where
#                               the musl interpreter is: the musllinux wheel in
#                               a venv of that interpreter
#
# Without the three archives every one of these tests is reported as skipped,
# with the options to pass. Nothing here is part of a plain build or of the
# demo: the interpreters are built when the tests run.
#
# Included at the end of the top-level CMakeLists.txt, after the tests exist.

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
cmake_host_system_information(RESULT _ri_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(ROUTEINFO_INTERPRETER_JOBS "${_ri_cores}" CACHE STRING "Parallel jobs of an interpreter's make")
set(ROUTEINFO_INTERPRETER_TIMEOUT 1800 CACHE STRING "Timeout in seconds of an interpreter's build")

set(_ri_here "${PROJECT_SOURCE_DIR}/tests/interpreters")
set(_ri_suite_code "import sys, unittest; sys.path.pop(0); unittest.main(module=None, argv=['python -m unittest', '-v', 'tests.python.@name@'])")

# The suites that run under each interpreter. The musl interpreter runs those
# of the module's behaviour, and test_musl, which checks there that the
# module it loaded is the musl build's; the packaging and build suites need
# the project folder and the glibc build.
file(GLOB _ri_all_suites CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/python/test_*.py")
list(TRANSFORM _ri_all_suites REPLACE ".*/(test_[^/]*)\\.py$" "\\1")
set(_ri_suites_debug ${_ri_all_suites})
list(REMOVE_ITEM _ri_suites_debug test_musl_wheel)
set(_ri_suites_musl "")
foreach(name test_module_creation test_module_execution test_version_check test_function_objects
             test_bodies test_binding test_traceback test_leaks test_fault_sweep test_threads
             test_reentrancy test_introspection test_hostile test_musl)
  if(name IN_LIST _ri_all_suites)
    list(APPEND _ri_suites_musl ${name})
  endif()
endforeach()

# Every test's name, with the leak suite once per hash seed as in the main run.
function(_routeinfo_interpreter_tests kind out)
  set(names interpreters.${kind}.build interpreters.${kind}.module)
  foreach(name IN LISTS _ri_suites_${kind})
    if(name STREQUAL "test_leaks")
      foreach(seed IN LISTS ROUTEINFO_LEAK_HASH_SEEDS)
        list(APPEND names ${kind}.python.${name}.seed${seed})
      endforeach()
    else()
      list(APPEND names ${kind}.python.${name})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(_ri_archives "")
set(_ri_missing "")
foreach(part CPYTHON ZLIB LIBFFI)
  if(ROUTEINFO_${part}_SOURCE STREQUAL "" OR NOT EXISTS "${ROUTEINFO_${part}_SOURCE}")
    list(APPEND _ri_missing ROUTEINFO_${part}_SOURCE)
  else()
    file(SHA256 "${ROUTEINFO_${part}_SOURCE}" _ri_sha)
    list(APPEND _ri_archives "${_ri_sha}")
  endif()
endforeach()

if(_ri_missing)
  set(_ri_why "skipped: the debug and musl interpreters are built from source archives: configure with "
    "-DROUTEINFO_CPYTHON_SOURCE=<Python-3.7.x.tar.xz> -DROUTEINFO_ZLIB_SOURCE=<zlib tar.xz> "
    "-DROUTEINFO_LIBFFI_SOURCE=<libffi tar.xz>")
  string(JOIN "" _ri_why ${_ri_why})
  foreach(kind debug musl)
    _routeinfo_interpreter_tests(${kind} _ri_tests)
    foreach(test IN LISTS _ri_tests)
      add_test(NAME ${test} COMMAND sh -c "echo \"$0\" && exit 77" "${_ri_why}")
      set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77 LABELS "interpreters")
    endforeach()
  endforeach()
  if(TEST python.test_musl_wheel)
    set_tests_properties(python.test_musl_wheel PROPERTIES SKIP_REGULAR_EXPRESSION "skipped 'no musl interpreter")
  endif()
  message(STATUS "Test interpreters: not built (no ${_ri_missing})")
  return()
endif()

# The cache key: the archives and the recipe.
file(SHA256 "${_ri_here}/build.sh" _ri_recipe)
if(ROUTEINFO_CPYTHON_SOURCE MATCHES "Python-([0-9.]+)\\.tar")
  set(_ri_version "${CMAKE_MATCH_1}")
else()
  set(_ri_version "3.7")
endif()

foreach(kind debug musl)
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
  set_tests_properties(interpreters.${kind}.build PROPERTIES
    FIXTURES_SETUP routeinfo_${kind}_python
    LABELS "interpreters"
    TIMEOUT ${ROUTEINFO_INTERPRETER_TIMEOUT})

  add_test(NAME interpreters.${kind}.module
    COMMAND bash "${_ri_here}/module.sh" --kind ${kind} --python "${python}" --build-dir "${build}"
      --root "${PROJECT_SOURCE_DIR}" --release-python "${ROUTEINFO_PYTHON_EXECUTABLE}" --cmake "${CMAKE_COMMAND}")
  set_tests_properties(interpreters.${kind}.module PROPERTIES
    FIXTURES_REQUIRED routeinfo_${kind}_python
    FIXTURES_SETUP routeinfo_${kind}_module
    LABELS "interpreters"
    TIMEOUT ${ROUTEINFO_TEST_TIMEOUT})

  # How each suite runs: the debug interpreter from the project folder with
  # the debug build's package first on the path; the musl interpreter from its
  # run folder alone.
  if(kind STREQUAL "debug")
    set(options -X dev -X faulthandler)
    set(workdir "${PROJECT_SOURCE_DIR}")
    set(pythonpath "${build}/pkg:${PROJECT_SOURCE_DIR}")
  else()
    set(options -X faulthandler)
    set(workdir "${build}/run")
    set(pythonpath "${build}/run")
  endif()
  foreach(name IN LISTS _ri_suites_${kind})
    string(REPLACE "@name@" "${name}" code "${_ri_suite_code}")
    set(runs "${kind}.python.${name}")
    set(environments "")
    if(name STREQUAL "test_leaks")
      set(runs "")
      foreach(seed IN LISTS ROUTEINFO_LEAK_HASH_SEEDS)
        list(APPEND runs "${kind}.python.${name}.seed${seed}")
        list(APPEND environments "PYTHONHASHSEED=${seed}")
      endforeach()
    endif()
    foreach(test IN LISTS runs)
      set(environment "")
      if(environments)
        list(POP_FRONT environments environment)
      endif()
      add_test(NAME ${test} COMMAND "${python}" ${options} -c "${code}" WORKING_DIRECTORY "${workdir}")
      set_tests_properties(${test} PROPERTIES
        ENVIRONMENT "PYTHONPATH=${pythonpath};ROUTEINFO_BUILD_DIR=${build};${environment}"
        FIXTURES_REQUIRED routeinfo_${kind}_module
        LABELS "interpreters"
        TIMEOUT ${ROUTEINFO_TEST_TIMEOUT})
    endforeach()
  endforeach()
endforeach()

if(TEST debug.python.test_fault_sweep)
  set_tests_properties(debug.python.test_fault_sweep PROPERTIES TIMEOUT 900)
endif()
if(TEST musl.python.test_fault_sweep)
  set_tests_properties(musl.python.test_fault_sweep PROPERTIES TIMEOUT 900)
endif()

# The musllinux wheel, built by this build's interpreter and installed by the
# musl interpreter's pip: the suite test_musl_wheel, told where that is.
if(TEST python.test_musl_wheel)
  set_property(TEST python.test_musl_wheel APPEND PROPERTY
    ENVIRONMENT "ROUTEINFO_MUSL_PYTHON=${ROUTEINFO_musl_INTERPRETER}")
  set_property(TEST python.test_musl_wheel APPEND PROPERTY FIXTURES_REQUIRED routeinfo_musl_python)
  set_property(TEST python.test_musl_wheel APPEND PROPERTY LABELS interpreters)
endif()

message(STATUS "Test interpreters: ${ROUTEINFO_debug_INTERPRETER}, ${ROUTEINFO_musl_INTERPRETER}")
