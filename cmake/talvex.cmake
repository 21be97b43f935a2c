# Project-wide helpers.

# GCC 12 takes Asio's coroutine frame allocator (sized operator delete) for a mismatch.
set(TALVEX_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

# talvex_library(name [STATIC|INTERFACE] SOURCES ...): a library of ours with warnings on.
function(talvex_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TALVEX_WARNINGS}>)
endfunction()

# talvex_test(name LABEL label SOURCES ... LIBS ...): one GoogleTest binary registered with CTest,
# with the shared test support (testing/support).
function(talvex_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  talvex_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} talvex_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()
