# One static library per part of the program. A part sees the folders of the parts it links and
# its own, nothing else: each part's folder is reached through an include root of its own (a
# directory in the build tree holding one link to the folder), so an include across a forbidden
# edge fails to compile.
#   se_part(NAME FOLDER SOURCES... [LINKS parts and libraries...])
function(se_part name folder)
  cmake_parse_arguments(PART "" "" "LINKS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  if(NOT EXISTS ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  if(PART_UNPARSED_ARGUMENTS)
    add_library(${name} STATIC ${PART_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PUBLIC ${root})
    target_compile_options(${name} PRIVATE ${SE_WARNINGS})
    target_link_libraries(${name} PUBLIC ${PART_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${PART_LINKS})
  endif()
endfunction()
