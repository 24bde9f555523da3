# One static library per source folder: every .cpp of the folder is part of it. RECURSE takes
# in the topic folders below it too (foundation/log, gateway/messaging/queue, ...).
function(sarvo_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    # A folder whose code has not been written yet still gives a (empty) library.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# The programs allocate through tcmalloc (minimal) when the machine has it: each web request
# and each queued message allocates and frees small blocks from many threads at once, which
# glibc's allocator serves with an arena lock and, for every block of a kilobyte or more, a
# sweep of its fast bins. The sanitizer trees keep their own allocator.
option(SARVO_TCMALLOC "Link the programs with tcmalloc (minimal) when it is installed" ON)
if(SARVO_TCMALLOC AND NOT SARVO_SANITIZE AND NOT SARVO_TSAN AND NOT SARVO_FUZZ)
  find_library(SARVO_TCMALLOC_LIBRARY NAMES tcmalloc_minimal libtcmalloc_minimal.so.4)
endif()

# Links a program with the allocator chosen above. No symbol of it is called by name, so it is
# linked whatever the linker's --as-needed default.
function(sarvo_link_allocator target)
  if(SARVO_TCMALLOC_LIBRARY)
    target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed
                          ${SARVO_TCMALLOC_LIBRARY} -Wl,--pop-state)
  endif()
endfunction()
