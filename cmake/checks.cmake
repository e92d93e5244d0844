# The build's checks of the sources themselves. Included from the top-level CMakeLists.txt.
#
# - Each room's header compiles on its own (target routeinfo_header_check, part of every build),
#   and so does each source file with only what it includes (syntax only: the definitions of the
#   static functions that other files declare are not there, so their warnings are off). A name
#   that one file uses from another without a declaration in a header fails the build at once.
# - The format: the CTest test build.format (registered in cmake/tests.cmake) checks src/ and
#   tests/native/ against .clang-format with cmake/format_check.cmake.

# ---------------------------------------------------------------------------
# Headers and files on their own.

set(_check_dir "${CMAKE_BINARY_DIR}/header_check")
set(_header_stubs "")
foreach(room IN LISTS ROUTEINFO_ROOMS)
  file(CONFIGURE OUTPUT "${_check_dir}/${room}.cpp"
    CONTENT "// Compiles the ${room} room's header alone.\n#include \"${room}/${room}.h\"\n")
  list(APPEND _header_stubs "${_check_dir}/${room}.cpp")
endforeach()
add_library(routeinfo_header_check OBJECT ${_header_stubs})
target_include_directories(routeinfo_header_check PRIVATE "${PROJECT_SOURCE_DIR}/src")
# A header declares static functions that its room's files define.
target_link_libraries(routeinfo_header_check PRIVATE routeinfo_standard routeinfo_contract routeinfo_partial_source
  routeinfo_python_${ROUTEINFO_PYTHON_MINOR})

list(TRANSFORM ROUTEINFO_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE _check_paths)
set(_file_stamps "")
foreach(rel IN LISTS ROUTEINFO_SOURCES)
  if(NOT rel MATCHES "\\.cpp$")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${rel}" stamp)
  set(stamp "${_check_dir}/${stamp}.checked")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_CXX_COMPILER}" -std=c++17 -fsyntax-only -w -fno-exceptions -fno-rtti
      -isystem "${ROUTEINFO_PYTHON_INCLUDE_DIR}" "${PROJECT_SOURCE_DIR}/${rel}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${_check_paths}
    COMMENT "Compiling ${rel} on its own"
    VERBATIM)
  list(APPEND _file_stamps "${stamp}")
endforeach()
add_custom_target(routeinfo_file_check ALL DEPENDS ${_file_stamps})
add_dependencies(routeinfo_file_check routeinfo_header_check)
