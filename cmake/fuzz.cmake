# libFuzzer targets over the Win32-free checks and the gzip-to-merge path (clang only), with
# address and undefined-behaviour sanitizers. CTest replays the corpus and fuzzes briefly.
set(SE_FUZZ_SECONDS 25 CACHE STRING "seconds each fuzzer runs under ctest")
set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

# The code under test, compiled once with the fuzzers' coverage instrumentation (so coverage
# guides the search) and linked by every fuzzer.
se_part_sources(fuzzed_sources se_payload se_mkpayload)
add_library(se_fuzzed STATIC ${fuzzed_sources})
target_include_directories(se_fuzzed PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(se_fuzzed PRIVATE -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=all)
target_link_libraries(se_fuzzed PUBLIC ZLIB::ZLIB OpenSSL::Crypto PkgConfig::LIBDEFLATE
  Threads::Threads)

add_executable(make_corpus tests/fuzz/make_corpus.cpp)
target_include_directories(make_corpus PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(make_corpus PRIVATE se_payload)

set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus)
add_custom_command(OUTPUT ${corpus}/merge_format/example_layout
  COMMAND ${CMAKE_COMMAND} -E make_directory ${corpus}/merge_format ${corpus}/payload
    ${corpus}/pe_resource ${corpus}/journal ${corpus}/vcdiff
  COMMAND make_corpus ${corpus}/merge_format ${corpus}/payload ${corpus}/pe_resource
    ${corpus}/journal ${corpus}/vcdiff
  DEPENDS make_corpus)
add_custom_target(fuzz_corpus ALL DEPENDS ${corpus}/merge_format/example_layout)

# The vcdiff fuzzer feeds each kind of delta's decoder.
foreach(fuzzer merge_format payload pe_resource journal decompress vcdiff)
  add_executable(${fuzzer}_fuzzer tests/fuzz/${fuzzer}_fuzzer.cpp)
  target_compile_options(${fuzzer}_fuzzer PRIVATE ${fuzz_flags})
  target_link_options(${fuzzer}_fuzzer PRIVATE ${fuzz_flags})
  target_link_libraries(${fuzzer}_fuzzer PRIVATE se_fuzzed)
  add_dependencies(${fuzzer}_fuzzer fuzz_corpus)
  # The differential decompression fuzzer starts from the payloads.
  set(seeds ${corpus}/${fuzzer})
  if(fuzzer STREQUAL decompress)
    set(seeds ${corpus}/payload)
  endif()
  # New inputs go to a scratch folder; the corpus is read, never changed.
  add_test(NAME fuzz_${fuzzer}
    COMMAND ${CMAKE_COMMAND} -E env FUZZ_SCRATCH=${CMAKE_BINARY_DIR}
      sh -c "rm -rf fuzz-${fuzzer}-new && mkdir fuzz-${fuzzer}-new && exec $<TARGET_FILE:${fuzzer}_fuzzer> -max_total_time=${SE_FUZZ_SECONDS} -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 fuzz-${fuzzer}-new ${seeds}"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # A fuzzer takes one core for its time: the tree runs alone, one test per core, so two fuzz side
  # by side on two cores.
  set_tests_properties(fuzz_${fuzzer} PROPERTIES PROCESSORS 1)
endforeach()
