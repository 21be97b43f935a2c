#pragma once
// The deadline of a reader's waits for replies, as a timer descriptor that a wait polls beside the
// socket. Setting a timer that falls due before every other one makes the kernel program the CPU's
// timer, which a virtual machine does through its host: a poll's own timeout paid that twice per
// wait (set, then cancelled), about as much as the rest of the wait. So the timer stays set across
// waits; a wait that may last longer than it sets it again only once it has fired.
#include "reply_wait.hpp"
#include "talvex/error.hpp"

namespace talvex::p2p::detail {

class ReplyTimer {
 public:
  ReplyTimer() = default;  // none: every wait is refused
  static Result<ReplyTimer> open();
  ReplyTimer(ReplyTimer&& o) noexcept;
  ReplyTimer& operator=(ReplyTimer&& o) noexcept;
  ~ReplyTimer();

  // Sets the descriptor to become readable by `deadline` (a later time than `now`), unless it is
  // already set to fire between the two; false when it cannot be set.
  bool fire_by(ReplyWait::Clock::time_point deadline, ReplyWait::Clock::time_point now);
  int fd() const { return fd_; }

 private:
  explicit ReplyTimer(int fd) : fd_(fd) {}
  int fd_ = -1;
  ReplyWait::Clock::time_point set_for_{};  // readable from then on, until set again
};

}  // namespace talvex::p2p::detail
