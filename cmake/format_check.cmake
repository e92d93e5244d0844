# Checks that every C++ file of src/ and tests/native/ is formatted as .clang-format says.
#
#   cmake -DROOT=<project root> -DCLANG_FORMAT=<clang-format or empty> -P format_check.cmake
#
# Prints each file that differs with clang-format's own report and fails. (Without clang-format the
# test build.format only reports itself skipped: cmake/tests.cmake.) To reformat:
#   clang-format -i src/*/*.h src/*/*.cpp tests/native/*.h tests/native/*.cpp

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR ROOT STREQUAL "")
  message(FATAL_ERROR "format_check.cmake: ROOT is not set")
endif()
if(NOT CLANG_FORMAT OR NOT EXISTS "${CLANG_FORMAT}")
  message(FATAL_ERROR "format_check.cmake: no clang-format at '${CLANG_FORMAT}' (Debian package clang-format)")
endif()

file(GLOB files LIST_DIRECTORIES false
  "${ROOT}/src/*/*.h" "${ROOT}/src/*/*.cpp" "${ROOT}/tests/native/*.h" "${ROOT}/tests/native/*.cpp")
list(SORT files)
execute_process(
  COMMAND "${CLANG_FORMAT}" --dry-run --Werror "--style=file" ${files}
  WORKING_DIRECTORY "${ROOT}"
  RESULT_VARIABLE result
  ERROR_VARIABLE report)
if(NOT result EQUAL 0)
  message("${report}")
  message(FATAL_ERROR "build.format: files differ from .clang-format; run the command at the top of "
    "cmake/format_check.cmake")
endif()
list(LENGTH files count)
message("build.format: ${count} files match .clang-format")
