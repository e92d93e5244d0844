# The benchmark, bench/run.py, against this build's module (bench/README.md):
#   cmake --build build --target bench          the time and instruction tables
#   cmake --build build --target bench_quick    every case once with tiny N
#   cmake --build build --target bench_versions the instruction table of every launcher
#                                               <build>/python3.X (each version's module)
# The pybind11 contender is compiled into <build>/bench/peer (with Debian's pybind11-dev); the
# instruction counts need valgrind. Without either, the benchmark says so and goes on.

# A source tree without bench/ (an sdist that leaves it out) has no benchmark.
if(NOT EXISTS "${PROJECT_SOURCE_DIR}/bench/run.py" OR NOT EXISTS "${PROJECT_SOURCE_DIR}/bench/minimal/minimal.cpp")
  return()
endif()

# The import table's floor: the smallest multi-phase extension (bench/minimal/minimal.cpp), under
# the module's name and built with the module's own compile options, link options and libraries,
# into <build>/bench/minimal/. Every build makes it, so that the import table's test finds it.

set(ROUTEINFO_BENCH_MINIMAL_DIR "${CMAKE_BINARY_DIR}/bench/minimal")
routeinfo_add_module(routeinfo_bench_minimal SOURCE "${PROJECT_SOURCE_DIR}/bench/minimal/minimal.cpp"
  PYTHON ${ROUTEINFO_PYTHON_MINOR} OUTPUT_DIRECTORY "${ROUTEINFO_BENCH_MINIMAL_DIR}")

foreach(_bench_target bench bench_quick)
  set(_bench_args "")
  if(_bench_target STREQUAL "bench_quick")
    set(_bench_args --quick)
  endif()
  add_custom_target(${_bench_target}
    COMMAND "${CMAKE_COMMAND}" -E env "ROUTEINFO_BUILD_DIR=${CMAKE_BINARY_DIR}"
      "${ROUTEINFO_PYTHON_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/bench/run.py" ${_bench_args}
      --package-dir "${ROUTEINFO_PACKAGE_DIR}" --build-dir "${CMAKE_BINARY_DIR}/bench"
      --minimal-extension "$<TARGET_FILE:routeinfo_bench_minimal>"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    USES_TERMINAL
    VERBATIM)
  add_dependencies(${_bench_target} routeinfo_place routeinfo_bench_minimal)
endforeach()

add_custom_target(bench_versions
  COMMAND "${CMAKE_COMMAND}" -E env "ROUTEINFO_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "${ROUTEINFO_PYTHON_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/bench/run.py" --mode versions
    --launcher-dir "${CMAKE_BINARY_DIR}"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  USES_TERMINAL
  VERBATIM)
add_dependencies(bench_versions routeinfo_place)
foreach(_bench_minor IN LISTS ROUTEINFO_VERSION_MINORS)
  add_dependencies(bench_versions routeinfo_${_bench_minor}_place)
endforeach()

# The test command fails on any warning of the builds it makes: when the build has the target that
# compiles the sources once more with -Werror (routeinfo_warnings, which the test build.warnings
# builds), the minimal extension's source joins it.
if(TARGET routeinfo_warnings)
  routeinfo_warnings_library(routeinfo_warnings_bench_minimal "${PROJECT_SOURCE_DIR}/bench/minimal/minimal.cpp"
    LINK routeinfo_contract routeinfo_python_${ROUTEINFO_PYTHON_MINOR})
endif()
