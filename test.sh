#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then builds a second tree
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests of the layers up
# to the controller run there once more, and each decoder's fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps
build=${TALVEX_BUILD_DIR:-build}
jobs=$(nproc)

# No debug information in this tree: nobody steps through it, a failing test names its file and
# line without it, and the crash log's backtrace needs only the unwind tables. The benchmarks no
# test runs stay out (talvex-bench, run by the bench label, is built as a test). The sanitizer
# tree keeps line tables for its reports (CMakeLists.txt). Both trees compile each test target's
# files as one unit and with less optimisation than the code under test, the main tree each QML
# module's generated code in units of several files, and lld links: most compile time went to
# the same headers in every file (cmake/talvex.cmake, core/ui/CMakeLists.txt).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTALVEX_BENCH=OFF \
  -DTALVEX_TEST_OPTIMIZATION=-Og -DTALVEX_TEST_UNITY_BUILD=ON -DTALVEX_QML_UNITY_BUILD=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld >/dev/null
cmake --build "$build"
CC=clang CXX=clang++ cmake -S . -B "$build-fuzz" -G Ninja -DTALVEX_FUZZ_BUILD=ON \
  -DTALVEX_TEST_OPTIMIZATION=-O0 -DTALVEX_TEST_UNITY_BUILD=ON -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld >/dev/null
cmake --build "$build-fuzz"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=1
ctest --test-dir "$build-fuzz" --output-on-failure -j "$jobs" || status=1

# A third tree, with clang and ThreadSanitizer: the p2p, net and app suites once more. Its canary,
# a test with a race on purpose that passes on the tool's report, runs only when asked for:
# `ctest --test-dir build-tsan -L tsan_canary`.
CC=clang CXX=clang++ cmake -S . -B "$build-tsan" -G Ninja -DTALVEX_TSAN_BUILD=ON \
  -DTALVEX_TEST_OPTIMIZATION=-O0 -DTALVEX_TEST_UNITY_BUILD=ON -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld >/dev/null
cmake --build "$build-tsan"
ctest --test-dir "$build-tsan" --output-on-failure -j "$jobs" -LE tsan_canary || status=1
exit $status
