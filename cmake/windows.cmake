# The installer for Windows (i686 ships; both builds run the tests under Wine).
# Windows programs of this tree run under scripts/wine-run.sh, with the display and prefix that the
# tree's CTest fixture (wine_start) set up.
set(SE_WINE_STATE ${CMAKE_BINARY_DIR}/wine-env.state)
set(CMAKE_CROSSCOMPILING_EMULATOR
  bash ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_SYSTEM_PROCESSOR} ${SE_WINE_STATE})
# No link time stamp in the file: the same commit gives the same bytes.
set(CMAKE_EXE_LINKER_FLAGS
  "${CMAKE_EXE_LINKER_FLAGS} -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
find_library(ZLIB_STATIC NAMES libz.a z REQUIRED)
set(SE_LIB_zlib ${ZLIB_STATIC})
include(cmake/parts.cmake)
se_add_parts(WINDOWS)

# The host mkpayload writes every installer of this tree (mkpayload build); one is built here
# unless one is given.
set(MKPAYLOAD_EXECUTABLE "" CACHE FILEPATH "host mkpayload; empty builds one")
if(NOT MKPAYLOAD_EXECUTABLE)
  include(ExternalProject)
  ExternalProject_Add(mkpayload_host
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DSE_HOST_TESTS=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target mkpayload
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/host-tools/mkpayload)
  set(MKPAYLOAD_EXECUTABLE ${CMAKE_BINARY_DIR}/host-tools/mkpayload)
  set(SE_MKPAYLOAD_TARGET mkpayload_host)
endif()

# The payload: a given gzip file, or examples/sample-patch packed by the host mkpayload.
set(PAYLOAD "" CACHE FILEPATH "gzip payload to embed; empty packs examples/sample-patch")
if(PAYLOAD)
  get_filename_component(SE_PAYLOAD_FILE "${PAYLOAD}" ABSOLUTE)
  set(SE_PAYLOAD_DEPENDS "${SE_PAYLOAD_FILE}")
else()
  file(GLOB_RECURSE SE_SAMPLE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/sample-patch/*)
  set(SE_PAYLOAD_FILE ${CMAKE_BINARY_DIR}/sample-payload.gz)
  # A checkout gives its files the time of the checkout: the commit's time caps them, so every
  # clone of one commit packs the same bytes.
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(SE_PACK_ENV "")
  if(NOT epoch STREQUAL "")
    set(SE_PACK_ENV ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch})
  endif()
  add_custom_command(OUTPUT ${SE_PAYLOAD_FILE}
    COMMAND ${SE_PACK_ENV} ${MKPAYLOAD_EXECUTABLE} pack ${CMAKE_SOURCE_DIR}/examples/sample-patch
      -o ${SE_PAYLOAD_FILE}
    DEPENDS ${SE_SAMPLE_FILES} ${SE_MKPAYLOAD_TARGET} ${MKPAYLOAD_EXECUTABLE}
    COMMENT "Packing examples/sample-patch")
  set(SE_PAYLOAD_DEPENDS ${SE_PAYLOAD_FILE})
endif()
add_custom_target(payload DEPENDS ${SE_PAYLOAD_DEPENDS})

# The game the installer is for: a JSON profile (scripts/build.sh --profile), checked here, at
# the configure, by the host mkpayload (a faulty profile stops it with one line per fault), and
# written into the installer by mkpayload build; empty: the default game. The program itself is
# the same for every game: the stub.
set(SE_PROFILE "" CACHE FILEPATH "JSON profile of the game the installer is for; empty: the default")
find_program(SE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(SE_PROFILE_DIR ${CMAKE_BINARY_DIR}/profile)
file(MAKE_DIRECTORY ${SE_PROFILE_DIR})
set(SE_PROFILE_ARGS "")
set(SE_PROFILE_ICON "")
set(SE_OUTPUT_NAME SelfExtractor)
if(SE_PROFILE)
  get_filename_component(SE_PROFILE_FILE "${SE_PROFILE}" ABSOLUTE)
  if(NOT EXISTS "${MKPAYLOAD_EXECUTABLE}")
    message(FATAL_ERROR "a profile is checked with the host mkpayload: build it first and give "
      "MKPAYLOAD_EXECUTABLE (scripts/build.sh does both)")
  endif()
  execute_process(COMMAND ${MKPAYLOAD_EXECUTABLE} profile ${SE_PROFILE_FILE}
    OUTPUT_FILE ${SE_PROFILE_DIR}/profile.json RESULT_VARIABLE profile_result)
  if(NOT profile_result EQUAL 0)
    message(FATAL_ERROR "the game's profile ${SE_PROFILE} cannot be built (the faults are above)")
  endif()
  file(READ ${SE_PROFILE_DIR}/profile.json profile_text)
  string(JSON output GET "${profile_text}" output)
  get_filename_component(SE_OUTPUT_NAME "${output}" NAME_WE)
  string(JSON icon GET "${profile_text}" icon)
  if(NOT icon STREQUAL "setup.ico")
    string(JSON icon_given ERROR_VARIABLE no_icon GET "${profile_text}" icon)
    file(READ ${SE_PROFILE_FILE} given_text)
    string(JSON icon_path ERROR_VARIABLE no_icon GET "${given_text}" icon)
    get_filename_component(profile_folder ${SE_PROFILE_FILE} DIRECTORY)
    get_filename_component(SE_PROFILE_ICON "${icon_path}" ABSOLUTE BASE_DIR ${profile_folder})
  endif()
  set(SE_PROFILE_ARGS --profile ${SE_PROFILE_FILE})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SE_PROFILE_FILE})
elseif(EXISTS "${MKPAYLOAD_EXECUTABLE}")
  # The default game's, for the scripts that read the game's names from it.
  execute_process(COMMAND ${MKPAYLOAD_EXECUTABLE} profile
    OUTPUT_FILE ${SE_PROFILE_DIR}/profile.json RESULT_VARIABLE profile_result)
else()
  file(REMOVE ${SE_PROFILE_DIR}/profile.json)
endif()
set(SE_INSTALLER_NAME ${SE_OUTPUT_NAME}.exe)
set(SE_INSTALLER_FILE ${CMAKE_BINARY_DIR}/${SE_INSTALLER_NAME})

# The one rule that embeds a payload in a test's module: a resource script made from
# app/payload.rc.in. Returns the script in OUT.
function(se_payload_rc out rc_file payload_file)
  set(SE_RC_PAYLOAD ${payload_file})
  configure_file(${CMAKE_SOURCE_DIR}/app/payload.rc.in ${rc_file} @ONLY)
  set_source_files_properties(${rc_file} PROPERTIES OBJECT_DEPENDS
    "${payload_file};${CMAKE_SOURCE_DIR}/payload/limits.h")
  set(${out} ${rc_file} PARENT_SCOPE)
endfunction()

# How every build of the program is linked (the stub, the bench's and the tests' entries):
# sections aligned in the file as in memory, so the loader can map the image, payload included,
# straight from the file (shared pages backed by the exe) instead of copying it into private
# memory; and, for the 32-bit build, large-address-aware, which a 64-bit Windows rewards with 4 GB
# of address space instead of 2 GB.
set(SE_PROGRAM_LINK_OPTIONS -Wl,--file-alignment,4096)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL i686)
  list(APPEND SE_PROGRAM_LINK_OPTIONS -Wl,--large-address-aware)
endif()

# A stub: the program of the entry given, with the dialog and the default game's icon and version,
# and no payload. The exe players get carries no symbols nor debug sections: they go to NAME.debug
# beside it, which a debugger finds through the exe's debug link (its name and CRC). objcopy keeps
# the file alignment the link chose, and SOURCE_DATE_EPOCH=0 keeps the PE time stamps 0 as linked.
function(se_stub target entry folder)
  add_executable(${target} WIN32 ${entry} ${CMAKE_SOURCE_DIR}/app/resources.rc)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${SE_WARNINGS})
  target_link_libraries(${target} PRIVATE se_app ${ARGN})
  target_link_options(${target} PRIVATE ${SE_PROGRAM_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME SelfExtractor
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder})
  set(symbols ${CMAKE_BINARY_DIR}/${folder}/SelfExtractor.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${SE_OBJCOPY} --only-keep-debug
      $<TARGET_FILE:${target}> ${symbols}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${SE_OBJCOPY} --strip-all
      --file-alignment 4096 --add-gnu-debuglink=${symbols} $<TARGET_FILE:${target}>
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/${folder}
    VERBATIM)
endfunction()

# An installer written from a stub by mkpayload build, with this tree's payload and this tree's
# profile (or the one PROFILE names).
function(se_installer target stub output)
  cmake_parse_arguments(INSTALLER "" "PROFILE" "" ${ARGN})
  set(profile_args ${SE_PROFILE_ARGS})
  set(profile_files ${SE_PROFILE_FILE} ${SE_PROFILE_ICON})
  if(INSTALLER_PROFILE)
    set(profile_args --profile ${INSTALLER_PROFILE})
    set(profile_files ${INSTALLER_PROFILE})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${MKPAYLOAD_EXECUTABLE} build --stub $<TARGET_FILE:${stub}> --payload ${SE_PAYLOAD_FILE}
      ${profile_args} -o ${output}
    DEPENDS ${stub} ${SE_PAYLOAD_DEPENDS} ${SE_MKPAYLOAD_TARGET} ${MKPAYLOAD_EXECUTABLE}
      ${profile_files}
    COMMENT "Writing ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  # Every installer names the one packed payload: it is made once, by its own target, before any
  # of them (a rule of each target's own would pack it several times at once in a parallel build).
  add_dependencies(${target} payload)
endfunction()

se_stub(SelfExtractorStub app/main.cpp stub)
se_installer(SelfExtractor SelfExtractorStub ${SE_INSTALLER_FILE})

# The sample game's updater (update.bin in the demo and the tests).
add_executable(sample_updater examples/sample-game/sample_updater.cpp)

# Bench-only: the installer with the bench's timing probe, from the bench's own entry
# (bench/run.sh builds its own tree with it). Never in the trees that build the shipped installer.
option(SE_TIMING_PROBE "Build the installer with the bench's timing probe" OFF)
if(SE_TIMING_PROBE)
  se_stub(SelfExtractorProbedStub "bench/probed_main.cpp;bench/timing_probe.cpp" probed-stub psapi)
  se_installer(SelfExtractorProbed SelfExtractorProbedStub ${CMAKE_BINARY_DIR}/SelfExtractorProbed.exe)
endif()

# Drives the real installer as a player meets it (the tests, the bench and the demo's watcher).
add_executable(watch_installer tools/watch/watch_installer.cpp)
target_link_libraries(watch_installer PRIVATE se_watch)

# The whole-run benchmark's driver, and the decompression and SHA-256 benchmarks on the
# installer's own runtime (bench/run.sh, bench/sha256.sh).
add_executable(installer_bench bench/installer_bench.cpp)
target_link_libraries(installer_bench PRIVATE se_watch)
foreach(bench decompress_bench sha256_bench)
  add_executable(${bench} bench/${bench}.cpp)
  target_link_libraries(${bench} PRIVATE se_payload)
  target_include_directories(${bench} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()
# What the durable game journal costs per file (bench/README.md).
add_executable(journal_bench bench/journal_bench.cpp)
target_link_libraries(journal_bench PRIVATE se_worker)

include(cmake/windows_tests.cmake)
