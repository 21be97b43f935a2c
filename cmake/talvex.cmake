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
  list(LENGTH T_SOURCES source_count)
  if(source_count GREATER 2)
    talvex_precompile(${name} <gtest/gtest.h> ${TALVEX_PCH_STD})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()

# talvex_precompile(target <header list>...): headers that most files of the target include,
# parsed once for the target instead of once per file. Asio's configuration is set on the command
# line (cmake/dependencies.cmake), so including its headers first changes nothing.
set(TALVEX_PCH_STD <string> <vector> <optional> <memory> <chrono> <functional> <algorithm> <span>)
set(TALVEX_PCH_ASIO <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp> <asio/steady_timer.hpp>
  <asio/use_awaitable.hpp> <asio/this_coro.hpp> <asio/post.hpp>)
set(TALVEX_PCH_QT <QObject> <QString> <QVariant> <QGuiApplication>)
# What the ahead-of-time compiled QML includes.
set(TALVEX_PCH_QML <QtQml/qqmlprivate.h> <QtQml/qjsengine.h> <QtQml/qjsvalue.h> <QtCore/qurl.h>)
function(talvex_precompile target)
  target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()
