# The shipped build: 32-bit Windows. The tests run it under Wine's 32-bit loader, in user-mode
# emulation (scripts/i386-emulation.sh).
set(SE_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
