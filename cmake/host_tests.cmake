# Host tests: the shared record checks and mkpayload, natively.
add_executable(host_tests
  tests/host/merge_format_test.cpp
  tests/host/journal_format_test.cpp
  tests/host/mkpayload_test.cpp
  tests/host/vcdiff_test.cpp
  tests/host/lz_coder_test.cpp
  tests/host/diff_test.cpp
  tests/host/build_test.cpp
  tests/host/profile_text_test.cpp
  tests/host/payload_version_test.cpp)
target_include_directories(host_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(host_tests PRIVATE se_mkpayload gtest_main)
target_compile_definitions(host_tests PRIVATE
  MKPAYLOAD_PATH="$<TARGET_FILE:mkpayload>")
add_dependencies(host_tests mkpayload)
include(GoogleTest)
# Listed when ctest runs, not at the build: a busy machine cannot time the build out.
gtest_discover_tests(host_tests TEST_PREFIX "host_tests." DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 120)

# The rest checks scripts, sources and builds, not code a sanitizer watches: the plain host tree
# runs it, the sanitizer tree does not run it again.
if(SE_SANITIZE)
  return()
endif()

# Two clones of the commit build the same installer bytes (needs the mingw toolchain and git). The
# tree's longest test: it starts first, the short ones run beside it.
add_test(NAME reproducible_build COMMAND bash ${CMAKE_SOURCE_DIR}/tests/repro/reproducible_build.sh
  ${CMAKE_SOURCE_DIR} $<TARGET_FILE:mkpayload> ${CMAKE_BINARY_DIR}/repro)
set_tests_properties(reproducible_build PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 COST 1000)

# The scripts stay shellcheck-clean and the sources formatted by the tree's .clang-format.
add_test(NAME shellcheck COMMAND bash -c
  "shellcheck -x scripts/*.sh bench/*.sh tests/*/*.sh .ci/run"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
add_test(NAME clang_format COMMAND bash -c
  "find app base bench game handoff payload tests tools worker examples -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror"
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})

# The structure: docs/architecture.md against cmake/parts.cmake, includes against the arrows, no
# include circle.
add_test(NAME architecture COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/arch/check_architecture.py
  ${CMAKE_SOURCE_DIR})

# The scripts on the engineer's own machine: a foreign Wine prefix is never touched, a missing
# display is an error, and a build never embeds what the installer would refuse.
add_test(NAME wine_env_safety COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/wine_env_test.sh)
add_test(NAME check_payload COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/check_payload_test.sh
  $<TARGET_FILE:mkpayload>)

# The game's profile as mkpayload reads it: every fault named, nothing written then; what a good
# one gives.
add_test(NAME profile COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/profile/profile_test.py
  ${CMAKE_SOURCE_DIR} $<TARGET_FILE:mkpayload>)
