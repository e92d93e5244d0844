# build.warnings: the module's, the native tests' and the benchmark's sources compiled once more,
# each with the contract of the target that builds it and -Werror (routeinfo_warnings_library of
# cmake/contract.cmake), into object files that no plain build makes; the test builds them, so that
# a warning fails the test command while a user's build only shows it.
#
#   routeinfo_warnings_module          the build source against the primary's headers
#   routeinfo_warnings_<3.X>           the build source against each other version's headers
#   routeinfo_warnings_py_debug        the build source with Py_DEBUG: the object header of a debug
#                                      interpreter (Py_DEBUG implies Py_TRACE_REFS: two more
#                                      pointers in every object), so that the static objects'
#                                      initialisers are checked on machines without one
#   routeinfo_warnings_<native test>   each native test (cmake/tests.cmake) against the headers it
#                                      runs with, and as routeinfo_warnings_<native test>_<3.X>
#                                      against each other version's found: every native test
#                                      builds for every version
#   routeinfo_warnings_bench_minimal   the benchmark's minimal extension (cmake/bench.cmake)
#
# Included from the top-level CMakeLists.txt after cmake/tests.cmake; the test's properties are its
# row in the table there.

routeinfo_warnings_library(routeinfo_warnings_module "${ROUTEINFO_BUILD_SOURCE}"
  LINK routeinfo_contract routeinfo_python_${ROUTEINFO_PYTHON_MINOR})
routeinfo_warnings_library(routeinfo_warnings_py_debug "${ROUTEINFO_BUILD_SOURCE}"
  LINK routeinfo_contract routeinfo_python_${ROUTEINFO_PYTHON_MINOR} DEFINITIONS Py_DEBUG)
set(_ri_warning_twins routeinfo_warnings_module routeinfo_warnings_py_debug)
foreach(minor IN LISTS ROUTEINFO_VERSION_MINORS)
  routeinfo_warnings_library(routeinfo_warnings_${minor} "${ROUTEINFO_BUILD_SOURCE}"
    LINK routeinfo_contract routeinfo_python_${minor})
  list(APPEND _ri_warning_twins routeinfo_warnings_${minor})
endforeach()
foreach(twin IN LISTS _ri_warning_twins)
  add_dependencies(${twin} routeinfo_build_source)
endforeach()
# The native tests against every version's headers: the binaries are built for one version
# (cmake/tests.cmake), and their sources compile for each.
set(_ri_native_minors ${ROUTEINFO_PYTHON_MINORS})
if(TARGET routeinfo_native)
  list(REMOVE_ITEM _ri_native_minors ${_ri_37_minor})
endif()
foreach(minor IN LISTS _ri_native_minors)
  add_library(routeinfo_native_${minor} INTERFACE)
  target_link_libraries(routeinfo_native_${minor} INTERFACE routeinfo_standard routeinfo_partial_source
    routeinfo_python_${minor})
  target_include_directories(routeinfo_native_${minor} INTERFACE "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/tests/native")
endforeach()
foreach(path IN LISTS _ri_native_tests)
  get_filename_component(name "${path}" NAME_WE)
  if(TARGET native_${name})
    routeinfo_warnings_library(routeinfo_warnings_${name} "${path}" LINK routeinfo_native GTest::gtest)
    add_dependencies(routeinfo_warnings_${name} routeinfo_build_source)
    foreach(minor IN LISTS ROUTEINFO_PYTHON_MINORS)
      if(NOT minor STREQUAL _ri_37_minor)
        routeinfo_warnings_library(routeinfo_warnings_${name}_${minor} "${path}"
          LINK routeinfo_native_sources routeinfo_python_${minor} GTest::gtest)
        add_dependencies(routeinfo_warnings_${name}_${minor} routeinfo_build_source)
      endif()
    endforeach()
  endif()
endforeach()

add_test(NAME build.warnings
  COMMAND "${CMAKE_COMMAND}" --build "${CMAKE_BINARY_DIR}" --target routeinfo_warnings)
_routeinfo_apply(build.warnings build.warnings)
