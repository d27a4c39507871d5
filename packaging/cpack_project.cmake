# Read by cpack: the package puts links, desktop entry and icons under /usr, the rule in /usr/lib/udev.
set(ENV{KESTROVE_SYSTEM_PREFIX} /usr)

# KESTROVE_PACKAGE_AS_BUILT=1: package the build folder as it is, without first building it again
# (the tests use this; the install rules are the same).
if(DEFINED ENV{KESTROVE_PACKAGE_AS_BUILT} AND CPACK_INSTALL_CMAKE_PROJECTS)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 kestrove_build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(CPACK_INSTALL_SCRIPTS "${kestrove_build_dir}/cmake_install.cmake")
endif()
