# The benchmark, bench/run.py, against this build's module:
#   cmake --build build --target bench          the time and instruction tables
#   cmake --build build --target bench_quick    every case once with tiny N
# The pybind11 contender is compiled into <build>/bench/peer (with Debian's pybind11-dev); the
# instruction counts need valgrind. Without either, the benchmark says so and goes on.

foreach(_bench_target bench bench_quick)
  set(_bench_args "")
  if(_bench_target STREQUAL "bench_quick")
    set(_bench_args --quick)
  endif()
  add_custom_target(${_bench_target}
    COMMAND "${CMAKE_COMMAND}" -E env "ROUTEINFO_BUILD_DIR=${CMAKE_BINARY_DIR}"
      "${ROUTEINFO_PYTHON_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/bench/run.py" ${_bench_args}
      --package-dir "${ROUTEINFO_PACKAGE_DIR}" --build-dir "${CMAKE_BINARY_DIR}/bench"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    USES_TERMINAL
    VERBATIM)
  add_dependencies(${_bench_target} routeinfo_place)
endforeach()

