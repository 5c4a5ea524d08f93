# Cross build for 32-bit Windows with the MinGW-w64 toolchain; test programs
# run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VYPAK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-cross.cmake)
