find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)

# SE_SANITIZE: everything here built with AddressSanitizer and UBSan (the host tests then run
# the shared checks and mkpayload under both).
option(SE_SANITIZE "Build the host tree with address and undefined-behaviour sanitizers" OFF)
if(SE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(Threads REQUIRED)
set(SE_LIB_zlib ZLIB::ZLIB)
set(SE_LIB_openssl OpenSSL::Crypto)
set(SE_LIB_libdeflate PkgConfig::LIBDEFLATE)
set(SE_LIB_threads Threads::Threads)
# SE_PORTABLE: mkpayload for the release, which runs on any current x86-64 Linux with glibc: the
# C++ runtime and every library but glibc linked in.
option(SE_PORTABLE "Link mkpayload with everything but glibc built in (the release)" OFF)
if(SE_PORTABLE)
  find_library(SE_ZLIB_STATIC NAMES libz.a REQUIRED)
  find_library(SE_CRYPTO_STATIC NAMES libcrypto.a REQUIRED)
  find_library(SE_DEFLATE_STATIC NAMES libdeflate.a REQUIRED)
  set(SE_LIB_zlib ${SE_ZLIB_STATIC})
  set(SE_LIB_openssl ${SE_CRYPTO_STATIC} ${CMAKE_DL_LIBS})
  set(SE_LIB_libdeflate ${SE_DEFLATE_STATIC})
  add_link_options(-static-libstdc++ -static-libgcc)
endif()
# The Win32-free part and mkpayload, which builds on it and on nothing else of the program.
include(cmake/parts.cmake)
se_add_parts(HOST)

add_executable(mkpayload tools/mkpayload/main.cpp)
target_link_libraries(mkpayload PRIVATE se_mkpayload)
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
# floor of the installer's whole data path; SHA-256's compressions (bench/sha256.sh).
add_executable(decompress_bench bench/decompress_bench.cpp)
target_link_libraries(decompress_bench PRIVATE se_payload)
target_include_directories(decompress_bench PRIVATE ${CMAKE_SOURCE_DIR})
add_executable(sha256_bench bench/sha256_bench.cpp)
target_link_libraries(sha256_bench PRIVATE se_payload)
target_include_directories(sha256_bench PRIVATE ${CMAKE_SOURCE_DIR})
# The delta encoder file by file against xdelta3 (bench/delta.sh).
add_executable(delta_bench bench/delta_bench.cpp)
target_link_libraries(delta_bench PRIVATE se_payload ZLIB::ZLIB)
target_include_directories(delta_bench PRIVATE ${CMAKE_SOURCE_DIR})
add_executable(floor bench/floor.cpp)
target_link_libraries(floor PRIVATE se_mkpayload)
