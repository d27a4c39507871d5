# SPDX-License-Identifier: MIT
# Run by cpack for KESTROVE_PACKAGE_AS_BUILT=1 (cpack_project.cmake): the build folder's install rules with
# what cpack gives an installed project and not a script, the package's prefix and stripped programs.
set(CMAKE_INSTALL_PREFIX "$ENV{KESTROVE_PACKAGE_PREFIX}")
set(CMAKE_INSTALL_DO_STRIP TRUE)
include("$ENV{KESTROVE_PACKAGE_BUILD_DIR}/cmake_install.cmake")
