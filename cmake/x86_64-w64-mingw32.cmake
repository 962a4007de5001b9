# The 64-bit build of the same sources: the tests run it under Wine64.
set(SE_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
