# Joins the module's source files into the one build source.
#
#   cmake -DROOT=<project root> -DOUTPUT=<file> "-DSOURCES=a|b|c" -P assemble.cmake
#
# SOURCES are paths relative to ROOT, separated by '|', in dependency order.
# Each file is copied line for line into a part that a comment line naming the
# file starts ("// ---- <file>") and another ends ("// ---- end of <file>").
# Lines that include a project file (`#include "..."` naming a file under src/)
# and `#pragma once` lines are commented out, not left out: the text of every
# included file is already further up, since the list is in dependency order,
# and every line keeps its offset from the start marker, so that build line =
# start marker's line + the line in the file. No #line directive is written,
# so __LINE__ in the module is a line of the build source itself.
#
# Every file belongs to a room, src/<room>/, of ROUTEINFO_ROOMS (cmake/sources.cmake, bottom
# first). A project include must name a room's header, src/<room>/<room>.h, of the file's own room
# or a room below it, and that header must be listed earlier; anything else stops the build.

cmake_minimum_required(VERSION 3.25)

foreach(var ROOT OUTPUT SOURCES)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "assemble.cmake: ${var} is not set")
  endif()
endforeach()

# Comments out every line equal to `line` (given with its leading newline) in
# the caller's `text`.
function(_comment_out_line line)
  string(SUBSTRING "${line}" 1 -1 body)
  while(1)
    string(FIND "${text}" "${line}\n" at)
    if(at EQUAL -1)
      break()
    endif()
    string(REPLACE "${line}\n" "\n// ${body}\n" text "${text}")
  endwhile()
  set(text "${text}" PARENT_SCOPE)
endfunction()

include("${ROOT}/cmake/sources.cmake")

# The position of the room of a path under src/ in ROUTEINFO_ROOMS, or -1.
function(_room_index rel out)
  set(index -1)
  if(rel MATCHES "^src/([^/]+)/")
    list(FIND ROUTEINFO_ROOMS "${CMAKE_MATCH_1}" index)
  endif()
  set(${out} ${index} PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" sources "${SOURCES}")
set(out "// Build source of tavro_gcp.res.RouteInfo, joined from the files below. Do not edit.\n")
set(seen "")

foreach(rel IN LISTS sources)
  set(path "${ROOT}/${rel}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "assemble.cmake: ${rel} does not exist")
  endif()
  _room_index("${rel}" room)
  if(room EQUAL -1)
    message(FATAL_ERROR "assemble.cmake: ${rel} is not in a room of ROUTEINFO_ROOMS (${ROUTEINFO_ROOMS})")
  endif()
  file(READ "${path}" text)
  if(NOT text STREQUAL "" AND NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  # A leading newline lets every line, the first one too, be matched as "\n<line>".
  set(text "\n${text}")

  # Project includes: a quoted include of a file under src/. It must name a
  # file that is already in the output. Quoted includes of anything else
  # (a header found on the include path) stay as they are.
  string(REGEX MATCHALL "\n[ \t]*#[ \t]*include[ \t]*\"[^\"\n]*\"[^\n;]*" includes "${text}")
  get_filename_component(dir "${path}" DIRECTORY)
  foreach(inc IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" name "${inc}")
    set(target "")
    foreach(base "${dir}" "${ROOT}/src")
      if(EXISTS "${base}/${name}" AND NOT IS_DIRECTORY "${base}/${name}")
        get_filename_component(target "${base}/${name}" ABSOLUTE)
        file(RELATIVE_PATH target "${ROOT}" "${target}")
        break()
      endif()
    endforeach()
    if(target STREQUAL "" OR NOT target MATCHES "^src/")
      continue()
    endif()
    _room_index("${target}" target_room)
    set(room_header "")
    if(target MATCHES "^src/([^/]+)/[^/]+$")
      set(room_header "src/${CMAKE_MATCH_1}/${CMAKE_MATCH_1}.h")
    endif()
    if(target_room EQUAL -1 OR target_room GREATER room OR NOT target STREQUAL room_header)
      message(FATAL_ERROR
        "assemble.cmake: ${rel} includes ${target}; a file includes only the header of its own room "
        "or of a room below it (${ROUTEINFO_ROOMS}, bottom first)")
    endif()
    if(NOT target IN_LIST seen)
      message(FATAL_ERROR
        "assemble.cmake: ${rel} includes ${target}, which is not listed before it in ROUTEINFO_SOURCES")
    endif()
    _comment_out_line("${inc}")
  endforeach()

  string(REGEX MATCHALL "\n[ \t]*#[ \t]*pragma[ \t]+once([ \t\r][^\n;]*)?\n" pragmas "${text}")
  foreach(line IN LISTS pragmas)
    string(REGEX REPLACE "\n$" "" line "${line}")
    _comment_out_line("${line}")
  endforeach()

  string(SUBSTRING "${text}" 1 -1 text)

  string(APPEND out "// ---- ${rel}\n${text}// ---- end of ${rel}\n")
  list(APPEND seen "${rel}")
endforeach()

# Write through a temporary file so that a failed step leaves no half file behind.
file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
