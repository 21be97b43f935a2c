#pragma once
// Whether a socket's reader that has just answered a peer waits on the socket for the reply rather
// than going back to the event loop. A reply waited for costs a poll of the socket and a read; one
// that comes through the event loop costs its wake-up and then a read. But a wait that finds nothing
// keeps the worker for its whole bound, and meanwhile the event loop runs its timers and other
// sockets late. So the reader waits only while the replies came quickly, stops at the first that
// did not, and lets the event loop run between runs of waits.
#include <chrono>

namespace talvex::p2p::detail {

class ReplyWait {
 public:
  using Clock = std::chrono::steady_clock;
  // A reply this soon after the answer counts as quick.
  static constexpr Clock::duration kQuick = std::chrono::microseconds(500);
  // The longest run of waits and their turns before the event loop runs again; no wait outlasts it.
  static constexpr Clock::duration kRun = std::chrono::milliseconds(1);

  // A turn of this reader that began at `now` sent something back: a reply may follow. Timed
  // from before the send, a reply counts as quick only if it truly was.
  void answered(Clock::time_point now) {
    answered_at_ = now;
    awaiting_ = true;
  }
  // Datagrams arrived, waited for or through the event loop.
  void arrived(Clock::time_point now) {
    if (awaiting_) quick_ = now - answered_at_ <= kQuick;
    awaiting_ = false;
  }
  // A wait ended without datagrams.
  void missed() {
    quick_ = false;
    awaiting_ = false;
  }
  // Whether to wait now for a reply to the last answer, in a run of waits that began at run_start.
  bool should_wait(Clock::time_point now, Clock::time_point run_start) const {
    return awaiting_ && quick_ && now - run_start < kRun;
  }

 private:
  Clock::time_point answered_at_{};
  bool awaiting_ = false;
  bool quick_ = false;  // the last reply came quickly
};

}  // namespace talvex::p2p::detail
