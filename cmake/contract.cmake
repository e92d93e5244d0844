# The build contract: what every module-like target of the project is compiled and linked with,
# held once by INTERFACE targets that the variants link instead of copying properties.
#
#   routeinfo_standard        the language standard and the warning options (also the native tests)
#   routeinfo_contract        routeinfo_standard, plus the module's code generation and link options:
#                             every shared object the interpreter loads (the module for each
#                             version, its musl build, the benchmark's minimal extension) and their
#                             -Werror twins
#   routeinfo_partial_source  for a file that has the headers without every file they declare
#                             (-Wno-unused-function after the warnings)
#   routeinfo_python_<3.X>    the headers of the CPython 3.X that this build found
#
#   routeinfo_add_module(<target> SOURCE <file> PYTHON <3.X> OUTPUT_DIRECTORY <dir>
#                        [HEADERS <target>] [EXCLUDE_FROM_ALL] [NO_LIBRARIES])
#       a shared object RouteInfo<EXT_SUFFIX of 3.X> in <dir>, of the contract, against 3.X's
#       headers (or those that the INTERFACE target HEADERS gives), linking ROUTEINFO_MODULE_LINK_LIBRARIES unless NO_LIBRARIES (musl links its own)
#   routeinfo_warnings_library(<name> <source> LINK <target>... [DEFINITIONS <definition>...])
#       <source> compiled with what the targets give and -Werror, object files only, built by the
#       target routeinfo_warnings (the test build.warnings) and by no plain build
#
# ROUTEINFO_PACKAGE_FILES: the package's Python files relative to the project root, read from
# cmake/package_files.txt (the backend reads the same file).
#
# Included from the top-level CMakeLists.txt after FindRouteInfoPython.

file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/package_files.txt" ROUTEINFO_PACKAGE_FILES REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/package_files.txt")

# Warning flags of the module and the native tests. A warning stops no build unless
# ROUTEINFO_WARNINGS_AS_ERRORS is on; the test command fails on any warning regardless (the test
# build.warnings, and every build that the tests make of their own is configured with the option on).
option(ROUTEINFO_WARNINGS_AS_ERRORS "Make compiler warnings errors (-Werror)" OFF)
set(ROUTEINFO_WARNINGS
  -Wall -Wextra -Wformat=2 -Wundef -Wvla -Wnon-virtual-dtor -Woverloaded-virtual)
if(ROUTEINFO_WARNINGS_AS_ERRORS)
  list(APPEND ROUTEINFO_WARNINGS -Werror)
endif()
set(ROUTEINFO_MODULE_LINK_LIBRARIES c gcc CACHE STRING
  "Libraries the module links (the C library and the compiler's static support library)")

# C++17 without GNU extensions: CXX_EXTENSIONS is a property of each target, not one an INTERFACE
# target passes on, so it is the default of every target of the project.
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(routeinfo_standard INTERFACE)
target_compile_features(routeinfo_standard INTERFACE cxx_std_17)
target_compile_options(routeinfo_standard INTERFACE ${ROUTEINFO_WARNINGS})

# The module links neither the interpreter library (the hosting interpreter supplies the Py*
# symbols at load time) nor the C++ runtime: no exceptions, no RTTI, no thread-safe statics (which
# would call the runtime's guard functions), and -nodefaultlibs with only the C library and
# libgcc.a. Of the C library the module uses memcmp alone: -fno-tree-loop-distribute-patterns keeps
# GCC from turning copy and fill loops into memmove/memset calls, and NDEBUG in every build type
# keeps the assert() inside the interpreter's header macros from calling the C library's
# __assert_fail. -z noseparate-code puts the headers, read-only data and code into one mapping,
# which makes the file smaller and its loading (every import pays it) faster.
# For a file that includes a header without the files that define its static functions (the
# native tests, the header check).
add_library(routeinfo_partial_source INTERFACE)
target_link_libraries(routeinfo_partial_source INTERFACE routeinfo_standard)
target_compile_options(routeinfo_partial_source INTERFACE -Wno-unused-function)

add_library(routeinfo_contract INTERFACE)
target_link_libraries(routeinfo_contract INTERFACE routeinfo_standard)
set_property(TARGET routeinfo_contract PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
target_compile_options(routeinfo_contract INTERFACE
  -DNDEBUG
  -fvisibility=hidden -fvisibility-inlines-hidden
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-plt
  $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>
  -ffunction-sections -fdata-sections
  # The interpreter's debug macros name the build source by __FILE__: relative to the build
  # folder, so that every build folder makes the same file.
  "-fmacro-prefix-map=${CMAKE_BINARY_DIR}/=")
target_link_options(routeinfo_contract INTERFACE
  -nodefaultlibs -Wl,--as-needed -Wl,--gc-sections -Wl,-z,noseparate-code)

# GCC names a system header by its resolved path, and a header's own "pyconfig.h" is then found
# beside the file that a symbolic link leads to: Debian's debug headers (python3.Xd) are links into
# the release folder, whose pyconfig.h has no Py_DEBUG, so that the module's reference counting
# would skip the debug interpreter's total. -fno-canonical-system-headers keeps the path as found.
foreach(minor IN LISTS ROUTEINFO_PYTHON_MINORS)
  add_library(routeinfo_python_${minor} INTERFACE)
  target_include_directories(routeinfo_python_${minor} SYSTEM INTERFACE "${ROUTEINFO_PYTHON_${minor}_INCLUDE_DIR}")
  target_compile_options(routeinfo_python_${minor} INTERFACE $<$<CXX_COMPILER_ID:GNU>:-fno-canonical-system-headers>)
endforeach()

function(routeinfo_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL;NO_LIBRARIES" "SOURCE;PYTHON;OUTPUT_DIRECTORY;HEADERS" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCE OR NOT arg_PYTHON OR NOT arg_OUTPUT_DIRECTORY)
    message(FATAL_ERROR "routeinfo_add_module(${target}): SOURCE, PYTHON and OUTPUT_DIRECTORY are needed")
  endif()
  set(exclude "")
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_library(${target} MODULE ${exclude} "${arg_SOURCE}")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME RouteInfo
    PREFIX ""
    SUFFIX "${ROUTEINFO_PYTHON_${arg_PYTHON}_EXT_SUFFIX}"
    # A generator expression keeps multi-config generators from adding a per-configuration
    # subfolder.
    LIBRARY_OUTPUT_DIRECTORY "$<1:${arg_OUTPUT_DIRECTORY}>"
    LINKER_LANGUAGE CXX)
  if(NOT arg_HEADERS)
    set(arg_HEADERS routeinfo_python_${arg_PYTHON})
  endif()
  target_link_libraries(${target} PRIVATE routeinfo_contract ${arg_HEADERS})
  if(NOT arg_NO_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${ROUTEINFO_MODULE_LINK_LIBRARIES})
  endif()
endfunction()

add_custom_target(routeinfo_warnings)
function(routeinfo_warnings_library name source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINK;DEFINITIONS")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_LINK)
    message(FATAL_ERROR "routeinfo_warnings_library(${name}): LINK is needed")
  endif()
  add_library(${name} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  target_compile_options(${name} PRIVATE -Werror)
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  add_dependencies(routeinfo_warnings ${name})
endfunction()
