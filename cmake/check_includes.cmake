# Fails when an include climbs out of a folder ("../shell/main_logic.h") or names a path from the
# root: either would reach a header past the include folders its target states (cmake/rooms.cmake),
# from the including file's folder or from one of the rooms beside its own.
#   cmake -DSOURCES=<list> | -DSOURCES_FILE=<file, one a line> [-DSTAMP=<file>] -P check_includes.cmake
if(SOURCES_FILE)
  file(STRINGS ${SOURCES_FILE} SOURCES)
endif()
set(bad)
foreach(source IN LISTS SOURCES)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(line MATCHES "include[ \t]*[<\"]([^>\"]*)[>\"]")
      set(name "${CMAKE_MATCH_1}")
      if(name MATCHES "^/" OR name MATCHES "(^|/)\\.\\.(/|$)")
        string(APPEND bad "\n  ${source}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "an include climbs out of its folder (name the header from the top of the "
                      "source tree, and link the library that has it):${bad}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
