# Cross build for 64-bit ARM Linux with the GNU toolchain; test programs run
# under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VYPAK_GNU_TRIPLE aarch64-linux-gnu)
set(VYPAK_QEMU_CPU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
