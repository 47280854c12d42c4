# corvane_library(<target> [DEPS <targets or libraries>...] [PRIVATE_DEPS <...>]
#                 [APART <file.cpp>...] [BYTE_LOOPS <file.cpp>...])
# One library per folder, made of every .cpp in it. DEPS are what its headers need (its
# users get them too), PRIVATE_DEPS what only its sources need. A folder without sources
# yet becomes an interface library so that later folders can already name it.
function(corvane_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;APART;BYTE_LOOPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    # A folder's files share most of their headers, so they build in batches, as the test
    # folders do: a file-local name must not clash with another file's of its folder.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # The files a program outside the server links on their own (the client's side of a
    # request series, a record's codec) are objects of their own: in a batch they would
    # bring the batch's other files into that program, and with them the row store.
    set_source_files_properties(${ARG_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    # The files whose loops go over every byte of a BLOB (ciphers, checksums) are
    # optimised in the sanitizers' tree too, still checked: unoptimised, the tests' large
    # BLOBs would spend most of their time in them.
    if(CORVANE_SANITIZE AND ARG_BYTE_LOOPS)
      set_source_files_properties(${ARG_BYTE_LOOPS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON COMPILE_OPTIONS -O2)
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# corvane_test_shards(<executable> <name> LABEL <label> SHARDS <n> [FILTER <gtest filter>]
#                     [ENVIRONMENT <var=value>...])
# The executable's tests (those the filter names) as n CTest tests, <name>/<i>of<n>, each
# one process running every n-th test by GoogleTest's own sharding. A process per test
# would pay the sanitizers' start and their leak check at exit, a fifth of a second and
# more, over a thousand times; a few processes per executable still spread the work over
# the cores. One test alone: <executable> --gtest_filter=<Suite>.<Test>.
function(corvane_test_shards executable name)
  cmake_parse_arguments(ARG "" "LABEL;SHARDS;FILTER" "ENVIRONMENT" ${ARGN})
  set(arguments "")
  if(ARG_FILTER)
    set(arguments --gtest_filter=${ARG_FILTER})
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test ${name}/${number}of${ARG_SHARDS})
    add_test(NAME ${test} COMMAND ${executable} ${arguments})
    set_tests_properties(${test} PROPERTIES LABELS ${ARG_LABEL}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index};${ARG_ENVIRONMENT}")
  endforeach()
endfunction()

# corvane_test(<folder under tests/> LABEL <unit|e2e> [SHARDS <n>] [LIBS <targets>...])
# One GoogleTest executable per folder of tests, made of every .cpp in it, run as SHARDS
# CTest tests (default 1).
function(corvane_test folder)
  cmake_parse_arguments(ARG "" "LABEL;SHARDS" "LIBS" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name "test_${folder}")
  add_executable(${name} ${sources})
  # Test files share most of their headers (GoogleTest above all), so they build in
  # batches: a file's file-local names must not clash with another test file's of its
  # folder. A fixture in a file's unnamed namespace is fine inside a batch.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  corvane_test_shards(${name} ${folder} LABEL ${ARG_LABEL} SHARDS ${ARG_SHARDS})
endfunction()
