# The tool's digests, progress bar and raw file streaming, its manual page
# and its shell completion.  Included by tools/vypak/CMakeLists.txt.
include(GNUInstallDirs)

# SHA-256 from the platform: libcrypto natively, CNG (bcrypt.dll) on Windows.
add_library(vypak_tool_digest OBJECT ${CMAKE_CURRENT_LIST_DIR}/text/digest.cpp)
target_include_directories(vypak_tool_digest PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(vypak_tool_digest PRIVATE ${VYPAK_WARNINGS})
if(WIN32)
  target_link_libraries(vypak_tool_digest PUBLIC bcrypt)
else()
  target_link_libraries(vypak_tool_digest PUBLIC OpenSSL::Crypto)
endif()

find_package(Threads REQUIRED)
add_library(vypak_tool_progress OBJECT ${CMAKE_CURRENT_LIST_DIR}/text/progress.cpp)
target_include_directories(vypak_tool_progress PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(vypak_tool_progress PRIVATE ${VYPAK_WARNINGS})
target_link_libraries(vypak_tool_progress PUBLIC Threads::Threads)

# A package's raw file read piece by piece over the file layer; test
# programs link it with a test-only file layer.
add_library(vypak_tool_raw_stream OBJECT ${CMAKE_CURRENT_LIST_DIR}/reading/raw_stream.cpp)
target_include_directories(vypak_tool_raw_stream PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_compile_options(vypak_tool_raw_stream PRIVATE ${VYPAK_WARNINGS})

target_link_libraries(vypak_cli PRIVATE vypak_tool_digest vypak_tool_progress vypak_tool_raw_stream)

# The manual page and the completion files belong to Unix-like systems.
if(NOT WIN32)
  option(VYPAK_BUILD_MANPAGE "Generate the tool's manual page (needs scdoc)" ON)
  if(VYPAK_BUILD_MANPAGE)
    find_program(VYPAK_SCDOC scdoc)
  endif()
  if(VYPAK_BUILD_MANPAGE AND NOT VYPAK_SCDOC)
    # A missing documentation tool leaves out its page, not the build.
    message(STATUS "vypak tool: scdoc is missing, so the manual page vypak.1 is left out")
  elseif(VYPAK_BUILD_MANPAGE)
    set(manpage ${CMAKE_CURRENT_BINARY_DIR}/vypak.1)
    add_custom_command(OUTPUT ${manpage}
      COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${VYPAK_SCDOC}
              ${CMAKE_CURRENT_LIST_DIR}/vypak.1.scd ${manpage}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vypak.1.scd
      COMMENT "Generating the manual page vypak.1" VERBATIM)
    add_custom_target(vypak_manpage ALL DEPENDS ${manpage})
    if(VYPAK_INSTALL)
      install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
    endif()
  endif()
  if(VYPAK_INSTALL)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/completion/vypak.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME vypak COMPONENT Tool)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/completion/_vypak
            DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT Tool)
  endif()
endif()
