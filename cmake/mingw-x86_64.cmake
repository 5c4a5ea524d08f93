# Cross build for 64-bit Windows with the MinGW-w64 toolchain; test programs
# run under Wine (a 64-bit prefix, WINEARCH=win64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VYPAK_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-cross.cmake)
