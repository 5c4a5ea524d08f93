# The Windows SDK beyond the MinGW build's own files: an MSVC-style import
# library, and the DLL and the tool installed stripped, with their debug
# information in separate files (component Debug) that the debugger finds
# through a .gnu_debuglink section.  Included after the install rules.
if(NOT WIN32 OR NOT VYPAK_SHARED)
  return()
endif()

# vypak.lib from vypak.def.  llvm-dlltool's import libraries link with
# lld-link and MSVC's link also under /SAFESEH, which MinGW dlltool's do not.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(machine i386)
else()
  set(machine i386:x86-64)
endif()
find_program(VYPAK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
if(VYPAK_LLVM_DLLTOOL)
  set(VYPAK_MSVC_IMPORT_LIB ${PROJECT_BINARY_DIR}/sdk/vypak.lib)
  add_custom_command(OUTPUT ${VYPAK_MSVC_IMPORT_LIB}
    COMMAND ${VYPAK_LLVM_DLLTOOL} -m ${machine} -D vypak.dll -d ${PROJECT_SOURCE_DIR}/src/vypak.def
            -l ${VYPAK_MSVC_IMPORT_LIB}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/vypak.def
    COMMENT "MSVC-style import library vypak.lib" VERBATIM)
  add_custom_target(vypak_msvc_import_lib ALL DEPENDS ${VYPAK_MSVC_IMPORT_LIB})
  if(VYPAK_INSTALL)
    install(FILES ${VYPAK_MSVC_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  endif()
else()
  message(WARNING "llvm-dlltool not found (Debian: llvm): the SDK gets no vypak.lib")
endif()

# Debug information, split off after each link, installed beside the stripped
# program so that a debugger given the SDK and the debug archive finds it.
if(NOT VYPAK_INSTALL)
  return()
endif()
if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
  message(WARNING "objcopy or strip not found: the SDK's DLL and tool keep their symbols")
  return()
endif()
set(debug_dir ${PROJECT_BINARY_DIR}/sdk/debug)
file(MAKE_DIRECTORY ${debug_dir})
# The installed copies, each stripped and linked to its debug file by name
# and checksum: the DLL and the tool in bin/, and the Python package's copy of
# the DLL.
set(copies_vypak ${CMAKE_INSTALL_BINDIR}/vypak.dll)
if(VYPAK_INSTALL_PYTHONDIR)
  list(APPEND copies_vypak ${VYPAK_INSTALL_PYTHONDIR}/vypak.dll)
endif()
set(copies_vypak_cli ${CMAKE_INSTALL_BINDIR}/vypak.exe)
# Each binary is stripped in the component that installs it.
foreach(pair vypak=vypak.dll=Runtime vypak_cli=vypak.exe=Tool)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 file)
  list(GET pair 2 component)
  if(NOT TARGET ${target})
    continue()
  endif()
  add_custom_command(OUTPUT ${debug_dir}/${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_dir}/${file}.debug
    DEPENDS ${target}
    COMMENT "Debug information of ${file}" VERBATIM)
  add_custom_target(${target}_debug_info ALL DEPENDS ${debug_dir}/${file}.debug)
  install(FILES ${debug_dir}/${file}.debug DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Debug)
  # The first copy is stripped; the others are copies of it, since each run
  # of strip writes the time of day into the image's header.
  list(GET copies_${target} 0 first)
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${first}\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${installed}\" RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\"
        \"--add-gnu-debuglink=${debug_dir}/${file}.debug\" \"\${installed}\" RESULT_VARIABLE failed)
    endif()
    if(failed)
      message(FATAL_ERROR \"cannot strip \${installed}\")
    endif()" COMPONENT ${component})
  foreach(copy ${copies_${target}})
    if(NOT copy STREQUAL first)
      install(CODE "
        file(COPY_FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${first}\"
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${copy}\")" COMPONENT ${component})
    endif()
  endforeach()
endforeach()
