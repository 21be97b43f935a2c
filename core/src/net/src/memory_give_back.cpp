#include "talvex/net/memory_give_back.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "talvex/malloc_arenas.hpp"
#include "talvex/resident_memory.hpp"

namespace talvex::net {

struct MemoryGiveBack::Worker {
  explicit Worker(std::function<void()> fn) : give_back(std::move(fn)) {}

  // The heap as the system and malloc count it.
  struct HeapFigures {
    std::size_t resident = 0;  // no file backs the heap's pages
    std::size_t in_use = 0;

    static HeapFigures now() { return {anonymous_resident_bytes(), heap_in_use_bytes()}; }
  };

  // The bytes resident and free now that were not `then`: what the resident set grew by beyond
  // what malloc handed out. Memory freed that was resident then counts, as does memory made
  // resident since and freed; what glibc gave back by itself (a free top, a chunk in a mapping
  // of its own) left the resident set as it left what was handed out.
  static std::ptrdiff_t freed_since(const HeapFigures& then, const HeapFigures& now) {
    const auto grown = [](std::size_t a, std::size_t b) { return static_cast<std::ptrdiff_t>(b - a); };
    return grown(then.resident, now.resident) - grown(then.in_use, now.in_use);
  }

  const std::function<void()> give_back;
  std::mutex mu;
  std::condition_variable wake;
  std::atomic<std::uint64_t> asked{0};
  std::atomic<std::uint64_t> done{0};
  std::uint64_t taken = 0;  // give-backs started
  bool started = false;     // the thread runs
  bool stopping = false;
  std::optional<HeapFigures> after_last;  // the thread's own

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return stopping || taken < asked; });
      if (stopping) return;
      // Those asked for while one ran are one: it is all the same free memory.
      taken = asked;
      const auto these = taken;
      lock.unlock();
      give_back_if_freed();
      lock.lock();
      done = these;
    }
  }

  void give_back_if_freed() {
    if (after_last && freed_since(*after_last, HeapFigures::now()) <= static_cast<std::ptrdiff_t>(kSlack)) return;
    if (give_back) give_back();
    else give_back_free_memory();
    after_last = HeapFigures::now();
  }
};

MemoryGiveBack::MemoryGiveBack(GiveBackTimes times, std::function<void()> give_back)
    : times_(times), worker_(std::make_shared<Worker>(std::move(give_back))) {}

MemoryGiveBack::~MemoryGiveBack() {
  {
    std::lock_guard lock(worker_->mu);
    worker_->stopping = true;
  }
  worker_->wake.notify_one();
}

void MemoryGiveBack::session_ended(Clock::time_point now) {
  if (first_ == kNever) first_ = now;
  last_ = now;
}

MemoryGiveBack::Clock::time_point MemoryGiveBack::due() const {
  if (first_ == kNever) return kNever;
  return std::min(last_ + times_.quiet, first_ + times_.longest);
}

void MemoryGiveBack::give_back_if_due(Clock::time_point now) {
  if (now < due()) return;
  first_ = last_ = kNever;
  {
    std::lock_guard lock(worker_->mu);
    ++worker_->asked;
    if (!worker_->started) {
      worker_->started = true;
      std::thread([w = worker_] { w->run(); }).detach();
    }
  }
  worker_->wake.notify_one();
}

std::uint64_t MemoryGiveBack::asked() const { return worker_->asked.load(); }
std::uint64_t MemoryGiveBack::done() const { return worker_->done.load(); }

}  // namespace talvex::net
