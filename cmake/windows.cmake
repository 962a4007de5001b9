# The installer for Windows (i686 ships, x86_64 runs the tests under Wine).
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")

add_library(se_core STATIC
  base/process_state.cpp
  payload/merge_format.cpp
  payload/decompress.cpp
  base/fault_guard.cpp
  worker/worker.cpp
  worker/install_loops.cpp
  install_dir/install_directory.cpp
  handoff/version_gate.cpp
  handoff/updater_launch.cpp)
target_include_directories(se_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(se_core PRIVATE ${SE_WARNINGS})
find_library(ZLIB_STATIC NAMES libz.a z REQUIRED)
target_link_libraries(se_core PUBLIC ${ZLIB_STATIC} advapi32)

# The payload: a given gzip file, or examples/sample-patch packed by the host mkpayload.
set(PAYLOAD "" CACHE FILEPATH "gzip payload to embed; empty packs examples/sample-patch")
set(MKPAYLOAD_EXECUTABLE "" CACHE FILEPATH "host mkpayload; empty builds one")
if(PAYLOAD)
  get_filename_component(SE_PAYLOAD_FILE "${PAYLOAD}" ABSOLUTE)
  set(SE_PAYLOAD_DEPENDS "${SE_PAYLOAD_FILE}")
else()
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
  file(GLOB_RECURSE SE_SAMPLE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/sample-patch/*)
  set(SE_PAYLOAD_FILE ${CMAKE_BINARY_DIR}/sample-payload.gz)
  add_custom_command(OUTPUT ${SE_PAYLOAD_FILE}
    COMMAND ${MKPAYLOAD_EXECUTABLE} pack ${CMAKE_SOURCE_DIR}/examples/sample-patch -o ${SE_PAYLOAD_FILE}
    DEPENDS ${SE_SAMPLE_FILES} ${SE_MKPAYLOAD_TARGET}
    COMMENT "Packing examples/sample-patch")
  set(SE_PAYLOAD_DEPENDS ${SE_PAYLOAD_FILE})
endif()
add_custom_target(payload DEPENDS ${SE_PAYLOAD_DEPENDS})

file(WRITE ${CMAKE_BINARY_DIR}/payload.rc.in
  "#include \"app/resources.rc\"\n"
  "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n"
  "2000 SETUP \"@SE_PAYLOAD_FILE@\"\n")
configure_file(${CMAKE_BINARY_DIR}/payload.rc.in ${CMAKE_BINARY_DIR}/payload.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/payload.rc PROPERTIES
  OBJECT_DEPENDS "${SE_PAYLOAD_DEPENDS};${CMAKE_SOURCE_DIR}/app/resources.rc;${CMAKE_SOURCE_DIR}/app/setup.ico")

# The window: everything of app/ but the entry, so the tests can drive the real dialog.
add_library(se_app STATIC
  app/progress_dialog.cpp
  app/dialog_view.cpp
  app/system_libraries.cpp)
target_compile_options(se_app PRIVATE ${SE_WARNINGS})
target_link_libraries(se_app PUBLIC se_core)

add_executable(SelfExtractor WIN32
  app/main.cpp
  ${CMAKE_BINARY_DIR}/payload.rc)
target_compile_options(SelfExtractor PRIVATE ${SE_WARNINGS})
target_link_libraries(SelfExtractor PRIVATE se_app)
add_dependencies(SelfExtractor payload)

# The sample game's updater (update.bin in the demo and the tests).
add_executable(sample_updater examples/sample-game/sample_updater.cpp)

include(cmake/windows_tests.cmake)
