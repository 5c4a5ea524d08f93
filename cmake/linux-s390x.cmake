# Cross build for 64-bit big-endian IBM Z Linux with the GNU toolchain; test
# programs run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VYPAK_GNU_TRIPLE s390x-linux-gnu)
set(VYPAK_QEMU_CPU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
