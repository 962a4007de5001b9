# Host tests: the shared record checks and mkpayload, natively.
add_executable(host_tests
  tests/host/merge_format_test.cpp
  tests/host/mkpayload_test.cpp)
target_include_directories(host_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(host_tests PRIVATE mkpayload_lib gtest_main)
target_compile_definitions(host_tests PRIVATE
  MKPAYLOAD_PATH="$<TARGET_FILE:mkpayload>")
add_dependencies(host_tests mkpayload)
add_test(NAME host_tests COMMAND host_tests)

# Two clones of the commit build the same installer bytes (needs the mingw toolchain and git).
add_test(NAME reproducible_build COMMAND bash ${CMAKE_SOURCE_DIR}/tests/repro/reproducible_build.sh
  ${CMAKE_SOURCE_DIR} $<TARGET_FILE:mkpayload> ${CMAKE_BINARY_DIR}/repro)
set_tests_properties(reproducible_build PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
