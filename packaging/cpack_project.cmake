# SPDX-License-Identifier: MIT
# Read by cpack.
# KESTROVE_PACKAGE_AS_BUILT=1: package the build folder as it is, without first building it again
# (the tests use this; the install rules are the same).
if(DEFINED ENV{KESTROVE_PACKAGE_AS_BUILT} AND CPACK_INSTALL_CMAKE_PROJECTS)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 kestrove_build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(ENV{KESTROVE_PACKAGE_BUILD_DIR} "${kestrove_build_dir}")
  set(ENV{KESTROVE_PACKAGE_PREFIX} "${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(CPACK_INSTALL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/install_as_built.cmake")
endif()
