# The reference (HTML and section 3 manual pages, built with Doxygen by the
# `docs` target) and the format files for other tools: the format
# description, a magic(5) entry, a Kaitai Struct description and a YARA rule.
# Included by VypakInstall.cmake, which sets VYPAK_INSTALL_DOCDIR.
#
# Installed on Linux:                on Windows (the SDK zip):
#   share/doc/vypak/html/             doc/html/
#   share/man/man3/VyPak*.3 ...       (no manual pages)
#   share/doc/vypak/format.md         doc/format.md
#   share/vypak/vypak.{magic,ksy,yar} doc/vypak.{magic,ksy,yar}
# Built into another project, vypak builds no reference (nor a `docs` target
# that could clash with the project's own) unless asked.
option(VYPAK_BUILD_DOCS "Build the reference with Doxygen and install it (needs Doxygen and Python 3)"
       ${PROJECT_IS_TOP_LEVEL})
# A missing documentation tool leaves out the reference, not the build.
set(vypak_docs ${VYPAK_BUILD_DOCS})
if(vypak_docs)
  find_package(Doxygen QUIET)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(NOT DOXYGEN_FOUND)
    message(STATUS "vypak: Doxygen is missing, so the reference (HTML and section 3 manual pages) is left out")
    set(vypak_docs OFF)
  elseif(NOT Python3_Interpreter_FOUND)
    message(STATUS "vypak: Python 3 is missing, so the reference (HTML and section 3 manual pages) is left out")
    set(vypak_docs OFF)
  endif()
endif()

if(WIN32)
  set(VYPAK_INSTALL_REFDIR doc)
  set(VYPAK_INSTALL_FORMATDIR doc)
else()
  set(VYPAK_INSTALL_REFDIR ${CMAKE_INSTALL_DOCDIR})
  set(VYPAK_INSTALL_FORMATDIR ${CMAKE_INSTALL_DATADIR}/vypak)
endif()

if(vypak_docs)
  # docs/Doxyfile with the output in the build tree and the project's
  # version.  Doxygen runs from the source root, where the Doxyfile's paths
  # start.  Warnings are printed, not fatal here: scripts/legs/60-doxygen.sh
  # is the check that there are none.
  set(doc_out ${CMAKE_BINARY_DIR}/docs)
  set(doxyfile ${CMAKE_BINARY_DIR}/generated/Doxyfile)
  file(WRITE ${doxyfile}.in
    "@INCLUDE = ${PROJECT_SOURCE_DIR}/docs/Doxyfile\n"
    "OUTPUT_DIRECTORY = ${doc_out}\n"
    "PROJECT_NUMBER = ${PROJECT_VERSION}\n"
    "WARN_AS_ERROR = NO\n")
  configure_file(${doxyfile}.in ${doxyfile} COPYONLY)
  # Each function's manual page, from Doxygen's XML output of the header.
  add_custom_command(OUTPUT ${doc_out}/html/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${doc_out}/html ${doc_out}/man ${doc_out}/xml
    COMMAND Doxygen::doxygen ${doxyfile}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/docs/manpages.py ${doc_out}/xml ${doc_out}/man/man3
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS ${doxyfile} ${PROJECT_SOURCE_DIR}/docs/Doxyfile ${PROJECT_SOURCE_DIR}/docs/mainpage.md
            ${PROJECT_SOURCE_DIR}/docs/manpages.py
            ${PROJECT_SOURCE_DIR}/docs/examples.dox ${PROJECT_SOURCE_DIR}/include/vypak.h
            ${PROJECT_SOURCE_DIR}/examples/package_life.c
    COMMENT "Building the reference with Doxygen"
    VERBATIM)
  add_custom_target(docs ALL DEPENDS ${doc_out}/html/index.html)
endif()

if(NOT VYPAK_INSTALL)
  return()
endif()
if(vypak_docs)
  install(DIRECTORY ${doc_out}/html/ DESTINATION ${VYPAK_INSTALL_REFDIR}/html
          COMPONENT Documentation)
  if(NOT WIN32)
    # Pages named after the library's own identifiers only: Doxygen also
    # writes link pages for the structure's members (name.3, size.3, type.3)
    # and the Item handle, names too general for a system's manual.
    install(DIRECTORY ${doc_out}/man/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
            COMPONENT Documentation
            FILES_MATCHING PATTERN "VyPak*.3" PATTERN "VYPAK_*.3" PATTERN "vypak*.3"
                           PATTERN "ItemFieldInfo.3")
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md
        DESTINATION ${VYPAK_INSTALL_REFDIR} COMPONENT Documentation)
install(FILES ${PROJECT_SOURCE_DIR}/docs/vypak.magic ${PROJECT_SOURCE_DIR}/docs/vypak.ksy
              ${PROJECT_SOURCE_DIR}/docs/vypak.yar
        DESTINATION ${VYPAK_INSTALL_FORMATDIR} COMPONENT Documentation)
