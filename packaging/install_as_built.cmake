# SPDX-License-Identifier: MIT
# Run by cpack for KESTROVE_PACKAGE_AS_BUILT=COMPONENT (cpack_project.cmake): the build folder's install rules
# of that component with what cpack gives an installed project and not a script, the package's prefix and
# stripped programs.
set(CMAKE_INSTALL_PREFIX "$ENV{KESTROVE_PACKAGE_PREFIX}")
set(CMAKE_INSTALL_COMPONENT "$ENV{KESTROVE_PACKAGE_COMPONENT}")
set(CMAKE_INSTALL_DO_STRIP TRUE)
include("$ENV{KESTROVE_PACKAGE_BUILD_DIR}/cmake_install.cmake")
