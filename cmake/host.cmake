find_package(ZLIB REQUIRED)

# SE_SANITIZE: everything here built with AddressSanitizer and UBSan (the host tests then run
# the shared checks and mkpayload under both).
option(SE_SANITIZE "Build the host tree with address and undefined-behaviour sanitizers" OFF)
if(SE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

add_library(merge_format_host STATIC payload/merge_format.cpp)
target_include_directories(merge_format_host PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(merge_format_host PRIVATE ${SE_WARNINGS})

add_library(mkpayload_lib STATIC tools/mkpayload/payload_tool.cpp)
target_link_libraries(mkpayload_lib PUBLIC merge_format_host ZLIB::ZLIB)
target_compile_options(mkpayload_lib PRIVATE ${SE_WARNINGS})

add_executable(mkpayload tools/mkpayload/main.cpp)
target_link_libraries(mkpayload PRIVATE mkpayload_lib)
target_compile_options(mkpayload PRIVATE ${SE_WARNINGS})

option(SE_HOST_TESTS "Build the host tests" ON)
if(SE_HOST_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(cmake/host_tests.cmake)
endif()

option(SE_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(SE_FUZZ)
  include(cmake/fuzz.cmake)
endif()

add_executable(decompress_bench bench/decompress_bench.cpp payload/decompress.cpp)
target_include_directories(decompress_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(decompress_bench PRIVATE ZLIB::ZLIB)
