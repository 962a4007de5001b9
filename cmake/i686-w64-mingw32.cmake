# The shipped build: 32-bit Windows. These machines cannot run it, so it has no test emulator.
set(SE_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
