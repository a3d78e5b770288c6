# What `cmake --install BUILD --prefix P` puts under P (docs/install.md):
#
#   bin/                                 ledsim, ledsim-bench, ledsim-soak, ledsim-capture-bench
#   lib/python3/dist-packages/ledsim/    the Python package: the module and its .py files
#   share/ledsim/decoders/ledlink/       the sigrok protocol decoder (SIGROKDECODE_DIR=P/share/ledsim/decoders)
#   share/ledsim/firmware/               the images of FIRMWARE_DIR: NAME.elf, .bin, .hex, Varnel.o
#   share/doc/ledsim/                    README.md, docs/, the Python examples
#   lib/debug/.build-id/NN/REST.debug    the debug info of the binaries (component "debug")
#
# The binaries are installed stripped (cmake/split-debug.cmake). Components:
# tools, python, decoder, firmware, docs and debug; the Debian package
# (cmake/packaging.cmake) holds all but debug, its -dbgsym package the debug
# files. Nothing installed refers to the build tree: the package finds the
# images relative to itself, the tools read no file of their own.

set(LEDSIM_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Where under the prefix the Python package goes (Debian's interpreter reads PREFIX/lib/python3/dist-packages for PREFIX /usr)")
set(LEDSIM_INSTALL_DATADIR share/ledsim)
set(LEDSIM_INSTALL_DOCDIR share/doc/ledsim)
set(LEDSIM_INSTALL_DEBUGDIR lib/debug)

# ledsim_install_stripped(TARGET DESTINATION COMPONENT [PERMISSIONS...]): the
# target stripped in COMPONENT, its debug file in the component "debug".
function(ledsim_install_stripped target destination component)
  set(permissions)
  if(ARGN)
    set(permissions PERMISSIONS ${ARGN})
  endif()
  install(TARGETS ${target}
          RUNTIME DESTINATION ${destination} COMPONENT ${component} ${permissions}
          LIBRARY DESTINATION ${destination} COMPONENT ${component} ${permissions})
  string(CONCAT setup "set(LEDSIM_OBJCOPY \"${CMAKE_OBJCOPY}\")\nset(LEDSIM_READELF \"${CMAKE_READELF}\")\n"
         "set(LEDSIM_DEBUG_CACHE \"${CMAKE_BINARY_DIR}/debug-info\")\n"
         "include(\"${PROJECT_SOURCE_DIR}/cmake/split-debug.cmake\")\n")
  install(CODE "${setup}ledsim_strip_installed(\"$<TARGET_FILE:${target}>\" \"\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\" ${ARGN})"
          COMPONENT ${component})
  install(CODE "${setup}ledsim_install_debug(\"$<TARGET_FILE:${target}>\" \"\${CMAKE_INSTALL_PREFIX}/${LEDSIM_INSTALL_DEBUGDIR}\")"
          COMPONENT debug)
endfunction()

foreach(tool ledsim ledsim-bench ledsim-soak ledsim-capture-bench)
  ledsim_install_stripped(${tool} bin tools)
endforeach()

if(TARGET _ledsim)
  set(pkg ${LEDSIM_INSTALL_PYTHONDIR}/ledsim)
  # A module is read, not run: 0644 as Debian's Python packages have it.
  ledsim_install_stripped(_ledsim ${pkg} python OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/ledsim/ DESTINATION ${pkg} COMPONENT python
          PATTERN __pycache__ EXCLUDE)
  install(FILES ${CMAKE_BINARY_DIR}/python/ledsim/_version.py DESTINATION ${pkg} COMPONENT python)
  # The build tree's _where.py names this build's firmware directory; the
  # installed one finds the installed images from where it is itself.
  file(RELATIVE_PATH firmware_from_pkg /P/${pkg} /P/${LEDSIM_INSTALL_DATADIR}/firmware)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install/python/_where.py @ONLY CONTENT [=[
# Written by the build for the installed package: the images installed with it,
# found from where this file is (PREFIX/@pkg@).
import os

FIRMWARE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "@firmware_from_pkg@"))
]=])
  install(FILES ${CMAKE_BINARY_DIR}/install/python/_where.py DESTINATION ${pkg} COMPONENT python)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/decoders/ledlink DESTINATION ${LEDSIM_INSTALL_DATADIR}/decoders
        COMPONENT decoder PATTERN __pycache__ EXCLUDE)

# The images, when this tree knows the firmware preset's build directory (and
# it has been built: the install says so when it has not).
if(FIRMWARE_DIR)
  set(images)
  foreach(image fxstrip quadchain)
    foreach(ext elf bin hex)
      list(APPEND images ${FIRMWARE_DIR}/${image}.${ext})
    endforeach()
  endforeach()
  list(APPEND images ${FIRMWARE_DIR}/Varnel.o)
  install(CODE "foreach(f ${images})
  if(NOT EXISTS \"\${f}\")
    message(WARNING \"\${f} is missing (build the firmware preset): installed without it\")
  endif()
endforeach()" COMPONENT firmware)
  install(FILES ${images} DESTINATION ${LEDSIM_INSTALL_DATADIR}/firmware COMPONENT firmware OPTIONAL)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${LEDSIM_INSTALL_DOCDIR} COMPONENT docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${LEDSIM_INSTALL_DOCDIR}/docs COMPONENT docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${LEDSIM_INSTALL_DOCDIR}/examples COMPONENT docs
        PATTERN __pycache__ EXCLUDE)
