// Whether the give-back gives back: sessions' buffers in the heap, allocated and freed on two
// threads at once as the runtime's workers do (each in an arena of its own) between memory
// that lives on; after each step the resident set is no more than a few MiB above what a
// malloc_trim(0) of every arena leaves, and no walk of the heap runs when nothing came free.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "talvex/malloc_arenas.hpp"
#include "talvex/net/memory_give_back.hpp"
#include "talvex/resident_memory.hpp"
#include "talvex/sanitizers.hpp"

namespace talvex::net {
namespace {

using namespace std::chrono_literals;
using Clock = MemoryGiveBack::Clock;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// Below glibc's threshold for a mapping of its own: the chunks lie in the arenas' heaps.
constexpr std::size_t kChunk = 64 << 10;
constexpr std::size_t kLivesOn = 1 << 10;

double mib(std::ptrdiff_t bytes) { return static_cast<double>(bytes) / kMiB; }

// A thread that keeps its arena, as the runtime's workers do, and runs what it is given.
class Worker {
 public:
  Worker() : thread_([this] { serve(); }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    start([] {}, true);
    thread_.join();
  }

  void start(std::function<void()> job, bool last = false) {
    std::lock_guard lock(mu_);
    job_ = std::move(job);
    last_ = last;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !job_; });
  }

 private:
  void serve() {
    for (bool last = false; !last;) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return static_cast<bool>(job_); });
      last = last_;
      lock.unlock();
      job_();
      lock.lock();
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool last_ = false;
  std::thread thread_;
};

// Groups of chunks that sessions held, each allocated and freed on two workers at once.
class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ~Heap() {
    for (int g = 0; g < kGroups; ++g) free(g);
    on_workers([&](int w) { free_all(lives_on_[w]); });
  }

  // `mib` MiB for each of `groups`, their chunks in turn; with `between`, a small chunk that
  // lives on after each.
  void allocate(const std::vector<int>& groups, std::size_t mib, bool between) {
    on_workers([&](int w) {
      for (std::size_t i = 0; i < mib * kMiB / kChunk / kWorkers; ++i) {
        for (const int g : groups) {
          chunks_[g][w].push_back(touched(kChunk));
          if (between) lives_on_[w].push_back(touched(kLivesOn));
        }
      }
    });
  }
  void free(int group) {
    on_workers([&](int w) { free_all(chunks_[group][w]); });
  }

 private:
  static constexpr int kWorkers = 2;
  static constexpr int kGroups = 3;

  static void* touched(std::size_t bytes) {
    void* p = std::malloc(bytes);
    std::memset(p, 1, bytes);
    return p;
  }
  static void free_all(std::vector<void*>& chunks) {
    for (void* p : chunks) std::free(p);
    chunks.clear();
  }
  template <typename Job>
  void on_workers(Job job) {
    for (int w = 0; w < kWorkers; ++w) workers_[w].start([&job, w] { job(w); });
    for (auto& worker : workers_) worker.wait();
  }

  Worker workers_[kWorkers];
  // Each worker's own, as it allocated them.
  std::vector<void*> chunks_[kGroups][kWorkers];
  std::vector<void*> lives_on_[kWorkers];
};

struct Step {
  enum Kind { allocate, allocate_between, free, give_back } kind;
  std::vector<int> groups{};  // allocate: each this many MiB; free: the first
  std::size_t mib = 0;
  bool walks = false;  // give_back: the heap is walked and given back
};

Step allocate(std::vector<int> groups, std::size_t mib) { return {Step::allocate, std::move(groups), mib}; }
Step allocate_between(std::vector<int> groups, std::size_t mib) {
  return {Step::allocate_between, std::move(groups), mib};
}
Step free_group(int group) { return {Step::free, {group}}; }
Step give_back(bool walks) { return {Step::give_back, {}, 0, walks}; }

TEST(MemoryGivenBackTest, WhatSessionsFreedGoesBackAndNoWalkWhenNothingDid) {
  if (TALVEX_UNDER_SANITIZER) GTEST_SKIP() << "a sanitizer's allocator keeps what is freed";
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"two groups that end one after the other, each after a give-back",
       {allocate_between({0, 1}, 64), give_back(true), free_group(0), give_back(true), free_group(1),
        give_back(true)}},
      {"a group that ends while the resident set stays as it was",
       {allocate_between({0, 1}, 64), give_back(true), free_group(1), give_back(true)}},
      {"nothing freed since the last", {allocate_between({0}, 64), give_back(true), give_back(false)}},
      {"what lives on grew, nothing freed",
       {allocate_between({0}, 16), give_back(true), allocate({1}, 64), give_back(false)}},
      {"freed and taken again before the give-back",
       {allocate_between({0, 1}, 64), give_back(true), free_group(0), allocate({2}, 64), give_back(false)}},
      {"freed where a give-back had left no pages",
       {allocate_between({0, 1}, 64), give_back(true), free_group(0), give_back(true), allocate({2}, 64),
        free_group(2), give_back(true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heap heap;
    int walks = 0;
    MemoryGiveBack giving(GiveBackTimes{2000ms, 30000ms}, [&walks] {
      ++walks;
      give_back_free_memory();
    });
    auto now = Clock::now();
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE(s);
      const auto& step = c.steps[s];
      switch (step.kind) {
        case Step::allocate:
        case Step::allocate_between:
          heap.allocate(step.groups, step.mib, step.kind == Step::allocate_between);
          continue;
        case Step::free:
          heap.free(step.groups.front());
          continue;
        case Step::give_back:
          break;
      }
      const auto walked = walks;
      now += 1h;  // past the quiet time of the last
      giving.session_ended(now);
      giving.give_back_if_due(now + 2000ms);
      const auto until = Clock::now() + 30s;
      while (giving.done() < giving.asked() && Clock::now() < until) std::this_thread::yield();
      ASSERT_EQ(giving.done(), giving.asked());
      EXPECT_EQ(walks - walked, step.walks ? 1 : 0);
      const auto resident = anonymous_resident_bytes();
      give_back_free_memory();
      const auto left = static_cast<std::ptrdiff_t>(resident - anonymous_resident_bytes());
      EXPECT_LE(left, static_cast<std::ptrdiff_t>(3 * kMiB)) << mib(left) << " MiB more than a trim leaves";
    }
  }
}

}  // namespace
}  // namespace talvex::net
