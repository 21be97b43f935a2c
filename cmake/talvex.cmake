# Project-wide helpers.

# GCC 12 takes Asio's coroutine frame allocator (sized operator delete) for a mismatch.
set(TALVEX_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

# A build that compiles everything once (./test.sh) may compile the files of each library and
# program of ours in units of several files: each file of the controller, the transport or the
# store spent most of its time on the same Asio coroutine machinery and Qt templates, which a
# unit instantiates and emits once. Developer builds keep one unit per file.
option(TALVEX_LIBRARY_UNITY_BUILD "Compile the files of each library and program in units" OFF)

# talvex_units(target): the target's files in units. In a unit every file is an included one,
# so GCC takes a coroutine frame that holds a file-local type for a header's type that does.
function(talvex_units target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# talvex_warnings(target): a library or program of ours, with warnings on.
function(talvex_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TALVEX_WARNINGS}>)
  if(TALVEX_LIBRARY_UNITY_BUILD)
    talvex_units(${target})
  endif()
endfunction()

# A build that compiles the tests once (./test.sh) may compile test code with less optimisation
# than the code it tests, and each test target's files as one unit: test files are about half
# the compile time, most of it spent on the same headers and coroutines in every file. The
# libraries under test keep the build's flags.
set(TALVEX_TEST_OPTIMIZATION "" CACHE STRING "Optimisation flag for test code, e.g. -Og")
option(TALVEX_TEST_UNITY_BUILD "Compile each test target's files as one unit" OFF)

# talvex_test_code(target): a target of test code, with warnings on.
function(talvex_test_code target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TALVEX_WARNINGS}>)
  if(TALVEX_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TALVEX_TEST_OPTIMIZATION}>)
  endif()
  if(TALVEX_TEST_UNITY_BUILD)
    talvex_units(${target})
  endif()
endfunction()

# talvex_test(name LABEL label SOURCES ... LIBS ...): one GoogleTest binary registered with CTest,
# with the shared test support (testing/support).
function(talvex_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  talvex_test_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} talvex_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  # A suite's TIMEOUT only bounds a hang: far above its time on two cores beside other work,
  # four times and more what it takes on an idle machine.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 1200)
  endif()
  # The thread sanitizer tree builds and runs only its own suites.
  if(TALVEX_TSAN_BUILD AND NOT T_LABEL IN_LIST TALVEX_TSAN_LABELS AND NOT name IN_LIST TALVEX_TSAN_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  if(TALVEX_TSAN_BUILD)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/testing/tsan.supp")
  endif()
endfunction()
