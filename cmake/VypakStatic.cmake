# The static library vypak::vypak_static (libvypak.a, also in the MinGW
# build) beside the shared one.  Included by the top-level CMakeLists.txt
# right after the library is defined.
#
# Its objects are compiled on their own, with VYPAK_STATIC: the shared
# library's objects mark the functions for export from vypak.dll, which a
# program linking the archive would then export too.

# The C++ runtime the archive needs when a C program links it with the C
# compiler; a C++ link brings it itself.
if(WIN32)
  set(VYPAK_CXX_RUNTIME_LIBS stdc++)
else()
  set(VYPAK_CXX_RUNTIME_LIBS stdc++ m)
endif()

if(NOT VYPAK_SHARED)
  # The library is static already: vypak::vypak_static is another name of it.
  add_library(vypak_static INTERFACE)
  target_link_libraries(vypak_static INTERFACE vypak)
elseif(VYPAK_BUILD_STATIC)
  get_target_property(core_sources vypak_core SOURCES)
  get_target_property(layer_sources vypak_file_layer SOURCES)
  add_library(vypak_static STATIC ${core_sources} ${layer_sources})
  target_include_directories(vypak_static
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src
    INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  target_compile_definitions(vypak_static PUBLIC VYPAK_STATIC)
  # The same flags as the shared library's objects.
  foreach(from vypak_core vypak_file_layer)
    get_target_property(options ${from} COMPILE_OPTIONS)
    if(options)
      target_compile_options(vypak_static PRIVATE ${options})
    endif()
  endforeach()
  # MinGW's stack protector needs a runtime at the program's link (the DLL
  # carries a guard of its own); the archive asks for none, like a static
  # build.
  if(WIN32 AND VYPAK_HARDEN)
    target_compile_options(vypak_static PRIVATE -fno-stack-protector)
  endif()
  target_link_libraries(vypak_static INTERFACE
    "$<$<NOT:$<LINK_LANGUAGE:CXX>>:${VYPAK_CXX_RUNTIME_LIBS}>")
  # libvypak.a on every platform; on Windows, beside the import library
  # vypak.dll.a, which -lvypak prefers unless the link is static.
  set_target_properties(vypak_static PROPERTIES OUTPUT_NAME vypak PREFIX lib SUFFIX .a)
endif()
if(TARGET vypak_static)
  add_library(vypak::vypak_static ALIAS vypak_static)
endif()
