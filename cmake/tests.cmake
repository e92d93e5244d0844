# Every CTest test of the project, and the one table of their properties.
#
# Included from the top-level CMakeLists.txt once the module's targets exist. Options decide only
# which tests exist (ROUTEINFO_ROBUSTNESS_RUNS, GoogleTest being there); a test's properties come
# from the table, whichever options are on (cmake/interpreters.cmake still lists the suites run
# under the musl interpreter and sets its tests' fixtures, docs/tests.md).
#
# Defaults of every test: the timeout ROUTEINFO_TEST_TIMEOUT, exit status 77 as "skipped", and the
# fixture routeinfo_module (module.place, which puts this build's module into the package tree).
# A test that skips prints "skipped: <reason>" naming what is missing (e.g. "mypy is not installed
# (Debian package mypy)", or "configure with <options>") and writes its reasons to the file
# ROUTEINFO_SKIP_FILE; at the end of each CTest run cmake/skip_report.cmake counts the tests that
# did not run and names each missing package and option with the tests that need it.
#
# Python suites: every tests/python/test_*.py is a test, <prefix>.<suite>, run by
# tests/python/runner.py, under each kind of interpreter that its row's column UNDER names.
# routeinfo_add_python_suites() registers them for one interpreter of a kind, with the table's
# properties: the primary interpreter (kind python) has the prefix `python`, each other version
# found (kind versions) `python3.X`, and the test interpreters of cmake/interpreters.cmake
# (kinds debug and musl) `debug` and `musl`:
#   routeinfo_add_python_suites(debug KIND debug PYTHON <its python> PYTHONPATH <its path>
#     FIXTURES <what makes its module> LABELS interpreters)
# A version of 3.7 to 3.13 that the configure did not find is the one skipped test python3.X,
# naming it.

set(ROUTEINFO_TEST_TIMEOUT 180 CACHE STRING "Timeout in seconds of each test")
set(ROUTEINFO_LEAK_HASH_SEEDS 0 3 11 CACHE STRING "PYTHONHASHSEED values of the leak suite's runs")
set(ROUTEINFO_TEST_PYTHON "" CACHE FILEPATH
  "Interpreter that runs the Python suites of prefix python (empty: the interpreter the build found)")
option(ROUTEINFO_ROBUSTNESS_RUNS "Register the sanitizer and valgrind runs as tests" ON)
set(ROUTEINFO_SANITIZER_TIMEOUT 1500 CACHE STRING "Timeout in seconds of the sanitizer run")
set(ROUTEINFO_SANITIZER_JOBS 2 CACHE STRING "Test suites that the sanitizer run runs at once")
set(ROUTEINFO_INTERPRETER_TIMEOUT 1800 CACHE STRING "Timeout in seconds of a test interpreter's build")
# The processors this process may use (a CPU affinity mask counts, as for nproc).
include(ProcessorCount)
ProcessorCount(_ri_processors)
if(_ri_processors EQUAL 0)
  set(_ri_processors 2)
endif()
# The three built test interpreters share the processors, so that they build at once.
math(EXPR _ri_interpreter_jobs "(${_ri_processors} + 2) / 3")
set(ROUTEINFO_INTERPRETER_JOBS "${_ri_interpreter_jobs}" CACHE STRING
  "Parallel jobs of a test interpreter's make, and the processors its test occupies in ctest -j")

# ---------------------------------------------------------------------------
# The table. A row names a test: a Python suite by its file name (test_leaks, for every
# interpreter's run of it), a part of a suite as <suite>.<part>, any other test by its CTest
# name. Columns:
#   LABELS       labels (`ctest -L` / `-LE`): robustness, the robustness runs and the suites of
#                threads, re-entry, hostile code, leaks and allocation faults; packaging, the pip
#                suites; interpreters, the tests of cmake/interpreters.cmake (debug and musl); slow,
#                the longest runs (`ctest -LE slow` leaves them out); versions, the suites python3.X.*
#                of the other versions; no-sanitizer, the suites that
#                check the normal build and that the sanitizer run leaves out (how the module links,
#                valgrind's counts, wheels of the normal build)
#   TIMEOUT      seconds, instead of ROUTEINFO_TEST_TIMEOUT
#   PROCESSORS   processors the test occupies
#   HASH_SEEDS   a suite runs once per PYTHONHASHSEED value, as <suite>.seed<N>, so that a
#                measurement that hashing can move fails every time rather than now and then
#   RUN          a part of a suite: the unittest names it runs, which the suite's own test then
#                leaves out; parts hold what skips when a tool is missing, so that CTest reports
#                that part as skipped and the rest as run
#   RESOURCE_LOCK  what the test writes that another test writes too (`ctest -j` runs them one
#                at a time)
#   NO_FIXTURE   the test does not need the module placed
#   UNDER        a Python suite's row (every suite has one): the kinds of interpreter it runs under,
#                of python (the primary), versions (every other CPython 3.7 to 3.13 found), debug,
#                musl, nogil (the free-threaded 3.13t, run with PYTHON_GIL=0) and tsan (its
#                ThreadSanitizer build) (the test interpreters); a part of a suite runs under its
#                suite's unless it names its own

set(_ri_row_keys LABELS TIMEOUT PROCESSORS HASH_SEEDS RUN RESOURCE_LOCK UNDER)
set(_ri_kinds python versions debug musl nogil tsan)
set_property(GLOBAL PROPERTY ROUTEINFO_TEST_ROWS "")
function(routeinfo_test_row name)
  cmake_parse_arguments(PARSE_ARGV 1 row "NO_FIXTURE" "TIMEOUT;PROCESSORS"
    "LABELS;HASH_SEEDS;RUN;RESOURCE_LOCK;UNDER")
  if(row_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "Test table row ${name}: unknown column ${row_UNPARSED_ARGUMENTS}")
  endif()
  foreach(kind IN LISTS row_UNDER)
    if(NOT kind IN_LIST _ri_kinds)
      message(FATAL_ERROR "Test table row ${name}: UNDER ${kind} is none of ${_ri_kinds}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ROUTEINFO_TEST_ROWS "${name}")
  foreach(key IN LISTS _ri_row_keys ITEMS NO_FIXTURE)
    set_property(GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${name}_${key}" "${row_${key}}")
  endforeach()
endfunction()

#                  test                              columns
routeinfo_test_row(module.place                      NO_FIXTURE)
routeinfo_test_row(build.format                      NO_FIXTURE)
routeinfo_test_row(build.warnings                    NO_FIXTURE)
foreach(_ri_kind musl nogil tsan)
  routeinfo_test_row(interpreters.${_ri_kind}.build  LABELS interpreters NO_FIXTURE TIMEOUT ${ROUTEINFO_INTERPRETER_TIMEOUT}
                                                     PROCESSORS ${ROUTEINFO_INTERPRETER_JOBS})
endforeach()
foreach(_ri_kind debug musl nogil tsan)
  routeinfo_test_row(interpreters.${_ri_kind}.module LABELS interpreters)
endforeach()
routeinfo_test_row(native                            LABELS native)
routeinfo_test_row(versions.missing                  LABELS versions NO_FIXTURE)
routeinfo_test_row(robustness.sanitizers             LABELS robustness slow NO_FIXTURE
                                                     TIMEOUT ${ROUTEINFO_SANITIZER_TIMEOUT}
                                                     PROCESSORS ${ROUTEINFO_SANITIZER_JOBS})
routeinfo_test_row(robustness.valgrind               LABELS robustness)
# The suites of the module's behaviour run under every interpreter, the fault sweep (every
# allocation of the module failed in turn) too. The suites of the build, the packages and the
# benchmark need the project folder and the primary's build.
set(_ri_everywhere UNDER python versions debug musl nogil)
routeinfo_test_row(test_module_creation              ${_ri_everywhere})
routeinfo_test_row(test_module_execution             ${_ri_everywhere})
routeinfo_test_row(test_version_check                ${_ri_everywhere})
routeinfo_test_row(test_function_objects             ${_ri_everywhere})
routeinfo_test_row(test_bodies                       ${_ri_everywhere})
routeinfo_test_row(test_binding                      ${_ri_everywhere})
routeinfo_test_row(test_traceback                    ${_ri_everywhere})
routeinfo_test_row(test_introspection                ${_ri_everywhere})
routeinfo_test_row(test_call_paths                   ${_ri_everywhere})
routeinfo_test_row(test_tools                        ${_ri_everywhere})
# The version table's suite reads docs/versions.md, which the musl interpreter's run folder lacks.
routeinfo_test_row(test_versions                     UNDER python versions debug)
routeinfo_test_row(test_fault_sweep                  LABELS robustness slow TIMEOUT 900 PROCESSORS 3 ${_ri_everywhere})
routeinfo_test_row(test_threads                      LABELS robustness ${_ri_everywhere})
# Threads at once: also under the ThreadSanitizer build of 3.13t.
routeinfo_test_row(test_free_threading               LABELS robustness ${_ri_everywhere} tsan)
routeinfo_test_row(test_reentrancy                   LABELS robustness ${_ri_everywhere})
routeinfo_test_row(test_hostile                      LABELS robustness ${_ri_everywhere})
routeinfo_test_row(test_leaks                        LABELS robustness HASH_SEEDS ${ROUTEINFO_LEAK_HASH_SEEDS}
                                                     ${_ri_everywhere})
# test_musl checks under the musl interpreter that the module it loaded is the musl build's.
routeinfo_test_row(test_musl                         LABELS no-sanitizer UNDER python debug musl)
routeinfo_test_row(test_build                        LABELS no-sanitizer UNDER python debug)
routeinfo_test_row(test_wheel                        LABELS packaging slow no-sanitizer UNDER python debug nogil)
routeinfo_test_row(test_wheel.musl                   LABELS packaging slow no-sanitizer
                                                     RUN tests.python.test_wheel.MuslWheelTest)
routeinfo_test_row(test_wheel.versions               LABELS packaging slow no-sanitizer TIMEOUT 900 PROCESSORS 4
                                                     UNDER python RUN tests.python.test_wheel.VersionWheelTest)
routeinfo_test_row(test_sdist                        LABELS packaging slow no-sanitizer TIMEOUT 600 UNDER python debug nogil)
routeinfo_test_row(test_backend_toml                 UNDER python versions debug)
routeinfo_test_row(test_musl_wheel                   LABELS packaging interpreters no-sanitizer UNDER python)
routeinfo_test_row(test_install                      UNDER python debug nogil)
routeinfo_test_row(test_install.mypy                 RUN tests.python.test_install.InstallTest.test_type_checker_uses_the_installed_stub)
routeinfo_test_row(test_stub                         UNDER python debug)
routeinfo_test_row(test_stub.mypy                    RUN tests.python.test_stub.TypeCheckerTest)
# The benchmark's suites build its pybind11 peer into the same folder, <build>/bench/peer.
routeinfo_test_row(test_bench_quick                  LABELS no-sanitizer RESOURCE_LOCK bench_peer UNDER python debug)
routeinfo_test_row(test_bench_quick.valgrind         LABELS no-sanitizer RESOURCE_LOCK bench_peer
                                                     RUN tests.python.test_bench_quick.BenchCallgrindTest)
routeinfo_test_row(test_bench_import                 LABELS slow no-sanitizer RESOURCE_LOCK bench_peer UNDER python debug)
routeinfo_test_row(test_bench_import.valgrind        LABELS slow no-sanitizer RESOURCE_LOCK bench_peer
                                                     RUN tests.python.test_bench_import.BenchImportCallgrindTest)

# ---------------------------------------------------------------------------
# Registration.

set(ROUTEINFO_SKIP_DIR "${CMAKE_BINARY_DIR}/skipped")

# Sets the table's properties (and the defaults) on the test `test`, whose row is `row`;
# ARGN: LABELS, ENVIRONMENT and FIXTURES to add.
function(_routeinfo_apply test row)
  cmake_parse_arguments(PARSE_ARGV 2 extra "" "" "LABELS;ENVIRONMENT;FIXTURES")
  foreach(key IN LISTS _ri_row_keys ITEMS NO_FIXTURE)
    get_property(${key} GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${row}_${key}")
  endforeach()
  if(TIMEOUT STREQUAL "")
    set(TIMEOUT ${ROUTEINFO_TEST_TIMEOUT})
  endif()
  set_property(TEST ${test} PROPERTY TIMEOUT ${TIMEOUT})
  set_property(TEST ${test} PROPERTY SKIP_RETURN_CODE 77)
  list(APPEND LABELS ${extra_LABELS})
  if(LABELS)
    set_property(TEST ${test} PROPERTY LABELS ${LABELS})
  endif()
  if(NOT PROCESSORS STREQUAL "")
    set_property(TEST ${test} PROPERTY PROCESSORS ${PROCESSORS})
  endif()
  if(RESOURCE_LOCK)
    set_property(TEST ${test} PROPERTY RESOURCE_LOCK ${RESOURCE_LOCK})
  endif()
  set(fixtures ${extra_FIXTURES})
  if(NOT NO_FIXTURE AND NOT fixtures)
    set(fixtures routeinfo_module)
  endif()
  if(fixtures)
    set_property(TEST ${test} PROPERTY FIXTURES_REQUIRED ${fixtures})
  endif()
  set_property(TEST ${test} PROPERTY ENVIRONMENT
    "ROUTEINFO_SKIP_FILE=${ROUTEINFO_SKIP_DIR}/${test}.txt" ${extra_ENVIRONMENT})
endfunction()

# A test that cannot run here: registered all the same, with the table's row `name`, so that CTest
# reports it as skipped and the run's summary names what is missing (`reason`). A CMake script
# cannot exit 77, so its line "skipped: <reason>" is what tells CTest.
# ROW <row>: the row of its properties, when it is not `name`.
function(routeinfo_add_skipped_test name reason)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "ROW" "")
  if(NOT arg_ROW)
    set(arg_ROW ${name})
  endif()
  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}" "-DREASON=${reason}" -P "${PROJECT_SOURCE_DIR}/cmake/skip_report.cmake")
  _routeinfo_apply(${name} ${arg_ROW})
  set_property(TEST ${name} PROPERTY SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()

# The tests/python/test_*.py suites, by file name.
file(GLOB _ri_suite_paths CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/python/test_*.py")
set(ROUTEINFO_PYTHON_SUITES "")
foreach(path IN LISTS _ri_suite_paths)
  get_filename_component(name "${path}" NAME_WE)
  list(APPEND ROUTEINFO_PYTHON_SUITES ${name})
endforeach()

# Registers the Python suites for one interpreter: <prefix>.<suite> for each suite, with the
# table's properties, its parts and its hash-seed runs.
#
#   routeinfo_add_python_suites(<prefix>
#     KIND <kind>                   python, versions, debug or musl: the suites and parts whose
#                                   column UNDER names it
#     PYTHON <interpreter>          the interpreter that runs the suites
#     PYTHONPATH <path>             its PYTHONPATH: the package folder, then the project root
#     [BUILD_DIR <dir>]             ROUTEINFO_BUILD_DIR of the suites (default: this build folder)
#     [WORKING_DIRECTORY <dir>]     the folder they run from, whose tests/python/runner.py runs
#                                   them (default: the project root)
#     [FIXTURES <fixture>...]       fixtures the suites need (default: routeinfo_module)
#     [LABELS <label>...]           labels added to each suite's own
#     [ENVIRONMENT <NAME=value>...] more environment
#     [EXCLUDE_LABELS <label>...]   leave out the suites and parts that carry one of these labels)
function(routeinfo_add_python_suites prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "KIND;PYTHON;PYTHONPATH;BUILD_DIR;WORKING_DIRECTORY"
    "FIXTURES;LABELS;ENVIRONMENT;EXCLUDE_LABELS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_KIND IN_LIST _ri_kinds OR arg_PYTHON STREQUAL ""
     OR arg_PYTHONPATH STREQUAL "")
    message(FATAL_ERROR "routeinfo_add_python_suites(${prefix}): KIND (${_ri_kinds}), PYTHON and "
      "PYTHONPATH are needed (unknown: ${arg_UNPARSED_ARGUMENTS})")
  endif()
  if(NOT arg_BUILD_DIR)
    set(arg_BUILD_DIR "${CMAKE_BINARY_DIR}")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  endif()
  get_property(rows GLOBAL PROPERTY ROUTEINFO_TEST_ROWS)
  set(environment "PYTHONPATH=${arg_PYTHONPATH}" "ROUTEINFO_BUILD_DIR=${arg_BUILD_DIR}" ${arg_ENVIRONMENT})
  set(command "${arg_PYTHON}" -X faulthandler "${arg_WORKING_DIRECTORY}/tests/python/runner.py")
  foreach(suite IN LISTS ROUTEINFO_PYTHON_SUITES)
    get_property(suite_under GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${suite}_UNDER")
    # The suite's parts: rows <suite>.<part> with the unittest names they run.
    set(parts "")
    set(part_names "")
    foreach(row IN LISTS rows)
      if(row MATCHES "^${suite}\\.")
        get_property(run GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${row}_RUN")
        list(APPEND parts ${row})
        foreach(name IN LISTS run)
          list(APPEND part_names --exclude ${name})
        endforeach()
      endif()
    endforeach()
    foreach(row IN ITEMS ${suite} ${parts})
      get_property(labels GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${row}_LABELS")
      get_property(under GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${row}_UNDER")
      if(NOT under)
        set(under ${suite_under})
      endif()
      set(left_out FALSE)
      if(NOT arg_KIND IN_LIST under)
        set(left_out TRUE)
      endif()
      foreach(label IN LISTS arg_EXCLUDE_LABELS)
        if(label IN_LIST labels)
          set(left_out TRUE)
        endif()
      endforeach()
      if(left_out)
        continue()
      endif()
      if(row STREQUAL suite)
        set(names ${part_names} tests.python.${suite})
      else()
        get_property(names GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${row}_RUN")
      endif()
      get_property(seeds GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${row}_HASH_SEEDS")
      set(runs "${prefix}.${row}")
      if(seeds)
        list(TRANSFORM seeds PREPEND "${prefix}.${row}.seed" OUTPUT_VARIABLE runs)
      endif()
      foreach(test IN LISTS runs)
        set(seed_environment "")
        if(test MATCHES "\\.seed([0-9]+)$")
          set(seed_environment "PYTHONHASHSEED=${CMAKE_MATCH_1}")
        endif()
        add_test(NAME ${test} COMMAND ${command} ${names} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
        _routeinfo_apply(${test} ${row} LABELS ${arg_LABELS} FIXTURES ${arg_FIXTURES}
          ENVIRONMENT ${environment} ${seed_environment})
      endforeach()
    endforeach()
  endforeach()
endfunction()

# Every row names a suite, a part of one, or a test of this file (in a source tree that has the
# suites: a source package may come without them).
get_property(_ri_rows GLOBAL PROPERTY ROUTEINFO_TEST_ROWS)
if(NOT ROUTEINFO_PYTHON_SUITES)
  set(_ri_rows "")
endif()
foreach(row IN LISTS _ri_rows)
  string(REGEX REPLACE "\\..*" "" _ri_suite "${row}")
  get_property(_ri_run GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${row}_RUN")
  if(row MATCHES "^test_" AND NOT _ri_suite IN_LIST ROUTEINFO_PYTHON_SUITES)
    message(FATAL_ERROR "Test table row ${row}: there is no tests/python/${_ri_suite}.py")
  elseif(row MATCHES "^test_[^.]+\\." AND NOT _ri_run)
    message(FATAL_ERROR "Test table row ${row}: a part of a suite needs RUN")
  endif()
endforeach()
foreach(suite IN LISTS ROUTEINFO_PYTHON_SUITES)
  get_property(_ri_under GLOBAL PROPERTY "ROUTEINFO_TEST_ROW_${suite}_UNDER")
  if(NOT _ri_under)
    message(FATAL_ERROR "tests/python/${suite}.py has no row with UNDER in the test table "
      "(cmake/tests.cmake): say which interpreters it runs under")
  endif()
endforeach()

enable_testing()

# The fixture: this build's module into the package tree.
add_test(NAME module.place COMMAND ${ROUTEINFO_PLACE_COMMAND})
_routeinfo_apply(module.place module.place)
set_tests_properties(module.place PROPERTIES FIXTURES_SETUP routeinfo_module)

set(_ri_test_python "${ROUTEINFO_TEST_PYTHON}")
if(_ri_test_python STREQUAL "")
  set(_ri_test_python "${ROUTEINFO_PYTHON_EXECUTABLE}")
endif()
routeinfo_add_python_suites(python KIND python PYTHON "${_ri_test_python}" PYTHONPATH "${ROUTEINFO_PYTHONPATH}")

# Every other version: its suites python3.X.*, after its fixture module.place.3.X puts its module
# into its package folder; a version not found is the skipped test python3.X.
foreach(minor IN LISTS ROUTEINFO_VERSION_MINORS)
  add_test(NAME module.place.${minor} COMMAND ${ROUTEINFO_${minor}_PLACE_COMMAND})
  _routeinfo_apply(module.place.${minor} module.place)
  set_tests_properties(module.place.${minor} PROPERTIES FIXTURES_SETUP routeinfo_module_${minor})
  routeinfo_add_python_suites(python${minor} KIND versions
    PYTHON "${ROUTEINFO_PYTHON_${minor}_EXECUTABLE}"
    PYTHONPATH "${ROUTEINFO_${minor}_PYTHONPATH}"
    BUILD_DIR "${ROUTEINFO_${minor}_BUILD_DIR}"
    FIXTURES routeinfo_module_${minor}
    LABELS versions)
endforeach()
foreach(minor IN LISTS ROUTEINFO_PYTHON_MISSING)
  routeinfo_add_skipped_test(python${minor} "${ROUTEINFO_PYTHON_MISSING_${minor}}" ROW versions.missing)
endforeach()

# The native test binaries embed CPython 3.7: they take the primary's module and package folder,
# or those of build/versions/3.7 when 3.7 is not the primary; without a 3.7, the primary's (their
# sources compile against every version's headers, cmake/warnings.cmake).
set(_ri_37_minor ${ROUTEINFO_PYTHON_MINOR})
set(_ri_37_python "${ROUTEINFO_PYTHON_EXECUTABLE}")
set(_ri_37_pythonpath "${ROUTEINFO_PYTHONPATH}")
set(_ri_37_fixture routeinfo_module)
if("3.7" IN_LIST ROUTEINFO_VERSION_MINORS)
  set(_ri_37_minor 3.7)
  set(_ri_37_python "${ROUTEINFO_PYTHON_3.7_EXECUTABLE}")
  set(_ri_37_pythonpath "${ROUTEINFO_3.7_PYTHONPATH}")
  set(_ri_37_fixture routeinfo_module_3.7)
endif()

# Every tests/native/test_*.cpp is a GoogleTest binary that includes the build source and embeds
# the interpreter: native.<file>.<suite>.<case>, with the labels of the row `native`. Without
# GoogleTest or a shared libpython, the one test `native` says what is missing and skips.
file(GLOB _ri_native_tests CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/native/test_*.cpp")
find_package(GTest QUIET)
set(_ri_native_missing "")
if(NOT GTest_FOUND)
  set(_ri_native_missing "GoogleTest is not installed (Debian package libgtest-dev)")
elseif(ROUTEINFO_PYTHON_${_ri_37_minor}_LIBRARY STREQUAL "")
  set(_ri_native_missing "no shared libpython next to ${_ri_37_python}")
endif()
if(NOT _ri_native_missing STREQUAL "")
  message(STATUS "Native tests skipped: ${_ri_native_missing}")
  routeinfo_add_skipped_test(native "${_ri_native_missing}")
elseif(_ri_native_tests)
  include(GoogleTest)
  get_property(_ri_native_labels GLOBAL PROPERTY ROUTEINFO_TEST_ROW_native_LABELS)
  # What a native test and its -Werror twins (cmake/warnings.cmake) are compiled with: the standard
  # and warnings of the contract (routeinfo_native_sources), and the headers of the interpreter
  # they embed (routeinfo_native; the twins also each other version's). The build source's
  # static functions that a test does not reach would warn as unused.
  add_library(routeinfo_native_sources INTERFACE)
  target_link_libraries(routeinfo_native_sources INTERFACE routeinfo_standard routeinfo_partial_source)
  target_include_directories(routeinfo_native_sources INTERFACE "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/tests/native")
  add_library(routeinfo_native INTERFACE)
  target_link_libraries(routeinfo_native INTERFACE routeinfo_native_sources routeinfo_python_${_ri_37_minor})
  target_compile_definitions(routeinfo_native INTERFACE
    "ROUTEINFO_PYTHON_EXECUTABLE=\"${_ri_37_python}\"" "ROUTEINFO_SKIP_DIR=\"${ROUTEINFO_SKIP_DIR}\"")
  foreach(path IN LISTS _ri_native_tests)
    get_filename_component(name "${path}" NAME_WE)
    set(target native_${name})
    add_executable(${target} "${path}")
    add_dependencies(${target} routeinfo_build_source)
    set_target_properties(${target} PROPERTIES
      BUILD_RPATH "${ROUTEINFO_PYTHON_${_ri_37_minor}_LIBDIR}"
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/native")
    target_link_libraries(${target} PRIVATE routeinfo_native GTest::gtest_main "${ROUTEINFO_PYTHON_${_ri_37_minor}_LIBRARY}")
    # The start of its tests' CTest names, for their skip files.
    target_compile_definitions(${target} PRIVATE "ROUTEINFO_NATIVE_TEST_PREFIX=\"native.${name}.\"")
    # Discovered at build time, so the table's properties go with the discovery, which splits
    # a value that is a list and so takes one environment entry only.
    gtest_discover_tests(${target}
      TEST_PREFIX native.${name}.
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      DISCOVERY_TIMEOUT 30
      PROPERTIES
        ENVIRONMENT "PYTHONPATH=${_ri_37_pythonpath}"
        FIXTURES_REQUIRED ${_ri_37_fixture}
        LABELS "${_ri_native_labels}"
        TIMEOUT ${ROUTEINFO_TEST_TIMEOUT})
  endforeach()
endif()

# A tree without the files a test runs (a source package may come without them) has no such test,
# as it has no Python suites or native tests without their folders.
find_program(ROUTEINFO_CLANG_FORMAT NAMES clang-format clang-format-14 DOC "clang-format for the test build.format")
if(EXISTS "${PROJECT_SOURCE_DIR}/.clang-format" AND NOT ROUTEINFO_CLANG_FORMAT)
  routeinfo_add_skipped_test(build.format
    "clang-format is not installed (Debian package clang-format; configure again after installing it)")
elseif(EXISTS "${PROJECT_SOURCE_DIR}/.clang-format")
  add_test(NAME build.format
    COMMAND "${CMAKE_COMMAND}" "-DROOT=${PROJECT_SOURCE_DIR}" "-DCLANG_FORMAT=${ROUTEINFO_CLANG_FORMAT}"
      -P "${PROJECT_SOURCE_DIR}/cmake/format_check.cmake")
  _routeinfo_apply(build.format build.format)
endif()

# The robustness runs, for every version found: robustness.sanitizers.<3.X> and
# robustness.valgrind.<3.X>, with the properties of the rows robustness.sanitizers and
# robustness.valgrind. The sanitizer build itself is configured with ROUTEINFO_ROBUSTNESS_RUNS=OFF,
# since it is what these runs test.
#   robustness.sanitizers.<3.X>  tests/sanitizers/run.sh: a second build of the module for that
#                          version with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
#                          <build>/sanitizers/<3.X>, whose own Python suites (this table's, without
#                          no-sanitizer) run with the sanitizer runtime preloaded (needs clang and
#                          libclang-rt-14-dev)
#   robustness.valgrind.<3.X>    tests/valgrind/run.sh: memcheck over a representative workload of
#                          that version's module (needs valgrind)
set(_ri_robust_minors ${ROUTEINFO_PYTHON_MINOR} ${ROUTEINFO_VERSION_MINORS})
list(SORT _ri_robust_minors COMPARE NATURAL)
foreach(minor IN LISTS _ri_robust_minors)
  if(minor STREQUAL ROUTEINFO_PYTHON_MINOR)
    set(_ri_robust_python "${ROUTEINFO_PYTHON_EXECUTABLE}")
    set(_ri_robust_pythonpath "${ROUTEINFO_PYTHONPATH}")
    set(_ri_robust_fixture routeinfo_module)
  else()
    set(_ri_robust_python "${ROUTEINFO_PYTHON_${minor}_EXECUTABLE}")
    set(_ri_robust_pythonpath "${ROUTEINFO_${minor}_PYTHONPATH}")
    set(_ri_robust_fixture routeinfo_module_${minor})
  endif()
  if(ROUTEINFO_ROBUSTNESS_RUNS AND EXISTS "${PROJECT_SOURCE_DIR}/tests/sanitizers/run.sh")
    add_test(NAME robustness.sanitizers.${minor}
      COMMAND bash "${PROJECT_SOURCE_DIR}/tests/sanitizers/run.sh"
        --python "${_ri_robust_python}"
        --build-dir "${CMAKE_BINARY_DIR}/sanitizers/${minor}"
        --jobs "${ROUTEINFO_SANITIZER_JOBS}"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    _routeinfo_apply(robustness.sanitizers.${minor} robustness.sanitizers)
  endif()
  if(ROUTEINFO_ROBUSTNESS_RUNS AND EXISTS "${PROJECT_SOURCE_DIR}/tests/valgrind/run.sh")
    add_test(NAME robustness.valgrind.${minor}
      COMMAND bash "${PROJECT_SOURCE_DIR}/tests/valgrind/run.sh"
        --python "${_ri_robust_python}"
        --pythonpath "${_ri_robust_pythonpath}"
        --log-dir "${CMAKE_BINARY_DIR}/valgrind/${minor}"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
    _routeinfo_apply(robustness.valgrind.${minor} robustness.valgrind FIXTURES ${_ri_robust_fixture})
  endif()
endforeach()

# The skips of a CTest run, listed after its summary: each run starts with no skip files.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/CTestCustom.cmake" @ONLY CONTENT [=[
# Written by CMake (cmake/tests.cmake): the skip files of a run, cleared before it, listed after it.
set(CTEST_CUSTOM_PRE_TEST [==["@CMAKE_COMMAND@" -E rm -rf "@ROUTEINFO_SKIP_DIR@"]==])
set(CTEST_CUSTOM_POST_TEST [==["@CMAKE_COMMAND@" "-DSKIP_DIR=@ROUTEINFO_SKIP_DIR@" -P "@PROJECT_SOURCE_DIR@/cmake/skip_report.cmake"]==])
]=])
