find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)

# SE_SANITIZE: everything here built with AddressSanitizer and UBSan (the host tests then run
# the shared checks and mkpayload under both).
option(SE_SANITIZE "Build the host tree with address and undefined-behaviour sanitizers" OFF)
if(SE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

include(cmake/parts.cmake)
# The Win32-free part, natively; mkpayload builds on it and on nothing else of the program.
se_part(se_payload payload payload/merge_format.cpp payload/name_rule.cpp payload/decompress.cpp LINKS ZLIB::ZLIB)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(Threads REQUIRED)
se_part(mkpayload_lib tools tools/mkpayload/payload_tool.cpp tools/mkpayload/manifest.cpp
  tools/mkpayload/pe_resource.cpp tools/mkpayload/parallel_gzip.cpp
  LINKS se_payload OpenSSL::Crypto PkgConfig::LIBDEFLATE Threads::Threads)

add_executable(mkpayload tools/mkpayload/main.cpp)
target_link_libraries(mkpayload PRIVATE mkpayload_lib)
target_compile_options(mkpayload PRIVATE ${SE_WARNINGS})
target_compile_definitions(mkpayload PRIVATE SE_VERSION="${PROJECT_VERSION}")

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

# Benchmarks (bench/run.sh): DecompressFile against other ways to write the same output, and the
# floor of the installer's whole data path.
add_executable(decompress_bench bench/decompress_bench.cpp)
target_link_libraries(decompress_bench PRIVATE se_payload)
add_executable(floor bench/floor.cpp)
target_link_libraries(floor PRIVATE mkpayload_lib)
