# SPDX-License-Identifier: MIT
# Header-only libraries for a cross-build: nlohmann-json and CLI11 come from the build machine's Debian
# packages. Only their own folders are copied into the build folder, so the target compiler never sees the
# rest of the build machine's /usr/include. The targets are named as their CMake packages name them.
function(kestrove_host_header_library target folder package)
  set(source /usr/include/${folder})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: install the Debian package ${package}")
  endif()
  set(copy ${PROJECT_BINARY_DIR}/host-headers)
  file(COPY ${source} DESTINATION ${copy})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${copy})
endfunction()

function(kestrove_use_host_headers)
  kestrove_host_header_library(nlohmann_json::nlohmann_json nlohmann nlohmann-json3-dev)
  kestrove_host_header_library(CLI11::CLI11 CLI libcli11-dev)
endfunction()
