# Shared part of the Linux cross toolchain files: the GNU cross compilers for
# VYPAK_GNU_TRIPLE, the target's libraries under /usr/<triple>, and test
# programs run under qemu-user with that folder as their root for the
# dynamic loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${VYPAK_GNU_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VYPAK_GNU_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${VYPAK_GNU_TRIPLE}-objdump)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VYPAK_GNU_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VYPAK_QEMU NAMES qemu-${VYPAK_QEMU_CPU})
if(VYPAK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VYPAK_QEMU} -L /usr/${VYPAK_GNU_TRIPLE})
endif()
