# Compiles planted_include.cpp with one target's include folders and definitions, and checks that
# the named header is reached (EXPECT=reached) or that the compile stops because a header is not
# found (EXPECT=refused). A refusal for any other reason is a failure of the test, so a broken
# fixture cannot pass as a refused include.
#   cmake -DCOMPILER=... -DSOURCE=... -DHEADER=... -DEXPECT=reached|refused
#         -DINCLUDES=<list> -DDEFINITIONS=<list> -P compile_planted.cmake
foreach(var COMPILER SOURCE HEADER EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
set(flags -std=c++20 -fsyntax-only)
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
foreach(definition IN LISTS DEFINITIONS)
  list(APPEND flags -D${definition})
endforeach()
if(HEADER MATCHES "^<")
  set(include "${HEADER}")
else()
  set(include "\"${HEADER}\"")
endif()
execute_process(COMMAND ${COMPILER} ${flags} "-DZOL_PLANTED_INCLUDE=${include}" ${SOURCE}
                RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_VARIABLE output)
if(EXPECT STREQUAL "reached")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HEADER} should compile here, but:\n${errors}")
  endif()
elseif(EXPECT STREQUAL "refused")
  if(status EQUAL 0)
    message(FATAL_ERROR "${HEADER} was reached, but this room does not link its library")
  endif()
  if(NOT errors MATCHES "fatal error: [^\n]*: No such file or directory")
    message(FATAL_ERROR "the compile failed, but not for a header it could not find:\n${errors}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is reached or refused, not ${EXPECT}")
endif()
