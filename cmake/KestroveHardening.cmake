# SPDX-License-Identifier: MIT
# The hardening Debian gives its own packages, for Release and RelWithDebInfo builds: fortified libc calls,
# stack protection, position-independent executables, read-only relocations bound at start.
# Windows programs (mingw-w64) get what applies to them: fortified calls and the stack protector (with
# GCC's libssp, linked statically), address space randomisation with high-entropy addresses and no
# execution of data (PE flags). Stack clash protection is left to Windows' own stack probes, which touch
# every page of a large frame (mingw GCC 12 also crashes on -fstack-clash-protection); -z relro and -z now
# are ELF's.
# The sanitizer build keeps its own flags (fortified calls hide faults from AddressSanitizer).
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

option(KESTROVE_HARDEN "Harden Release and RelWithDebInfo builds" ON)

function(kestrove_enable_hardening)
  if(NOT KESTROVE_HARDEN OR KESTROVE_SANITIZE)
    return()
  endif()
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON PARENT_SCOPE)

  # Level 3 needs the compiler's dynamic object sizes; level 2 otherwise.
  check_cxx_source_compiles([=[
    #if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
    #error no dynamic object size
    #endif
    int main() { return 0; }]=] KESTROVE_HAVE_FORTIFY_3)
  set(fortify 2)
  if(KESTROVE_HAVE_FORTIFY_3)
    set(fortify 3)
  endif()
  set(compile_flags -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify} -Wformat -Werror=format-security)
  set(stack_flags -fstack-protector-strong -fstack-clash-protection)
  if(WIN32)
    set(stack_flags -fstack-protector-strong)
  endif()
  foreach(flag ${stack_flags})
    string(MAKE_C_IDENTIFIER "KESTROVE_HAVE${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      list(APPEND compile_flags ${flag})
    endif()
  endforeach()

  set(release $<CONFIG:Release,RelWithDebInfo>)
  add_compile_options("$<${release}:${compile_flags}>")
  if(WIN32)
    # The stack protector's and fortified calls' helpers come from libssp, which the driver adds.
    set(link_flags -fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      list(APPEND link_flags LINKER:--high-entropy-va)
    endif()
    add_link_options("$<${release}:${link_flags}>")
  else()
    add_link_options("$<${release}:LINKER:-z,relro;LINKER:-z,now>")
  endif()
  set(KESTROVE_HARDENED_CONFIGS Release RelWithDebInfo PARENT_SCOPE)
  message(STATUS "Hardening Release and RelWithDebInfo: _FORTIFY_SOURCE=${fortify}, ${compile_flags}")
endfunction()
