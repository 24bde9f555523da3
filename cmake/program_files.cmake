# The files the programs find beside themselves (platform/quillon/program_files.h names each
# kind's folder). Every kind goes to the same place below the build tree and below an install
# prefix: <tree>/bin/<folder> for the program folder's own files, <tree>/share/doc/sarvo for
# the sample settings. So a program started from build/bin finds what an installed one finds.
#
# sarvo_program_files(DESTINATION <path below the tree> DIRECTORY <source folder>)
# sarvo_program_files(DESTINATION <path below the tree> FILES <file>...)
#
# The copies belong to the target program_files, which both programs depend on: building
# either program alone (scripts/start-gateway) brings its files up to date too.
add_custom_target(program_files ALL)

function(sarvo_program_files)
  cmake_parse_arguments(ARG "" "DESTINATION;DIRECTORY" "FILES" ${ARGN})
  set(target_folder ${CMAKE_BINARY_DIR}/${ARG_DESTINATION})
  if(ARG_DIRECTORY)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIRECTORY}/*)
    set(copy ${CMAKE_COMMAND} -E copy_directory ${ARG_DIRECTORY} ${target_folder})
    install(DIRECTORY ${ARG_DIRECTORY}/ DESTINATION ${ARG_DESTINATION})
    set(name_from ${ARG_DIRECTORY})
  else()
    set(sources ${ARG_FILES})
    set(copy ${CMAKE_COMMAND} -E copy_if_different ${ARG_FILES} ${target_folder})
    install(FILES ${ARG_FILES} DESTINATION ${ARG_DESTINATION})
    list(GET ARG_FILES 0 name_from)
  endif()
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${name_from})
  string(MAKE_C_IDENTIFIER "program_files_${relative}" target)
  add_custom_target(${target}
                    COMMAND ${CMAKE_COMMAND} -E make_directory ${target_folder}
                    COMMAND ${copy}
                    SOURCES ${sources})
  add_dependencies(program_files ${target})
endfunction()
