/*
 * Owns a Linux timerfd armed with absolute steady-clock times, and remembers the last one set so
 * that a wait can often skip the system call.
 */
#include "reply_timer.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace talvex::p2p::detail {

Result<ReplyTimer> ReplyTimer::open() {
  // The steady clock reads CLOCK_MONOTONIC: its time points are the timer's as they are.
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return fail("reply timer: " + std::string(std::strerror(errno)));
  return ReplyTimer(fd);
}

ReplyTimer::ReplyTimer(ReplyTimer&& o) noexcept : fd_(std::exchange(o.fd_, -1)), set_for_(o.set_for_) {}

ReplyTimer& ReplyTimer::operator=(ReplyTimer&& o) noexcept {
  // The old descriptor passes to `o`, whose destructor closes it.
  std::swap(fd_, o.fd_);
  std::swap(set_for_, o.set_for_);
  return *this;
}

ReplyTimer::~ReplyTimer() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReplyTimer::fire_by(ReplyWait::Clock::time_point deadline, ReplyWait::Clock::time_point now) {
  // Set for 400 us from now with a deadline 500 us away, the timer is kept and fires early, so the
  // caller must check the time again. Set for 600 us, or already past, it is set anew.
  if (set_for_ > now && set_for_ <= deadline) return true;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  itimerspec at{};
  at.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  at.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Setting it also clears an expiry that nobody read.
  if (fd_ < 0 || ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &at, nullptr) != 0) return false;
  set_for_ = deadline;
  return true;
}

}  // namespace talvex::p2p::detail
