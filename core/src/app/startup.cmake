# Start-up pieces of the core: invite links and their hand-off, the tray glue, logging and
# the crash log, the boot watchdog. Included by this folder's CMakeLists.txt.

set(startup_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(talvex_startup STATIC
  ${startup_dir}/src/invite_link.cpp
  ${startup_dir}/src/window_ref.cpp
  ${startup_dir}/src/tray_glue.cpp
  ${startup_dir}/src/invite_handoff.cpp
  ${startup_dir}/src/logging.cpp
  ${startup_dir}/src/daily_file_sink.cpp
  ${startup_dir}/src/crash_log.cpp
  ${startup_dir}/src/exe_path.cpp
  ${startup_dir}/src/boot_watchdog.cpp
  ${startup_dir}/src/file_io.cpp)
target_include_directories(talvex_startup PUBLIC ${startup_dir}/include)
target_link_libraries(talvex_startup
  PUBLIC talvex_base talvex_codec talvex_log talvex_storage talvex_swap_status Qt6::Core Qt6::Gui spdlog::spdlog)
talvex_warnings(talvex_startup)

if(BUILD_TESTING AND NOT TALVEX_SANITIZER_TREE)
  talvex_test(startup_invite_tests LABEL desktop
    SOURCES ${startup_dir}/tests/invite_link_test.cpp
    LIBS talvex_startup talvex_codec)
  talvex_test(startup_logging_tests LABEL desktop
    SOURCES ${startup_dir}/tests/logging_test.cpp LIBS talvex_startup)

  add_executable(crash_probe ${startup_dir}/tests/crash_probe.cpp)
  target_link_libraries(crash_probe PRIVATE talvex_startup Threads::Threads)
  talvex_warnings(crash_probe)
  talvex_test(startup_crash_tests LABEL desktop
    SOURCES ${startup_dir}/tests/crash_log_test.cpp LIBS talvex_startup)
  target_compile_definitions(startup_crash_tests PRIVATE TALVEX_CRASH_PROBE="$<TARGET_FILE:crash_probe>")
  add_dependencies(startup_crash_tests crash_probe)
endif()
