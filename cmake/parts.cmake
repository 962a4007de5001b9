# The parts of the program, declared once: this file is the one place that says which part
# libraries exist, which folder and sources each has, and which parts each may use. The host, the
# fuzz and the Windows builds all make their libraries from it; docs/architecture.md is checked
# against it (tests/arch/check_architecture.py).
#
# A part sees the folders of the parts it uses and its own, nothing else: each part's folder is
# reached through an include root of its own (a directory in the build tree holding one link to
# the folder), so an include across a forbidden edge fails to compile.
#
#   se_declare_part(NAME FOLDER [HOST] [WINDOWS] SOURCES files... [USES parts...] [LIBS libs...])
# HOST: built natively (Win32-free); WINDOWS: built for Windows. LIBS names outside libraries; a
# build maps a name to its own target through SE_LIB_<name> (zlib is ZLIB::ZLIB natively, the
# static libz.a for Windows).

set(SE_PARTS "")
macro(se_declare_part name folder)
  cmake_parse_arguments(DECL "HOST;WINDOWS" "" "SOURCES;USES;LIBS" ${ARGN})
  list(APPEND SE_PARTS ${name})
  set(SE_PART_${name}_FOLDER ${folder})
  set(SE_PART_${name}_HOST ${DECL_HOST})
  set(SE_PART_${name}_WINDOWS ${DECL_WINDOWS})
  set(SE_PART_${name}_SOURCES ${DECL_SOURCES})
  set(SE_PART_${name}_USES ${DECL_USES})
  set(SE_PART_${name}_LIBS ${DECL_LIBS})
endmacro()

se_declare_part(se_payload payload HOST WINDOWS
  SOURCES payload/merge_format.cpp payload/name_rule.cpp payload/decompress.cpp
    payload/gzip_reader.cpp payload/journal_format.cpp payload/vcdiff.cpp payload/vcdiff_format.cpp
    payload/sha256.cpp payload/diff_format.cpp payload/delta_encoder.cpp payload/delta.cpp
    payload/difference_delta.cpp payload/lz_coder.cpp payload/lz_encoder.cpp payload/lz_delta.cpp
    payload/game_profile_format.cpp payload/profile_text.cpp payload/payload_version.cpp
  LIBS zlib)
se_declare_part(se_base base WINDOWS
  SOURCES base/fault_guard.cpp base/game_profile.cpp
  USES se_payload)
se_declare_part(se_game game WINDOWS
  SOURCES game/install_directory.cpp game/version_gate.cpp
  USES se_base
  LIBS advapi32)
se_declare_part(se_handoff handoff WINDOWS
  SOURCES handoff/self_removal.cpp handoff/updater_launch.cpp
  USES se_base)
se_declare_part(se_worker worker WINDOWS
  SOURCES worker/worker.cpp worker/load.cpp worker/install_loops.cpp worker/private_folder.cpp
    worker/run_log.cpp worker/links.cpp worker/held_move.cpp worker/progress.cpp
    worker/game_journal.cpp worker/free_space.cpp worker/settle.cpp worker/patch.cpp
    worker/payload_stream.cpp
  USES se_game se_handoff se_payload se_base
  LIBS advapi32)
# Everything of app/ but the entry (main.cpp), so the tests and the bench can run the real dialog.
se_declare_part(se_app app WINDOWS
  SOURCES app/program.cpp app/progress_dialog.cpp app/dialog_view.cpp app/system_libraries.cpp
    app/single_instance.cpp
  USES se_worker se_game se_handoff se_payload se_base)
# The patch team's tool (mkpayload) builds on the Win32-free part alone.
se_declare_part(se_mkpayload tools/mkpayload HOST
  SOURCES tools/mkpayload/file_times.cpp tools/mkpayload/codepages.cpp tools/mkpayload/pack.cpp
    tools/mkpayload/read_payload.cpp tools/mkpayload/unpack.cpp tools/mkpayload/manifest.cpp
    tools/mkpayload/pe_resource.cpp tools/mkpayload/parallel_gzip.cpp
    tools/mkpayload/diff.cpp tools/mkpayload/profile.cpp tools/mkpayload/build.cpp
    tools/mkpayload/text_width.cpp
  USES se_payload
  LIBS openssl libdeflate threads)
# Drives the real installer as a player would (the e2e tests, the bench, the demo's watcher).
se_declare_part(se_watch tools/watch WINDOWS
  SOURCES tools/watch/installer_driver.cpp
  USES se_base
  LIBS psapi)

# The sources of parts, for a build that compiles them into one target of its own (the fuzzers).
function(se_part_sources out)
  set(sources "")
  foreach(part ${ARGN})
    list(APPEND sources ${SE_PART_${part}_SOURCES})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Makes the library of each declared part this build has: se_add_parts(HOST) or (WINDOWS).
function(se_add_parts build)
  foreach(name ${SE_PARTS})
    if(NOT SE_PART_${name}_${build})
      continue()
    endif()
    set(folder ${SE_PART_${name}_FOLDER})
    set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
    if(NOT EXISTS ${root}/${folder})
      get_filename_component(parent ${root}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    set(links ${SE_PART_${name}_USES})
    foreach(lib ${SE_PART_${name}_LIBS})
      if(DEFINED SE_LIB_${lib})
        list(APPEND links ${SE_LIB_${lib}})
      else()
        list(APPEND links ${lib})
      endif()
    endforeach()
    add_library(${name} STATIC ${SE_PART_${name}_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
    target_compile_options(${name} PRIVATE ${SE_WARNINGS})
    target_compile_definitions(${name} PRIVATE SE_VERSION="${PROJECT_VERSION}")
    target_link_libraries(${name} PUBLIC ${links})
  endforeach()
endfunction()
