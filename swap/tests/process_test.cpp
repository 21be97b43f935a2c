/*
 * Uses real child processes with set lifetimes to check when a process counts as running, how long
 * the wait for its end lasts, and what a failed start returns. Elapsed time is bounded as well as
 * the result, since a true or false alone would not show a wait that ran too long or gave up
 * early.
 */
#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "child.hpp"
#include "talvex/swap/process.hpp"

namespace talvex::swap {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Child;

TEST(ParentWait, ZombieCountsAsGone) {
  Child child(0ms);
  // An ended child that nobody has reaped keeps its pid, so a plain existence check would still
  // find it.
  child.wait_ended();
  EXPECT_FALSE(proc_says_running(static_cast<std::uint32_t>(child.pid())));
  const auto start = Clock::now();
  EXPECT_TRUE(wait_for_exit(static_cast<std::uint32_t>(child.pid()), 5s, 200ms));
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(ParentWait, WaitsUntilTheProcessEnds) {
  Child child(300ms);
  EXPECT_TRUE(proc_says_running(static_cast<std::uint32_t>(child.pid())));
  const auto start = Clock::now();
  EXPECT_TRUE(wait_for_exit(static_cast<std::uint32_t>(child.pid()), 10s, 200ms));
  const auto waited = Clock::now() - start;
  // Below the child's 300 ms because part of its life has passed before the clock starts.
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
}

TEST(ParentWait, GivesUpAtTheDeadline) {
  Child child(60s);
  const auto start = Clock::now();
  EXPECT_FALSE(wait_for_exit(static_cast<std::uint32_t>(child.pid()), 300ms, 50ms));
  EXPECT_GE(Clock::now() - start, 300ms);
}

TEST(ParentWait, IdsThatNameNoProcess) {
  // 0 and ids above the largest pid_t, and an id beyond the kernel's pid_max.
  for (std::uint32_t pid : {0u, static_cast<std::uint32_t>(INT_MAX) + 1u, 4294967295u}) {
    // Cast to a signed pid_t, 4294967295 becomes -1, which calls like kill() take as many
    // processes, not one.
    EXPECT_FALSE(proc_says_running(pid)) << pid;
    EXPECT_TRUE(wait_for_exit(pid, 5s, 10ms)) << pid;
  }
  std::ifstream max_file("/proc/sys/kernel/pid_max");
  std::uint32_t pid_max = 0;
  max_file >> pid_max;
  ASSERT_GT(pid_max, 0u);
  EXPECT_FALSE(proc_says_running(pid_max + 1));
  EXPECT_TRUE(wait_for_exit(pid_max + 1, 5s, 10ms));
  EXPECT_TRUE(proc_says_running(static_cast<std::uint32_t>(::getpid())));
}

TEST(Spawn, ReportsAFailedStart) {
  const auto missing = spawn_detached("/nonexistent/talvex-desktop");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace talvex::swap
