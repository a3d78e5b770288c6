# Writes the version of this build for the tools (a C++ header) and for the
# Python package (ledsim/_version.py): the project's version, the checkout's
# git revision and the build type. Run at every build; each file is rewritten
# only when its text changes, so a build after no commit recompiles nothing.
#   cmake -DSOURCE_DIR=DIR -DVERSION=X.Y.Z -DBUILD_TYPE=TYPE -DHEADER=FILE.h
#         [-DPYTHON_FILE=_version.py] -P version.cmake
# The revision is `git describe --always --dirty` of SOURCE_DIR, "unknown"
# when there is no git or no checkout.
cmake_minimum_required(VERSION 3.25)
foreach(v SOURCE_DIR VERSION HEADER)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "version.cmake: -D${v}= is required")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE "no build type")
endif()

set(REVISION unknown)
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND NOT described STREQUAL "")
    set(REVISION "${described}")
  endif()
endif()

# file(CONFIGURE) leaves a file alone when its text is unchanged.
file(CONFIGURE OUTPUT ${HEADER} @ONLY CONTENT [=[
// Written by the build (cmake/version.cmake): the version of this build.
#pragma once

namespace tools::build {
inline constexpr const char* version = "@VERSION@";
inline constexpr const char* revision = "@REVISION@";
inline constexpr const char* type = "@BUILD_TYPE@";
}  // namespace tools::build
]=])

if(PYTHON_FILE)
  file(CONFIGURE OUTPUT ${PYTHON_FILE} @ONLY CONTENT [=[
# Written by the build (cmake/version.cmake): the version of this build.
__version__ = "@VERSION@"
__revision__ = "@REVISION@"
__build_type__ = "@BUILD_TYPE@"
]=])
endif()
