# The files that make up the one build source, in the order they are joined: room by room from the
# bottom (host <- errors <- routeinfo <- module), each room's header first. A file includes only
# its own room's header and the headers of the rooms below (assemble.cmake stops the build
# otherwise), and every name one file uses from another is declared in a header, so the order of
# the files within a room is free.
set(ROUTEINFO_ROOMS host errors routeinfo module)

set(ROUTEINFO_SOURCES
  src/host/host.h

  src/errors/errors.h
  src/errors/code_cache.cpp
  src/errors/build_line_switch.cpp
  src/errors/traceback.cpp

  src/routeinfo/routeinfo.h
  src/routeinfo/function_type.cpp
  src/routeinfo/inbound_call.cpp
  src/routeinfo/method_cache.cpp
  src/routeinfo/append.cpp
  src/routeinfo/bodies.cpp
  src/routeinfo/binding.cpp
  src/routeinfo/entries.cpp

  src/module/module.h
  src/module/names.cpp
  src/module/version.cpp
  src/module/exec.cpp
  src/module/create.cpp
  src/module/definition.cpp
)
