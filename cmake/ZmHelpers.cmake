# Helpers that keep each folder's CMake file short: a folder is one static
# library of its sources, one GoogleTest binary of its *_test.cpp files, and
# the programs it names.

# zm_library(NAME [LIBS ...] [EXCLUDE regex ...])
# Every .cpp below the current folder except tests, fuzz targets and main files.
function(zm_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_fuzz\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "(^|/)main\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/tools/")
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  if(srcs)
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
  else()
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS} Threads::Threads)
  endif()
endfunction()

# zm_tests(NAME [LIBS ...] [EXCLUDE regex ...])
# One GoogleTest binary of every *_test.cpp below the current folder.
function(zm_tests name)
  if(NOT ZM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(rx IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zm_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # One variable per property: a list here loses its separator on the way
  # through gtest_discover_tests, and the second variable would be dropped.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZM_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
               ENVIRONMENT_MODIFICATION "ZM_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
endfunction()

# zm_program(NAME SOURCES... LIBS ...)
function(zm_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# zm_soname(VAR LIBRARY_FILE)
# The SONAME of a shared library, for a library the programs load when they
# first need it instead of linking it.
function(zm_soname var file)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "SONAME +([^ \n]+)" soname "${dynamic}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No SONAME found in ${file}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
