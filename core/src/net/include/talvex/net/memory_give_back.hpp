#pragma once
// What ended sessions freed goes back to the system. The program keeps one malloc arena
// (talvex/malloc_arenas.hpp) whose freed memory glibc keeps, but for a free top: a session's
// buffers (the bytes QUIC received that its reader did not take while the store had no room, up
// to a stream window, and the frames it read) lie between what lives on, so the process kept
// the most its sessions ever held at once. malloc_trim gives every free page back, but holds
// the arena's lock while it does (about 30 ms per 100 MiB given back, a few with none), so
// it runs once no session has ended for `quiet`, and while they go on ending once per
// `longest`: never twice within `quiet`.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace talvex::net {

struct GiveBackTimes {
  // A connection lets go of its buffers once it has drained (three probe timeouts).
  std::chrono::milliseconds quiet{2000};
  std::chrono::milliseconds longest{30000};
};

class MemoryGiveBack {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNever = Clock::time_point::max();

  explicit MemoryGiveBack(GiveBackTimes times = {}) : times_(times) {}

  // A session's task ended at `now`.
  void session_ended(Clock::time_point now);
  // When the next give-back is due; kNever when none is.
  Clock::time_point due() const;
  // Gives the free memory back if it is due at `now`.
  void give_back_if_due(Clock::time_point now);
  // Give-backs done so far (tests wait for theirs).
  std::uint64_t done() const { return done_.load(); }

 private:
  const GiveBackTimes times_;
  // The first and the last end since the last give-back.
  Clock::time_point first_ = kNever;
  Clock::time_point last_ = kNever;
  std::atomic<std::uint64_t> done_{0};
};

}  // namespace talvex::net
