# SPDX-License-Identifier: MIT
# Read by cpack.
# KESTROVE_PACKAGE_AS_BUILT=COMPONENT (cli or window): package that component's Debian package from the build
# folder as it is, without first building it again (the tests use this). The install rules and the
# package's fields are the same as cpack's own component packages; one run makes one package.
if(DEFINED ENV{KESTROVE_PACKAGE_AS_BUILT} AND CPACK_INSTALL_CMAKE_PROJECTS)
  set(kestrove_component "$ENV{KESTROVE_PACKAGE_AS_BUILT}")
  list(FIND CPACK_COMPONENTS_ALL "${kestrove_component}" kestrove_known)
  if(kestrove_known EQUAL -1)
    message(FATAL_ERROR "KESTROVE_PACKAGE_AS_BUILT must name a component: ${CPACK_COMPONENTS_ALL}")
  endif()
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 kestrove_build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(ENV{KESTROVE_PACKAGE_BUILD_DIR} "${kestrove_build_dir}")
  set(ENV{KESTROVE_PACKAGE_PREFIX} "${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(ENV{KESTROVE_PACKAGE_COMPONENT} "${kestrove_component}")
  set(CPACK_INSTALL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/install_as_built.cmake")
  # One package: the component's fields become the package's.
  set(CPACK_DEB_COMPONENT_INSTALL OFF)
  string(TOUPPER "${kestrove_component}" kestrove_upper)
  foreach(field NAME DEPENDS REPLACES BREAKS CONTROL_EXTRA)
    if(DEFINED CPACK_DEBIAN_${kestrove_upper}_PACKAGE_${field})
      set(CPACK_DEBIAN_PACKAGE_${field} "${CPACK_DEBIAN_${kestrove_upper}_PACKAGE_${field}}")
    endif()
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_${kestrove_upper}_DESCRIPTION}")
endif()
