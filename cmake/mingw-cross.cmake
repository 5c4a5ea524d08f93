# Shared part of the Windows cross toolchain files: the MinGW-w64 compilers
# for VYPAK_MINGW_PREFIX, the target's libraries under /usr/<prefix>, and test
# programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${VYPAK_MINGW_PREFIX}-gcc-posix ${VYPAK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VYPAK_MINGW_PREFIX}-g++-posix ${VYPAK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VYPAK_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJDUMP NAMES ${VYPAK_MINGW_PREFIX}-objdump)

# Appended, so that -DCMAKE_FIND_ROOT_PATH=<folder> adds where packages for the
# target (an unpacked vypak SDK, for instance) are found.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VYPAK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The wine launcher starts 32- and 64-bit programs alike.
find_program(VYPAK_WINE NAMES wine)
if(VYPAK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VYPAK_WINE})
endif()
