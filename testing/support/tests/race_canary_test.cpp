// A data race on purpose: two threads write one plain counter with nothing between them. In the
// thread sanitizer tree this test passes only when the tool reports the race, which shows that
// the tree catches one.
#include <gtest/gtest.h>

#include <thread>

namespace {

int g_counter = 0;

TEST(RaceCanary, TwoThreadsWriteOneCounterUnguarded) {
  std::thread first([] { ++g_counter; });
  std::thread second([] { ++g_counter; });
  first.join();
  second.join();
  EXPECT_GE(g_counter, 1);
}

}  // namespace
