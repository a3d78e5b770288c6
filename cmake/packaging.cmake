# The Debian package of the release tree: `cpack -G DEB` in build/release
# (or the target `package`) writes ledsim_VERSION_ARCH.deb, everything that
# `cmake --install` puts under the prefix but the debug files, for the prefix
# /usr, and ledsim-dbgsym_VERSION_ARCH.deb with the debug files
# (/usr/lib/debug/.build-id, where gdb finds them). The library dependencies
# come from dpkg-shlibdeps; the interpreter and NumPy are named here.

set(LEDSIM_PACKAGE_MAINTAINER "${PROJECT_NAME} <${PROJECT_NAME}@localhost>" CACHE STRING
    "Maintainer field of the Debian packages (Name <address>)")

# The module is built for this interpreter's minor version only.
execute_process(COMMAND ${LEDSIM_PYTHON} -c "import sys; print('%d;%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE py_version OUTPUT_STRIP_TRAILING_WHITESPACE)
list(GET py_version 0 py_major)
list(GET py_version 1 py_minor)
math(EXPR py_next "${py_minor} + 1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ledsim)
set(CPACK_PACKAGE_VENDOR ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LEDSIM_PACKAGE_MAINTAINER}")
# Each package's description: its summary line, then the text.
string(CONCAT CPACK_DEBIAN_LEDSIM_DESCRIPTION
    "emulator of the LED driver board, running its Cortex-M4 firmware\n"
    "ledsim runs the board's ARM firmware images unchanged on an emulated Cortex-M4\n"
    "against a model of the board and its chain of LED drivers, and decodes, checks,\n"
    "times and draws every frame the link carries. With the benchmark, the soak run\n"
    "and the capture benchmark, the Python module ledsim with its pytest plugin, the\n"
    "link's sigrok protocol decoder, the firmware images and the manual.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)  # the install strips, and keeps the debug info apart

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools python decoder firmware docs debug)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LEDSIM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LEDSIM_PACKAGE_NAME ledsim)
set(CPACK_DEBIAN_LEDSIM_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_LEDSIM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_LEDSIM_PACKAGE_DEPENDS
    "python3 (>= ${py_major}.${py_minor}), python3 (<< ${py_major}.${py_next}), python3-numpy")
set(CPACK_DEBIAN_LEDSIM_PACKAGE_SUGGESTS "sigrok-cli, pulseview, gdb-multiarch, python3-pytest")
# The package's .py files compiled on installation, the compiled files
# removed on removal, as Debian's Python packages do.
set(CPACK_DEBIAN_LEDSIM_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/prerm)

set(CPACK_DEBIAN_DBGSYM_PACKAGE_NAME ledsim-dbgsym)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_DEPENDS "ledsim (= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_DBGSYM_DESCRIPTION "debug symbols for ledsim\n"
    "The debug info of ledsim's programs and of its Python module, by build-id.")

# `package_source` would otherwise take the build trees along.
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/out/" "/\\\\.git/" "__pycache__" "/node_modules/")

include(CPack)

cpack_add_component_group(ledsim DESCRIPTION "the tools, the Python module, the decoder, the images, the manual")
cpack_add_component_group(dbgsym DESCRIPTION "debug symbols")
foreach(component tools python decoder firmware docs)
  cpack_add_component(${component} GROUP ledsim)
endforeach()
cpack_add_component(debug GROUP dbgsym)
