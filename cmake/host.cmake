find_package(ZLIB REQUIRED)

add_library(merge_format_host STATIC extract/merge_format.cpp)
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
