// Free memory given back from several threads at once, as endpoint tasks of their own do when
// their sessions end together: in a process where nothing else has yet.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "talvex/malloc_arenas.hpp"

namespace talvex {
namespace {

TEST(GiveBackFreeMemory, FromManyThreadsAtOnceAsTheProcessFirstDoes) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      give_back_free_memory();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  SUCCEED() << "the threads gave back and ended";
}

}  // namespace
}  // namespace talvex
