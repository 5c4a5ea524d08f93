# The static library vypak::vypak_static (libvypak.a, also in the MinGW
# build) beside the shared one, and the making of every libvypak.a.
# Included by the top-level CMakeLists.txt before the library is defined.
#
# Its objects are compiled on their own, with VYPAK_STATIC: the shared
# library's objects mark the functions for export from vypak.dll, which a
# program linking the archive would then export too.  In a static build
# (BUILD_SHARED_LIBS=OFF) the library's own objects are the archive's,
# except on Windows (see vypak_archive_objects).

# The archive holds one object, whose only global symbols are the 13
# functions: the objects are linked into it with -r, and objcopy makes every
# other symbol local.  Inline functions and template instances come in
# groups (ELF) or COMDAT sections (PE) that a linker merges by name with a
# program's of the same name, even when their symbols are local; objcopy
# turns them into plain sections, so that the program's copies and the
# library's never replace each other.  Undefined references (the C and C++
# runtimes) stay as they are.

# The names to keep global, from the module definition (32-bit Windows
# prefixes C names with an underscore).
file(STRINGS ${PROJECT_SOURCE_DIR}/src/vypak.def vypak_def_lines REGEX "^ +VyPak")
set(VYPAK_STATIC_KEEP "")
foreach(line ${vypak_def_lines})
  string(REGEX REPLACE "^ +([A-Za-z]+).*" "\\1" name "${line}")
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    string(PREPEND name _)
  endif()
  string(APPEND VYPAK_STATIC_KEEP "${name}\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/vypak_static_exports.txt
     CONTENT "${VYPAK_STATIC_KEEP}")
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "no objcopy for the target: set CMAKE_OBJCOPY")
endif()
if(WIN32)
  # COMDAT sections are named kind$symbol; the same flags without COMDAT.
  set(VYPAK_STATIC_UNSHARE
    "--set-section-flags=.text$*=alloc,load,readonly,code,contents"
    "--set-section-flags=.rdata$*=alloc,load,readonly,data,contents"
    "--set-section-flags=.data$*=alloc,load,data,contents"
    "--set-section-flags=.bss$*=alloc"
    "--set-section-flags=.pdata$*=alloc,load,readonly,data,contents"
    "--set-section-flags=.xdata$*=alloc,load,readonly,data,contents")
else()
  set(VYPAK_STATIC_UNSHARE --remove-section=.group)
endif()

# vypak_static_object(<output variable> <name> <object library>...): the
# one object of the archive, made from the object libraries' objects.
function(vypak_static_object out_var name)
  set(objects "")
  foreach(library ${ARGN})
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
    # GCC gives inline variables a binding of their own on ELF (unique
    # global), which objcopy keeps global; weak ones it makes local.
    if(NOT WIN32)
      target_compile_options(${library} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    endif()
  endforeach()
  set(dir ${PROJECT_BINARY_DIR}/static-object)
  set(linked ${dir}/${name}-linked${CMAKE_CXX_OUTPUT_EXTENSION})
  set(object ${dir}/${name}${CMAKE_CXX_OUTPUT_EXTENSION})
  set(keep ${PROJECT_BINARY_DIR}/generated/vypak_static_exports.txt)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -o ${linked} ${objects}
    COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${keep} ${VYPAK_STATIC_UNSHARE} ${linked} ${object}
    DEPENDS ${objects} ${keep}
    COMMENT "Linking the objects of the static library into one, with only its 13 functions global"
    COMMAND_EXPAND_LISTS VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(${out_var} ${object} PARENT_SCOPE)
endfunction()

# The C++ runtime the archive needs when a C program links it with the C
# compiler; a C++ link brings it itself.
if(WIN32)
  set(VYPAK_CXX_RUNTIME_LIBS stdc++)
else()
  set(VYPAK_CXX_RUNTIME_LIBS stdc++ m)
endif()

# What an archive of one such object needs: the object as its only member,
# linked as C++, and the C++ runtime for the programs that the C compiler
# links (also in a parent project that enables C only).
function(vypak_static_archive target)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(${target} INTERFACE "$<$<NOT:$<LINK_LANGUAGE:CXX>>:${VYPAK_CXX_RUNTIME_LIBS}>")
endfunction()

# vypak_archive_objects(<target>): the library's sources compiled for an
# archive, with VYPAK_STATIC and the library's flags.  On Windows they are
# compiled as one translation unit, so that each inline function and
# template instance comes once: a PE relocatable link of several objects
# keeps references to the COMDAT copies it drops, which no longer resolve
# once the kept copy is local.
function(vypak_archive_objects target)
  get_target_property(core_sources vypak_core SOURCES)
  get_target_property(layer_sources vypak_file_layer SOURCES)
  add_library(${target} OBJECT ${core_sources} ${layer_sources})
  target_include_directories(${target}
    PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE VYPAK_STATIC)
  # The same flags as the shared library's objects.
  foreach(from vypak_core vypak_file_layer)
    get_target_property(options ${from} COMPILE_OPTIONS)
    if(options)
      target_compile_options(${target} PRIVATE ${options})
    endif()
  endforeach()
  if(WIN32)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # Asked for by one source before its first system header, which in one
    # unit comes earlier; the same (empty) definition, so no redefinition.
    target_compile_definitions(${target} PRIVATE "_CRT_RAND_S=")
    # MinGW's stack protector needs a runtime at the program's link (the DLL
    # carries a guard of its own); the archive asks for none, like a static
    # build.
    if(VYPAK_HARDEN)
      target_compile_options(${target} PRIVATE -fno-stack-protector)
    endif()
  endif()
endfunction()

if(NOT VYPAK_SHARED)
  # The library is static already: vypak::vypak_static is another name of it.
  add_library(vypak_static INTERFACE)
  target_link_libraries(vypak_static INTERFACE vypak)
elseif(VYPAK_BUILD_STATIC)
  vypak_archive_objects(vypak_static_objects)
  vypak_static_object(object vypak_static vypak_static_objects)
  add_library(vypak_static STATIC ${object})
  target_include_directories(vypak_static
    INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  target_compile_definitions(vypak_static INTERFACE VYPAK_STATIC)
  vypak_static_archive(vypak_static)
  # libvypak.a on every platform; on Windows, beside the import library
  # vypak.dll.a, which -lvypak prefers unless the link is static.
  set_target_properties(vypak_static PROPERTIES OUTPUT_NAME vypak PREFIX lib SUFFIX .a)
endif()
if(TARGET vypak_static)
  add_library(vypak::vypak_static ALIAS vypak_static)
endif()
