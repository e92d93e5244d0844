# Places the built module into the package tree: cmake -DFROM=<built file>
# -DTO=<file in the package tree>[|<another>...] -P place_module.cmake. The copy goes to a
# temporary name first and is renamed over each TO, so that a process that has the
# old file mapped keeps it intact; equal files are left alone. The message of a
# placing gives the module's size.
if(NOT EXISTS "${FROM}")
  message(FATAL_ERROR "no built module at ${FROM}: build the target routeinfo first")
endif()
string(REPLACE "|" ";" _targets "${TO}")
foreach(_to IN LISTS _targets)
  if(EXISTS "${_to}")
    file(SHA256 "${FROM}" _from_hash)
    file(SHA256 "${_to}" _to_hash)
    if(_from_hash STREQUAL _to_hash)
      continue()
    endif()
  endif()
  get_filename_component(_dir "${_to}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  string(RANDOM LENGTH 12 _tag)
  set(_temporary "${_dir}/.RouteInfo-${_tag}.tmp")
  file(COPY_FILE "${FROM}" "${_temporary}")
  file(RENAME "${_temporary}" "${_to}")
  file(SIZE "${_to}" _size)
  message(STATUS "Placed ${FROM} as ${_to} (${_size} bytes)")
endforeach()
