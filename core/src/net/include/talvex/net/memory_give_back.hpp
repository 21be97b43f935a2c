#pragma once
// What ended sessions freed goes back to the system. The program keeps one malloc arena
// (talvex/malloc_arenas.hpp) whose freed memory glibc keeps, but for a free top: a session's
// buffers (the bytes QUIC received that its reader did not take while the store had no room, up
// to a stream window, and the frames it read) lie between what lives on, so the process kept
// the most its sessions ever held at once. malloc_trim gives every free page back, but holds
// the arena's lock while it does (about 30 ms per 100 MiB given back, and up to as long again
// with none, as it walks the whole free heap), so it runs once no session has ended for `quiet`,
// and while they go on ending once per `longest`: never twice within `quiet`. It runs on a
// thread of its own, so that the endpoint task that asks for it goes on at once (what that task
// allocates meanwhile still waits for the lock), and not at all while no more than `kSlack` of
// the heap's resident memory has come free since the last: what it could give back went back
// then. What came free is the resident set's growth beyond that of the memory malloc handed
// out, as sessions that end free what they held without the resident set changing at all.
// Telling walks the free lists under the lock too, but makes no system call: 0.02-0.1 ms after
// fifty friends' floods, where a trim with nothing to give took 0.2-1.2 ms.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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
  // Less newly free than this is not worth a walk of the free heap under the arena's lock.
  static constexpr std::size_t kSlack = std::size_t{1} << 20;

  // `give_back` does the work once some came free (tests hold or count it); none: the free memory
  // goes back to the system.
  explicit MemoryGiveBack(GiveBackTimes times = {}, std::function<void()> give_back = nullptr);
  // Waits for no give-back: one under way ends on its thread.
  ~MemoryGiveBack();
  MemoryGiveBack(const MemoryGiveBack&) = delete;
  MemoryGiveBack& operator=(const MemoryGiveBack&) = delete;

  // A session's task ended at `now`.
  void session_ended(Clock::time_point now);
  // When the next give-back is due; kNever when none is.
  Clock::time_point due() const;
  // Hands the give-back to its thread if it is due at `now`, and returns at once.
  void give_back_if_due(Clock::time_point now);
  // Give-backs handed over so far, and those finished (tests wait for theirs).
  std::uint64_t asked() const;
  std::uint64_t done() const;

 private:
  struct Worker;  // shared with its thread

  const GiveBackTimes times_;
  // The first and the last end since the last give-back.
  Clock::time_point first_ = kNever;
  Clock::time_point last_ = kNever;
  const std::shared_ptr<Worker> worker_;
};

}  // namespace talvex::net
