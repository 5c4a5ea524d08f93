# Hardening of every binary this project builds (the library, the tool, the
# tests), on by default and without flags from the environment:
#
#   Linux    -fstack-protector-strong; _FORTIFY_SOURCE=2 in optimised
#            builds, unless the compiler or the flags define it already;
#            -z relro -z now (read-only relocations, bound at load) and
#            -z noexecstack.
#   Windows  --dynamicbase and --nxcompat, --high-entropy-va on 64-bit;
#            -fstack-protector-strong where the library is a DLL, which
#            carries its own guard so that it imports no further DLL.
#
# tests/exports/check_hardening.sh reads each of them back from the binaries.
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

option(VYPAK_HARDEN "Build with the stack protector, fortified calls and hardened linking" ON)

# True when _FORTIFY_SOURCE is already set: by the compiler itself in an
# optimised build (as some distributions configure it), or in the flags the
# build was configured with.  Redefining it would warn, and the choice made
# there wins.
function(vypak_fortify_preset out)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}")
  foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    string(APPEND flags " ${CMAKE_CXX_FLAGS_${config}} ${CMAKE_C_FLAGS_${config}}")
  endforeach()
  if(flags MATCHES "_FORTIFY_SOURCE")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("
#ifndef _FORTIFY_SOURCE
#error not predefined
#endif
int main() { return 0; }" VYPAK_FORTIFY_PREDEFINED)
  set(${out} ${VYPAK_FORTIFY_PREDEFINED} PARENT_SCOPE)
endfunction()

function(vypak_harden_linux)
  add_compile_options(-fstack-protector-strong)
  # Fortified calls need optimisation (glibc warns without it); sanitizer
  # builds check the same calls themselves, and better.
  vypak_fortify_preset(preset)
  if(NOT preset AND NOT VYPAK_SANITIZE)
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  # Whether optimised builds have fortified calls (for the checks).
  if(NOT VYPAK_SANITIZE)
    set(VYPAK_FORTIFY ON PARENT_SCOPE)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endfunction()

function(vypak_harden_windows)
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(LINKER:--high-entropy-va)
  endif()
  # The stack protector in the DLL build only.  Programs take its runtime
  # from GCC's libssp.a (-static is set for them already); the DLL has a
  # guard of its own (vypak_harden_dll).  A static library is left without
  # it, so that its users need no stack protector runtime at their link.
  if(VYPAK_SHARED)
    add_compile_options(-fstack-protector-strong)
    add_link_options(-fstack-protector-strong)
  endif()
endfunction()

# vypak.dll's own guard and failure handler: GCC's runtime for them would
# make the DLL import ADVAPI32.
function(vypak_harden_dll target)
  if(VYPAK_HARDEN AND WIN32 AND VYPAK_SHARED)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/stack_guard_win32.cpp)
  endif()
endfunction()

if(VYPAK_HARDEN AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  if(WIN32)
    vypak_harden_windows()
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    vypak_harden_linux()
  endif()
endif()
