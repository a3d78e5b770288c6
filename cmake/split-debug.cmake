# The installed binaries are stripped; their debug info is installed apart,
# under lib/debug/.build-id/NN/REST.debug (NNREST: the binary's build-id), where
# gdb looks for it (its debug-file-directory; Debian's is /usr/lib/debug). The
# same layout as Debian's -dbgsym packages. Included by the install code of
# cmake/install.cmake; runs at install time, never at build time:
#
#   ledsim_strip_installed(BUILT INSTALLED [PERMISSIONS...])
#       INSTALLED becomes BUILT without its debug info and symbol table, with a
#       .gnu_debuglink naming REST.debug and holding that file's CRC (and the
#       permissions given, else BUILT's);
#   ledsim_install_debug(BUILT DEBUG_ROOT)
#       DEBUG_ROOT/.build-id/NN/REST.debug: BUILT's debug info and symbol table
#       (sections compressed), the very file the CRC was taken of.
#
# Both take the debug file from LEDSIM_DEBUG_CACHE (in the build tree, made
# there on first use, by build-id: a relinked binary gets a new one), so each
# can run alone (an install of one component) and the two halves still match.
# INSTALLED and DEBUG_ROOT are paths under CMAKE_INSTALL_PREFIX, without
# DESTDIR (which is added). LEDSIM_OBJCOPY and LEDSIM_READELF name the tools.

function(_ledsim_objcopy)
  execute_process(COMMAND ${LEDSIM_OBJCOPY} ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy ${ARGN}: ${err}")
  endif()
endfunction()

# BUILT's build-id as "NN;REST" in ID_VAR, and its debug file in PATH_VAR.
function(_ledsim_debug_file built id_var path_var)
  execute_process(COMMAND ${LEDSIM_READELF} -n ${built} OUTPUT_VARIABLE notes RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${built}: no build-id note (readelf -n); the linker must write one (--build-id)")
  endif()
  set(nn ${CMAKE_MATCH_1})
  set(rest ${CMAKE_MATCH_2})
  set(path "${LEDSIM_DEBUG_CACHE}/.build-id/${nn}/${rest}.debug")
  if(NOT EXISTS ${path})
    # Made under a name of its own, then renamed: two installs at once each
    # see a whole file.
    string(RANDOM LENGTH 8 tag)
    file(MAKE_DIRECTORY "${LEDSIM_DEBUG_CACHE}/.build-id/${nn}")
    _ledsim_objcopy(--only-keep-debug --compress-debug-sections=zlib ${built} "${path}.${tag}")
    file(CHMOD "${path}.${tag}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(RENAME "${path}.${tag}" ${path})
  endif()
  # One debug file per binary kept: the previous build's goes.
  get_filename_component(name ${built} NAME)
  set(record "${LEDSIM_DEBUG_CACHE}/${name}.build-id")
  if(EXISTS ${record})
    file(READ ${record} previous)
    if(NOT previous STREQUAL "${nn}/${rest}")
      file(REMOVE "${LEDSIM_DEBUG_CACHE}/.build-id/${previous}.debug")
    endif()
  endif()
  file(WRITE ${record} "${nn}/${rest}")
  set(${id_var} ${nn} ${rest} PARENT_SCOPE)
  set(${path_var} ${path} PARENT_SCOPE)
endfunction()

function(ledsim_strip_installed built installed)
  set(installed "$ENV{DESTDIR}${installed}")
  _ledsim_debug_file(${built} id debug)
  # Written over whatever the install copied, from the build tree's binary.
  _ledsim_objcopy(--strip-unneeded --remove-section=.comment "--add-gnu-debuglink=${debug}" ${built} ${installed})
  if(ARGN)
    file(CHMOD ${installed} PERMISSIONS ${ARGN})
  endif()
  list(JOIN id / shown)
  message(STATUS "Stripped: ${installed} (debug info: .build-id/${shown}.debug)")
endfunction()

function(ledsim_install_debug built debug_root)
  _ledsim_debug_file(${built} id debug)
  list(GET id 0 nn)
  file(INSTALL ${debug} DESTINATION "${debug_root}/.build-id/${nn}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()
