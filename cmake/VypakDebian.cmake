# The Debian packages (VYPAK_DEBIAN, prefix /usr): one for each group of
# components, made by `cpack` with the DEB generator.
#   libvypak1      the shared library, named after its    component Runtime
#                  SONAME libvypak.so.1, with its symbols file
#   libvypak-dev   header, static library, CMake and      Development,
#                  pkg-config files, the reference and    Documentation
#                  the functions' manual pages, the format files
#   vypak          the tool, its manual page, completion  Tool
#   python3-vypak  the Python package (the system's       Python
#                  library, through libvypak1)
# Each package has its copyright file and changelog; binaries are stripped,
# manual pages compressed, the library's package has its shlibs and symbols
# files and the others' dependencies come from dpkg-shlibdeps.  Included by
# VypakPackaging.cmake before CPack.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(VYPAK_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VyPak developers <vypak@example.org>")
set(CPACK_DEBIAN_PACKAGE_SOURCE vypak)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg-shlibdeps finds the tool's libvypak.so.1 in the library package's
# staging folder; the dependency on that package is given below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS  # from the package's own staging folder, wherever cpack -B puts them
  ../libs/usr/${CMAKE_INSTALL_LIBDIR})

set(CPACK_COMPONENT_RUNTIME_GROUP libs)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP dev)
set(CPACK_COMPONENT_DOCUMENTATION_GROUP dev)
set(CPACK_COMPONENT_TOOL_GROUP tool)
set(CPACK_COMPONENT_PYTHON_GROUP python)

# Each package's description starts with its own synopsis: CPack puts the
# project's summary before it unless the summary is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_NAME} built using CMake")
set(about
  "VyPak keeps a quarantined file, together with named, typed fields about it,\n"
  "in one package file.  Every byte stored in a package is complemented, so\n"
  "the packaged file never lies on disk in its own form.")
string(JOIN "" about ${about})
# The library's package is named after its SONAME.  Its symbols file gives
# each export the first release that has it; what a program of this build
# needs is the latest of those, which the tool's and the module's
# dependencies state as the symbols file would for a package built apart.
set(VYPAK_DEB_LIBS libvypak${PROJECT_VERSION_MAJOR})
set(VYPAK_DEB_SYMBOLS ${CMAKE_CURRENT_LIST_DIR}/debian/${VYPAK_DEB_LIBS}.symbols)
file(STRINGS ${VYPAK_DEB_SYMBOLS} symbol_versions REGEX "^ ")
list(TRANSFORM symbol_versions REPLACE "^.* " "")
set(VYPAK_DEB_MINVER 0)
foreach(version ${symbol_versions})
  if(version VERSION_GREATER VYPAK_DEB_MINVER)
    set(VYPAK_DEB_MINVER ${version})
  endif()
endforeach()
set(CPACK_DEBIAN_LIBS_PACKAGE_NAME ${VYPAK_DEB_LIBS})
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_DESCRIPTION "library for VyPak quarantine packages\n${about}\n.\nThis package holds the shared library.")
# The system's library cache is updated by dpkg's trigger.
file(WRITE ${PROJECT_BINARY_DIR}/generated/debian/triggers "activate-noawait ldconfig\n")
configure_file(${VYPAK_DEB_SYMBOLS} ${PROJECT_BINARY_DIR}/generated/debian/symbols COPYONLY)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/generated/debian/triggers
    ${PROJECT_BINARY_DIR}/generated/debian/symbols)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvypak-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VYPAK_DEB_LIBS} (= ${VYPAK_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "library for VyPak quarantine packages (development files)\n${about}\n.\nThis package holds the header, the static library, the CMake and\npkg-config files, the reference and the manual pages of the functions.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vypak)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${VYPAK_DEB_LIBS} (>= ${VYPAK_DEB_MINVER})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
  "tool that packs, inspects and restores VyPak packages\n${about}\n.\nThis package holds the vypak command, its manual page and its bash and\nzsh completion.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vypak)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, ${VYPAK_DEB_LIBS} (>= ${VYPAK_DEB_MINVER})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for VyPak packages\n${about}\n.\nThis package holds the vypak module for Python 3.")
# CPack writes no Multi-Arch field: it goes in as a line of its own after
# the section's.  The library and its development files install beside
# another architecture's (the files they share are the same bytes); the
# tool serves every architecture; the Python package is for all already.
string(APPEND CPACK_DEBIAN_LIBS_PACKAGE_SECTION "\nMulti-Arch: same")
string(APPEND CPACK_DEBIAN_DEV_PACKAGE_SECTION "\nMulti-Arch: same")
string(APPEND CPACK_DEBIAN_TOOL_PACKAGE_SECTION "\nMulti-Arch: foreign")

if(NOT VYPAK_INSTALL)
  return()
endif()

# The copyright file in the machine-readable format, with the licence's text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n" "\n " licence "${licence}")
string(REPLACE "\n \n" "\n .\n" licence "${licence}")
set(generated ${PROJECT_BINARY_DIR}/generated/debian)
file(WRITE ${generated}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: vypak\n\n"
  "Files: *\n"
  "Copyright: 2026 The VyPak developers\n"
  "License: Expat\n ${licence}\n")
# The changelog, dated by SOURCE_DATE_EPOCH when it is set, compressed
# without a time stamp.
string(TIMESTAMP VYPAK_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${generated}/changelog @ONLY)
find_program(VYPAK_GZIP gzip REQUIRED)
execute_process(COMMAND ${VYPAK_GZIP} -9nc ${generated}/changelog
                OUTPUT_FILE ${generated}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(pair Runtime=${VYPAK_DEB_LIBS} Development=libvypak-dev Tool=vypak Python=python3-vypak)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${generated}/copyright ${generated}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# Manual pages compressed, as the system's are; these rules come after the
# ones that install the pages.
foreach(pair Tool=man1 Documentation=man3)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 section)
  install(CODE "
    file(GLOB pages \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/${section}/*\")
    foreach(page \${pages})
      if(NOT page MATCHES \"[.]gz$\")
        execute_process(COMMAND \"${VYPAK_GZIP}\" -9nf \"\${page}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()" COMPONENT ${component})
endforeach()
