# The module for every other CPython version that FindRouteInfoPython found, beside the primary's,
# and the launchers.
#
# For each version 3.X of ROUTEINFO_VERSION_MINORS (the minor versions found, without the
# primary's), in the build folder <build>/versions/3.X/:
#   module/RouteInfo<EXT_SUFFIX>      the module, target routeinfo_3.X, of the build contract and
#                                     3.X's headers
#   package/                          its package folder: ROUTEINFO_PACKAGE_FILES and the module,
#                                     placed there (and beside the primary's module in the
#                                     primary's package folder) by the target routeinfo_3.X_place
#                                     (part of every build) and by the test module.place.3.X (the
#                                     fixture routeinfo_module_3.X of the suites python3.X.*)
#   tavro_gcp/res/RouteInfo.cpp       a copy of the build source, as <build>/tavro_gcp/res has it
# and the launcher <build>/python3.X.
#
#   routeinfo_write_launcher(<3.X> <interpreter> <PYTHONPATH> <build folder> <place command>...)
#       <build>/python3.X: <interpreter> with its module placed (the place command) and PYTHONPATH
#       and ROUTEINFO_BUILD_DIR set as the tests have them, for commands run by hand in any shell.
#
# Variables for each 3.X: ROUTEINFO_<3.X>_BUILD_DIR, ROUTEINFO_<3.X>_PYTHONPATH,
# ROUTEINFO_<3.X>_PLACE_COMMAND. Included from the top-level CMakeLists.txt after the primary's
# module.

function(_routeinfo_sh_quote out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

function(routeinfo_write_launcher minor python pythonpath build)
  _routeinfo_sh_quote(q_python "${python}")
  _routeinfo_sh_quote(q_pythonpath "${pythonpath}")
  _routeinfo_sh_quote(q_build "${build}")
  set(q_place "")
  foreach(arg IN LISTS ARGN)
    _routeinfo_sh_quote(q_arg "${arg}")
    string(APPEND q_place " ${q_arg}")
  endforeach()
  string(STRIP "${q_place}" q_place)
  set(launcher "${CMAKE_BINARY_DIR}/python${minor}")
  file(CONFIGURE OUTPUT "${launcher}" @ONLY CONTENT [=[
#!/bin/sh
# Written by CMake: the CPython @minor@ of this build folder, importing its module.
@q_place@ >/dev/null || exit 1
PYTHONPATH=@q_pythonpath@${PYTHONPATH:+:$PYTHONPATH}
ROUTEINFO_BUILD_DIR=@q_build@
export PYTHONPATH ROUTEINFO_BUILD_DIR
exec @q_python@ "$@"
]=])
  file(CHMOD "${launcher}" FILE_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

set(ROUTEINFO_VERSION_MINORS ${ROUTEINFO_PYTHON_MINORS})
list(REMOVE_ITEM ROUTEINFO_VERSION_MINORS ${ROUTEINFO_PYTHON_MINOR})

foreach(minor IN LISTS ROUTEINFO_VERSION_MINORS)
  set(dir "${CMAKE_BINARY_DIR}/versions/${minor}")
  set(module "${dir}/module/RouteInfo${ROUTEINFO_PYTHON_${minor}_EXT_SUFFIX}")
  set(ROUTEINFO_${minor}_BUILD_DIR "${dir}")
  set(ROUTEINFO_${minor}_PYTHONPATH "${dir}/package:${_root_dir}")

  routeinfo_add_module(routeinfo_${minor} SOURCE "${ROUTEINFO_BUILD_SOURCE}" PYTHON ${minor}
    OUTPUT_DIRECTORY "${dir}/module")
  add_dependencies(routeinfo_${minor} routeinfo_build_source)

  routeinfo_copy_package(routeinfo_${minor}_package "${dir}/package")
  add_custom_command(
    OUTPUT "${dir}/tavro_gcp/res/RouteInfo.cpp"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${ROUTEINFO_BUILD_SOURCE}" "${dir}/tavro_gcp/res/RouteInfo.cpp"
    DEPENDS "${ROUTEINFO_BUILD_SOURCE}"
    VERBATIM)
  add_custom_target(routeinfo_${minor}_build_source DEPENDS "${dir}/tavro_gcp/res/RouteInfo.cpp")
  # After the one target that joins the build source: a Makefile generator gives every target that
  # depends on a custom command's output a rule of its own, which would join it several times at once.
  add_dependencies(routeinfo_${minor}_build_source routeinfo_build_source)
  add_dependencies(routeinfo_${minor} routeinfo_${minor}_package routeinfo_package routeinfo_${minor}_build_source)

  # Placed into its own package folder and beside the primary's module as well (each version's
  # file has a name of its own): `python -c`, `-m` and standard input put the working folder first
  # on the path, so that from the project root a launcher would import the root's package, which
  # without its version's module there is the Python class.
  set(ROUTEINFO_${minor}_PLACE_COMMAND "${CMAKE_COMMAND}" "-DFROM=${module}"
    "-DTO=${dir}/package/tavro_gcp/res/RouteInfo${ROUTEINFO_PYTHON_${minor}_EXT_SUFFIX}|${_package_dir}/tavro_gcp/res/RouteInfo${ROUTEINFO_PYTHON_${minor}_EXT_SUFFIX}"
    -P "${PROJECT_SOURCE_DIR}/cmake/place_module.cmake")
  add_custom_command(TARGET routeinfo_${minor} POST_BUILD COMMAND ${ROUTEINFO_${minor}_PLACE_COMMAND} VERBATIM)
  add_custom_target(routeinfo_${minor}_place ALL COMMAND ${ROUTEINFO_${minor}_PLACE_COMMAND} VERBATIM)
  add_dependencies(routeinfo_${minor}_place routeinfo_${minor})

  routeinfo_write_launcher(${minor} "${ROUTEINFO_PYTHON_${minor}_EXECUTABLE}" "${ROUTEINFO_${minor}_PYTHONPATH}"
    "${dir}" ${ROUTEINFO_${minor}_PLACE_COMMAND})
endforeach()
