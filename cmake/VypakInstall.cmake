# Versioning, install rules and the relocatable CMake and pkg-config packages
# of the shared library.  Included by the top-level CMakeLists.txt once every
# target is defined.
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
  # libvypak.so.0.1.0 with the SONAME libvypak.so.0 and the link libvypak.so.
  set_target_properties(vypak PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# README and licence: at the top of the Windows SDK, in the doc folder on Linux.
if(WIN32)
  set(VYPAK_INSTALL_DOCDIR .)
else()
  set(VYPAK_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()
set(VYPAK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vypak)

install(TARGETS vypak EXPORT vypakTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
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
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${VYPAK_INSTALL_DOCDIR} COMPONENT Runtime)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${VYPAK_INSTALL_DOCDIR} COMPONENT Runtime)

# The command-line tool, when it is built, beside the library's DLL on
# Windows and finding the library through a relative run path on Linux.
foreach(tool vypak_cli)
  if(TARGET ${tool})
    if(NOT WIN32)
      file(RELATIVE_PATH rel /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endforeach()

# CMake package, relocatable: every path is relative to the config file.
install(EXPORT vypakTargets NAMESPACE vypak:: DESTINATION ${VYPAK_INSTALL_CMAKEDIR}
        COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vypakConfig.cmake.in
  ${PROJECT_BINARY_DIR}/generated/vypakConfig.cmake INSTALL_DESTINATION ${VYPAK_INSTALL_CMAKEDIR})
# 0.x releases: only the same minor version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/generated/vypakConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/generated/vypakConfig.cmake
              ${PROJECT_BINARY_DIR}/generated/vypakConfigVersion.cmake
        DESTINATION ${VYPAK_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config file, relocatable through ${pcfiledir} when the folders are
# relative to the prefix.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(VYPAK_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(VYPAK_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(VYPAK_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH rel /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" rel "${rel}")
  set(VYPAK_PC_PREFIX "\${pcfiledir}/${rel}")
  set(VYPAK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VYPAK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# A static library brings its users the definition the header needs, and
# the C++ runtime it was built with for a static link.
if(VYPAK_SHARED)
  set(VYPAK_PC_CFLAGS "")
  set(VYPAK_PC_LIBS_PRIVATE "")
else()
  set(VYPAK_PC_CFLAGS " -DVYPAK_STATIC")
  set(VYPAK_PC_LIBS_PRIVATE "-lstdc++")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vypak.pc.in ${PROJECT_BINARY_DIR}/generated/vypak.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/vypak.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The reference and the format files for other tools.
include(${CMAKE_CURRENT_LIST_DIR}/VypakDocs.cmake)

# The Python package with its own copy of the library, so that the folder
# on PYTHONPATH is all it needs; it loads the shared library, so a static
# build has none.
if(NOT VYPAK_SHARED)
  return()
endif()
if(WIN32)
  set(VYPAK_INSTALL_PYTHONDIR python/vypak)
  set(VYPAK_PYTHON_LIBRARY vypak.dll)
else()
  set(VYPAK_INSTALL_PYTHONDIR ${CMAKE_INSTALL_DATADIR}/vypak/python/vypak)
  set(VYPAK_PYTHON_LIBRARY libvypak.so.${PROJECT_VERSION_MAJOR})
endif()
file(WRITE ${PROJECT_BINARY_DIR}/generated/python/_version.py "__version__ = \"${PROJECT_VERSION}\"\n")
set(VYPAK_PYTHON_SOURCE ${PROJECT_SOURCE_DIR}/bindings/python/src/vypak)
install(FILES ${VYPAK_PYTHON_SOURCE}/__init__.py ${VYPAK_PYTHON_SOURCE}/_files.py
              ${VYPAK_PYTHON_SOURCE}/_functions.py ${VYPAK_PYTHON_SOURCE}/_locks.py
              ${VYPAK_PYTHON_SOURCE}/_native.py
              ${VYPAK_PYTHON_SOURCE}/_reader.py ${VYPAK_PYTHON_SOURCE}/_strings.py
              ${VYPAK_PYTHON_SOURCE}/errors.py ${VYPAK_PYTHON_SOURCE}/item.py
              ${VYPAK_PYTHON_SOURCE}/py.typed
              ${PROJECT_BINARY_DIR}/generated/python/_version.py
        DESTINATION ${VYPAK_INSTALL_PYTHONDIR} COMPONENT Runtime)
install(FILES $<TARGET_FILE:vypak> DESTINATION ${VYPAK_INSTALL_PYTHONDIR}
        RENAME ${VYPAK_PYTHON_LIBRARY} COMPONENT Runtime)
