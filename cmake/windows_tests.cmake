# Windows tests: GoogleTest executables run under Wine (scripts/wine-run.sh, either build),
# end-to-end tests of the real exe, and the check of the shipped PE file.
option(SE_WINDOWS_TESTS "Build the Windows tests" ON)
if(NOT SE_WINDOWS_TESTS)
  return()
endif()

# The system's Python, which has Debian's python3-pefile (another python3 may come first on PATH).
set(pe_profile "")
if(SE_PROFILE)
  set(pe_profile ${SE_PROFILE_DIR}/profile.json)
  if(SE_PROFILE_ICON)
    list(APPEND pe_profile ${SE_PROFILE_ICON})
  endif()
endif()
add_test(NAME pe_file COMMAND ${SE_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/pe/check_pe.py
  ${SE_INSTALLER_FILE} ${SE_PAYLOAD_FILE} ${CMAKE_SYSTEM_PROCESSOR} ${pe_profile})

# An X display, the prefix and a wineserver for the tests of this tree, started before the
# first Windows test and stopped after the last.
# Each tree has a Wine prefix of its own, so the two Windows trees can run side by side.
add_test(NAME wine_start COMMAND ${CMAKE_COMMAND} -E env SE_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
  bash ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh start ${SE_WINE_STATE})
add_test(NAME wine_stop COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh stop ${SE_WINE_STATE})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# A DLL with nothing in it: tests copy it and give the copy a payload resource of their own.
add_library(payload_stub SHARED tests/support/payload_stub.cpp)
set_target_properties(payload_stub PROPERTIES PREFIX "")

# The same with a payload resource of size 0, which UpdateResource cannot make.
file(WRITE ${CMAKE_BINARY_DIR}/empty-payload.bin "")
se_payload_rc(SE_EMPTY_PAYLOAD_RC ${CMAKE_BINARY_DIR}/empty-payload.rc
  ${CMAKE_BINARY_DIR}/empty-payload.bin)
add_library(payload_stub_empty SHARED tests/support/payload_stub.cpp ${SE_EMPTY_PAYLOAD_RC})
target_link_libraries(payload_stub_empty PRIVATE se_base)
set_target_properties(payload_stub_empty PROPERTIES PREFIX "")

# Test code is not a part: it sees the whole tree.
add_library(test_support STATIC tests/support/test_support.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(test_support PUBLIC se_app se_watch gtest)
target_compile_definitions(test_support PUBLIC
  SE_PAYLOAD_STUB="$<TARGET_FILE_NAME:payload_stub>"
  SE_EMPTY_PAYLOAD_STUB="$<TARGET_FILE_NAME:payload_stub_empty>")

set(SE_TEST_WORK ${CMAKE_BINARY_DIR}/test-work)
file(MAKE_DIRECTORY ${SE_TEST_WORK})

# Each test program is one test, run in one process: Wine (and, for the 32-bit build, the
# emulation) starts once per program, not once per case. Every case's result is written to
# junit/<program>.xml. The programs run side by side, but those that use the game's registry
# value or show windows take its lock one at a time, as do those that fill the tree's small disk.
function(se_windows_test name)
  cmake_parse_arguments(TEST "SHARES_REGISTRY;FILLS_SMALL_DISK" "FILTER" "" ${ARGN})
  add_executable(${name} ${TEST_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE test_support gtest_main)
  target_compile_options(${name} PRIVATE ${SE_WARNINGS})
  target_compile_definitions(${name} PRIVATE SE_VERSION="${PROJECT_VERSION}")
  add_dependencies(${name} payload_stub payload_stub_empty sample_updater)
  set(locks "")
  if(TEST_SHARES_REGISTRY)
    list(APPEND locks game_registry)
  endif()
  if(TEST_FILLS_SMALL_DISK)
    list(APPEND locks small_disk)
  endif()

  set(filter "")
  if(TEST_FILTER)
    set(filter --gtest_filter=${TEST_FILTER})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:junit/${name}.xml ${filter}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 2400)
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()

se_windows_test(decompress_tests tests/unit/decompress_test.cpp FILLS_SMALL_DISK)
se_windows_test(worker_tests tests/unit/worker_test.cpp)
se_windows_test(install_loops_tests tests/unit/install_loops_test.cpp)
se_windows_test(patch_tests tests/unit/patch_test.cpp)
se_windows_test(game_journal_tests tests/unit/game_journal_test.cpp)
se_windows_test(game_tests tests/unit/game_test.cpp SHARES_REGISTRY)
se_windows_test(handoff_tests tests/unit/handoff_test.cpp)
se_windows_test(fault_injection_tests tests/unit/fault_injection_test.cpp FILLS_SMALL_DISK)
se_windows_test(progress_dialog_tests tests/unit/progress_dialog_test.cpp SHARES_REGISTRY)
add_dependencies(progress_dialog_tests SelfExtractor)
target_compile_definitions(progress_dialog_tests PRIVATE SE_INSTALLER="${SE_INSTALLER_NAME}")
# A child process for the launch test: it is replaced by the updater.
add_executable(launch_probe tests/support/launch_probe.cpp)
target_include_directories(launch_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(launch_probe PRIVATE se_handoff)
add_dependencies(handoff_tests launch_probe)

# A planted DLL named like a system one, for the library-search test.
add_library(planted_dll SHARED tests/support/planted_dll.cpp)
set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME comctl32
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted)

# A program named like one the self-removal script calls, for the planted-program test.
add_executable(planted_program tests/support/planted_program.cpp)
set_target_properties(planted_program PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted)

# The installer with a pause at a chosen step of its game journal, to be killed there; and a
# program that stands for the running game.
se_stub(SelfExtractorPausingStub tests/support/pausing_installer.cpp pausing-stub)
se_installer(SelfExtractorPausing SelfExtractorPausingStub ${CMAKE_BINARY_DIR}/SelfExtractorPausing.exe)
add_executable(sleeper tests/support/sleeper.cpp)

# The end-to-end cases. Without a game's profile, the longest of those that are about the journal,
# the names and the links run in a program of their own, side by side with the rest: against the
# installers of a second game (tests/e2e/second-game.json: the default game's profile but for its
# registry key, hence its own registry value and one-instance mutex, and with the checkpoints'
# waits off, which those cases hold at a hook instead), written from this tree's stubs as every
# installer is. The default game's installer, waits and all, runs every other case.
# Another game's installer NAME.exe and its pausing one NAMEPausing.exe, written from this tree's
# stubs with the profile PROFILE (a path in the source tree), for the end-to-end program.
function(se_test_game_installers name profile)
  se_installer(${name} SelfExtractorStub ${CMAKE_BINARY_DIR}/${name}.exe
    PROFILE ${CMAKE_SOURCE_DIR}/${profile})
  se_installer(${name}Pausing SelfExtractorPausingStub ${CMAKE_BINARY_DIR}/${name}Pausing.exe
    PROFILE ${CMAKE_SOURCE_DIR}/${profile})
  add_dependencies(e2e_tests ${name} ${name}Pausing)
endfunction()
set(second_game_cases "")
if(NOT SE_PROFILE AND MKPAYLOAD_EXECUTABLE)
  set(second_game_cases
    ARunKilledAtAnyInstantIsSettledByTheNextRun
    AnUpdateOfMoreThanOneGiBInstallsInMemoryThatDoesNotGrowWithIt
    APatchKilledWhileRebuildingOrDeletingIsSettledByTheNextRun
    NamesWindowsWouldNotKeepAreRefusedWithNothingWritten
    NothingOutsideTheGameIsTouchedThroughLinksOrForeignJournals
    ALargePatchCountedInBytesShowsItsFileAndARisingBar)
  list(TRANSFORM second_game_cases PREPEND Installer.)
  list(JOIN second_game_cases ":" second_game_cases)
  se_windows_test(e2e_tests tests/e2e/e2e_test.cpp SHARES_REGISTRY FILLS_SMALL_DISK
    FILTER -${second_game_cases})
else()
  se_windows_test(e2e_tests tests/e2e/e2e_test.cpp SHARES_REGISTRY FILLS_SMALL_DISK)
endif()
add_dependencies(e2e_tests SelfExtractor SelfExtractorPausing sleeper planted_dll planted_program)
if(second_game_cases)
  se_test_game_installers(SelfExtractorSecondGame tests/e2e/second-game.json)
  add_test(NAME e2e_tests_second_game COMMAND e2e_tests
    --gtest_output=xml:junit/e2e_tests_second_game.xml --gtest_filter=${second_game_cases}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_tests_second_game PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 2400
    RESOURCE_LOCK second_game_registry
    ENVIRONMENT "SE_INSTALLER_UNDER_TEST=SelfExtractorSecondGame.exe;SE_PAUSING_UNDER_TEST=SelfExtractorSecondGamePausing.exe")
endif()
# The end-to-end programs are the tree's longest: they start first (a fresh tree has no timings
# from an earlier run to order by), and the short programs fill in beside them.
set_tests_properties(e2e_tests PROPERTIES COST 1000)
if(second_game_cases)
  set_tests_properties(e2e_tests_second_game PROPERTIES COST 900)
endif()
# An update of more than 1 GiB in a small payload, made once per tree (not committed).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/large-payload.gz
  COMMAND ${SE_SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/e2e/make_large_payload.py
    ${CMAKE_BINARY_DIR}/large-payload.gz 3 360
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/make_large_payload.py
  COMMENT "Making the 1 GiB test update")
add_custom_target(large_payload DEPENDS ${CMAKE_BINARY_DIR}/large-payload.gz)
add_dependencies(e2e_tests large_payload)

# The same installer with its payload after the image, made from the sample game's files.
set(SE_OVERLAY_PAYLOAD ${CMAKE_BINARY_DIR}/overlay-payload.gz)
file(GLOB_RECURSE SE_SAMPLE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/sample-patch/*)
add_custom_command(OUTPUT ${SE_OVERLAY_PAYLOAD}
  COMMAND ${MKPAYLOAD_EXECUTABLE} pack ${CMAKE_SOURCE_DIR}/examples/sample-patch
    -o ${SE_OVERLAY_PAYLOAD}
  DEPENDS ${SE_SAMPLE_FILES} ${SE_MKPAYLOAD_TARGET} ${MKPAYLOAD_EXECUTABLE})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/SelfExtractorOverlay.exe
  COMMAND ${MKPAYLOAD_EXECUTABLE} build --stub $<TARGET_FILE:SelfExtractorStub>
    --payload ${SE_OVERLAY_PAYLOAD} ${SE_PROFILE_ARGS} --payload-in overlay
    -o ${CMAKE_BINARY_DIR}/SelfExtractorOverlay.exe
  DEPENDS SelfExtractorStub ${SE_OVERLAY_PAYLOAD} ${SE_MKPAYLOAD_TARGET} ${MKPAYLOAD_EXECUTABLE}
  VERBATIM)
add_custom_target(SelfExtractorOverlay DEPENDS ${CMAKE_BINARY_DIR}/SelfExtractorOverlay.exe)
add_dependencies(e2e_tests SelfExtractorOverlay)
target_compile_definitions(e2e_tests PRIVATE SE_INSTALLER="${SE_INSTALLER_NAME}"
  SE_SAMPLE_PATCH="Z:${CMAKE_SOURCE_DIR}/examples/sample-patch/")


if(MKPAYLOAD_EXECUTABLE)
  # mkpayload reads the payload straight out of the built installer.
  add_test(NAME list_installer COMMAND bash -c
    "diff <('${MKPAYLOAD_EXECUTABLE}' list '${SE_INSTALLER_FILE}') <('${MKPAYLOAD_EXECUTABLE}' list '${SE_PAYLOAD_FILE}')")
  # A signed copy verifies, lists, and runs end to end.
  add_test(NAME signed_installer COMMAND bash ${CMAKE_SOURCE_DIR}/tests/sign/sign_test.sh
    ${CMAKE_SYSTEM_PROCESSOR} ${CMAKE_BINARY_DIR} ${MKPAYLOAD_EXECUTABLE} ${SE_WINE_STATE})
  set_tests_properties(signed_installer PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK game_registry)
  # The example game's profile: its own installer built beside this tree, checked and run.
  if(NOT SE_PROFILE)
    add_test(NAME example_profile COMMAND bash ${CMAKE_SOURCE_DIR}/tests/profile/example_profile_e2e.sh
      ${CMAKE_SYSTEM_PROCESSOR} ${CMAKE_BINARY_DIR} ${MKPAYLOAD_EXECUTABLE} ${SE_WINE_STATE})
    set_tests_properties(example_profile PROPERTIES FIXTURES_REQUIRED wine
      RESOURCE_LOCK game_registry TIMEOUT 1800)
  endif()
endif()

# One end-to-end case on a Korean system (code page 949). Without a game's profile it runs the
# installers of a Korean game too (tests/e2e/korean-game.json: the default game's but for texts
# in Korean that take their values in Korean's order).
add_test(NAME korean_system COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/korean_system.sh
  ${CMAKE_SYSTEM_PROCESSOR} ${CMAKE_BINARY_DIR} ${SE_WINE_STATE})
set_tests_properties(korean_system PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK game_registry)
if(NOT SE_PROFILE AND MKPAYLOAD_EXECUTABLE)
  se_test_game_installers(SelfExtractorKorean tests/e2e/korean-game.json)
  set_tests_properties(korean_system PROPERTIES ENVIRONMENT
    "SE_INSTALLER_UNDER_TEST=SelfExtractorKorean.exe;SE_PAUSING_UNDER_TEST=SelfExtractorKoreanPausing.exe")
endif()
