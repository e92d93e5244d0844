# The skips of a CTest run (see cmake/tests.cmake).
#
#   cmake -DSKIP_DIR=<build>/skipped -P skip_report.cmake
#       after the run: one line per skip reason of each test that wrote one
#   cmake -DREASON=<text> -P skip_report.cmake
#       a test that cannot run: prints "skipped: <text>" and writes it to the file
#       ROUTEINFO_SKIP_FILE names

cmake_minimum_required(VERSION 3.25)

if(DEFINED REASON)
  message("skipped: ${REASON}")
  if(NOT "$ENV{ROUTEINFO_SKIP_FILE}" STREQUAL "")
    file(WRITE "$ENV{ROUTEINFO_SKIP_FILE}" "${REASON}\n")
  endif()
  return()
endif()

file(GLOB files LIST_DIRECTORIES false "${SKIP_DIR}/*.txt")
if(NOT files)
  return()
endif()
list(SORT files)
set(report "Skipped, in whole or in part (the test and why):")
foreach(file IN LISTS files)
  get_filename_component(test "${file}" NAME)
  string(REGEX REPLACE "\\.txt$" "" test "${test}")
  file(STRINGS "${file}" reasons)
  foreach(reason IN LISTS reasons)
    string(APPEND report "\n  ${test}: ${reason}")
  endforeach()
endforeach()
message("${report}")
