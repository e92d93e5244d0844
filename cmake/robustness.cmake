# The robustness runs, as CTest tests:
#
#   robustness.sanitizers  tests/sanitizers/run.sh: a second build of the module
#                          with clang, AddressSanitizer and UndefinedBehaviorSanitizer
#                          in <build dir>/sanitizers, and every Python suite run
#                          against it with the sanitizer runtime preloaded
#                          (needs clang and libclang-rt-14-dev; skipped without)
#   robustness.valgrind    tests/valgrind/run.sh: memcheck over a representative
#                          workload of this build's module (needs valgrind;
#                          skipped without)
#
# The longest runs carry the label `slow`: `ctest -LE slow` leaves them out of
# a quick run; the plain test command runs them.
#
# Included at the end of the top-level CMakeLists.txt, after the tests exist.
# The sanitizer build itself is configured with ROUTEINFO_ROBUSTNESS_RUNS=OFF,
# since it is what these runs test.

option(ROUTEINFO_ROBUSTNESS_RUNS "Register the sanitizer and valgrind runs as tests" ON)
if(NOT ROUTEINFO_ROBUSTNESS_RUNS)
  return()
endif()

set(ROUTEINFO_SANITIZER_TIMEOUT 1500 CACHE STRING "Timeout in seconds of the sanitizer run")
set(ROUTEINFO_SANITIZER_JOBS 2 CACHE STRING "Test suites that the sanitizer run runs at once")

add_test(NAME robustness.sanitizers
  COMMAND bash "${PROJECT_SOURCE_DIR}/tests/sanitizers/run.sh"
    --python "${ROUTEINFO_PYTHON_EXECUTABLE}"
    --build-dir "${CMAKE_BINARY_DIR}/sanitizers"
    --jobs "${ROUTEINFO_SANITIZER_JOBS}"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
set_tests_properties(robustness.sanitizers PROPERTIES
  LABELS "robustness;slow"
  SKIP_RETURN_CODE 77
  PROCESSORS ${ROUTEINFO_SANITIZER_JOBS}
  TIMEOUT ${ROUTEINFO_SANITIZER_TIMEOUT})

add_test(NAME robustness.valgrind
  COMMAND bash "${PROJECT_SOURCE_DIR}/tests/valgrind/run.sh"
    --python "${ROUTEINFO_PYTHON_EXECUTABLE}"
    --pythonpath "${ROUTEINFO_PYTHONPATH}"
    --log-dir "${CMAKE_BINARY_DIR}/valgrind"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
set_tests_properties(robustness.valgrind PROPERTIES
  LABELS "robustness"
  SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED routeinfo_module
  TIMEOUT ${ROUTEINFO_TEST_TIMEOUT})

# The allocation-fault sweep walks in three children at once (a few seconds
# here, a quarter of a minute under the sanitizers); the timeout leaves room
# for slower machines.
if(TEST python.test_fault_sweep)
  set_tests_properties(python.test_fault_sweep PROPERTIES LABELS "robustness;slow" TIMEOUT 900)
endif()
set(_robustness_suites python.test_threads python.test_reentrancy)
foreach(seed IN LISTS ROUTEINFO_LEAK_HASH_SEEDS)
  list(APPEND _robustness_suites python.test_leaks.seed${seed})
endforeach()
foreach(test IN LISTS _robustness_suites)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES LABELS "robustness")
  endif()
endforeach()
