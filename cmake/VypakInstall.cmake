# Versioning, install rules and the relocatable CMake and pkg-config packages
# of the shared and the static library.  Included by the top-level
# CMakeLists.txt once every target is defined.  With VYPAK_INSTALL off there
# are no install rules at all; with VYPAK_PYTHON_INSTALL off, none for the
# Python package.
#
# Components: Runtime (the shared library), Development (header, static and
# import libraries, CMake and pkg-config files), Documentation (reference,
# manual pages of the functions, format files), Tool (the tool, its manual
# page and completion), Python (the Python package), Debug (Windows).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The version header that the Windows resource script reads.
configure_file(${CMAKE_CURRENT_LIST_DIR}/vypak_version.h.in
               ${PROJECT_BINARY_DIR}/generated/vypak_version.h @ONLY)

if(WIN32 AND VYPAK_SHARED)
  # vypak.dll carries a VERSIONINFO resource; the image version is set too.
  enable_language(RC)
  target_sources(vypak PRIVATE ${PROJECT_SOURCE_DIR}/src/vypak.rc)
  target_include_directories(vypak PRIVATE ${PROJECT_BINARY_DIR}/generated)
  set_target_properties(vypak PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
  # libvypak.so.1.0.0 with the SONAME libvypak.so.1 and the link libvypak.so.
  set_target_properties(vypak PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# The reference and the format files for other tools (the reference is
# built even when nothing is installed).
include(${CMAKE_CURRENT_LIST_DIR}/VypakDocs.cmake)

if(NOT VYPAK_INSTALL)
  return()
endif()

# README, NEWS (what each release changed) and licence: at the top of the
# Windows SDK, in the doc folder on Linux; the Debian packages have their
# copyright files instead.
if(WIN32)
  set(VYPAK_INSTALL_DOCDIR .)
else()
  set(VYPAK_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(VYPAK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vypak)

# Shared libraries are not executable on Debian.
if(VYPAK_DEBIAN)
  set(library_permissions PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
set(VYPAK_INSTALL_TARGETS vypak)
if(TARGET vypak_static)
  list(APPEND VYPAK_INSTALL_TARGETS vypak_static)
endif()
install(TARGETS ${VYPAK_INSTALL_TARGETS} EXPORT vypakTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
          ${library_permissions}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vypak.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
if(WIN32 AND VYPAK_SHARED)
  # With the MinGW import library vypak.dll.a, callers of other toolchains
  # make their own import library from the module definition.
  install(FILES ${PROJECT_SOURCE_DIR}/src/vypak.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()
# The Windows SDK has a README of its own: its files, and linking with each
# toolchain.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/windows-sdk.md RENAME README.md
          DESTINATION ${VYPAK_INSTALL_DOCDIR} COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/NEWS DESTINATION ${VYPAK_INSTALL_DOCDIR} COMPONENT Runtime)
elseif(VYPAK_DEBIAN)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vypak COMPONENT Tool)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS
          DESTINATION ${VYPAK_INSTALL_DOCDIR} COMPONENT Runtime)
endif()
if(NOT VYPAK_DEBIAN)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VYPAK_INSTALL_DOCDIR} COMPONENT Runtime)
endif()
# The Windows DLL and tool carry the MinGW-w64 runtime, linked statically:
# its notices (written by scripts/windows-notices) go beside the licence.
if(WIN32)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/THIRD-PARTY-NOTICES.txt
          DESTINATION ${VYPAK_INSTALL_DOCDIR} COMPONENT Runtime)
endif()

# The command-line tool, when it is built, beside the library's DLL on
# Windows and finding the library through a relative run path on Linux (in
# the Debian packages, in the system's folder).
foreach(tool vypak_cli)
  if(TARGET ${tool})
    if(NOT WIN32 AND NOT VYPAK_DEBIAN)
      file(RELATIVE_PATH rel /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
  endif()
endforeach()

# CMake package, relocatable: every path is relative to the config file.
install(EXPORT vypakTargets NAMESPACE vypak:: DESTINATION ${VYPAK_INSTALL_CMAKEDIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vypakConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/vypakConfig.cmake INSTALL_DESTINATION ${VYPAK_INSTALL_CMAKEDIR})
# The ABI is kept within a major version (abi/ holds its baseline): any
# later release of the same major version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/vypakConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/generated/vypakConfig.cmake
              ${PROJECT_BINARY_DIR}/generated/vypakConfigVersion.cmake
        DESTINATION ${VYPAK_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config files, relocatable through ${pcfiledir} when the folders are
# relative to the prefix: vypak.pc (the shared library, or the static one
# with --static and a static link) and, when there is a static library,
# vypak-static.pc, which always links it.  The Debian packages' files name
# /usr itself, so that pkg-config knows the system's folders in them and
# gives no -I or -L for those.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(VYPAK_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(VYPAK_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(VYPAK_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
elseif(VYPAK_DEBIAN)
  set(VYPAK_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(VYPAK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VYPAK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH rel /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" rel "${rel}")
  set(VYPAK_PC_PREFIX "\${pcfiledir}/${rel}")
  set(VYPAK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VYPAK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The archive's users need the definition that keeps the header from
# declaring DLL imports, and the C++ runtime: a C program links with the C
# compiler.
list(TRANSFORM VYPAK_CXX_RUNTIME_LIBS PREPEND -l OUTPUT_VARIABLE runtime)
string(JOIN " " runtime ${runtime})
function(vypak_pkg_config file libs libs_private cflags cflags_private)
  set(VYPAK_PC_LIBS "${libs}")
  set(VYPAK_PC_LIBS_PRIVATE "${libs_private}")
  set(VYPAK_PC_CFLAGS "${cflags}")
  set(VYPAK_PC_CFLAGS_PRIVATE "${cflags_private}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vypak.pc.in ${PROJECT_BINARY_DIR}/generated/${file} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/generated/${file}
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endfunction()
if(VYPAK_SHARED)
  vypak_pkg_config(vypak.pc "-lvypak" "${runtime}" "" "-DVYPAK_STATIC")
else()
  vypak_pkg_config(vypak.pc "-lvypak ${runtime}" "" " -DVYPAK_STATIC" "")
endif()
if(TARGET vypak_static)
  vypak_pkg_config(vypak-static.pc "\${libdir}/libvypak.a ${runtime}" "" " -DVYPAK_STATIC" "")
endif()

# The Python package with its own copy of the library, so that the folder
# on PYTHONPATH is all it needs; it loads the shared library, so a static
# build has none.
if(NOT VYPAK_SHARED OR NOT VYPAK_PYTHON_INSTALL)
  return()
endif()
if(WIN32)
  set(VYPAK_INSTALL_PYTHONDIR python/vypak)
  set(VYPAK_PYTHON_LIBRARY vypak.dll)
elseif(NOT VYPAK_DEBIAN)
  set(VYPAK_INSTALL_PYTHONDIR ${CMAKE_INSTALL_DATADIR}/vypak/python/vypak)
  set(VYPAK_PYTHON_LIBRARY libvypak.so.${PROJECT_VERSION_MAJOR})
endif()
file(WRITE ${PROJECT_BINARY_DIR}/generated/python/_version.py "__version__ = \"${PROJECT_VERSION}\"\n")
set(VYPAK_PYTHON_SOURCE ${PROJECT_SOURCE_DIR}/bindings/python/src/vypak)
install(FILES ${VYPAK_PYTHON_SOURCE}/__init__.py ${VYPAK_PYTHON_SOURCE}/_files.py
              ${VYPAK_PYTHON_SOURCE}/_functions.py ${VYPAK_PYTHON_SOURCE}/_locks.py
              ${VYPAK_PYTHON_SOURCE}/_native.py
              ${VYPAK_PYTHON_SOURCE}/_format.py ${VYPAK_PYTHON_SOURCE}/_reader.py
              ${VYPAK_PYTHON_SOURCE}/_strings.py
              ${VYPAK_PYTHON_SOURCE}/errors.py ${VYPAK_PYTHON_SOURCE}/item.py
              ${VYPAK_PYTHON_SOURCE}/py.typed
              ${PROJECT_BINARY_DIR}/generated/python/_version.py
        DESTINATION ${VYPAK_INSTALL_PYTHONDIR} COMPONENT Python)
# The Debian package finds the system's library; elsewhere the copy is in
# component Runtime, beside the library it copies (on Windows, stripped).
if(NOT VYPAK_DEBIAN)
  install(FILES $<TARGET_FILE:vypak> DESTINATION ${VYPAK_INSTALL_PYTHONDIR}
          RENAME ${VYPAK_PYTHON_LIBRARY} COMPONENT Runtime)
endif()
