/*
 * Refills on demand, without a timer: each take() credits the time passed, then pays the cost or
 * refuses.
 */
#pragma once
// A token bucket over bytes: `rate` per second, holding at most `burst`.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace talvex::relay {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(std::uint64_t rate, std::uint64_t burst)
      : rate_(static_cast<double>(rate)), burst_(static_cast<double>(burst)), tokens_(burst_), last_(Clock::now()) {}

  bool take(std::uint64_t cost) {
    auto now = Clock::now();
    // At rate 1000 and burst 500, 0.2 s adds 200 tokens; a long idle stops at 500.
    tokens_ = std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
    // A refusal spends nothing; a cost above burst_ is refused however long the wait.
    if (tokens_ < static_cast<double>(cost)) return false;
    tokens_ -= static_cast<double>(cost);
    return true;
  }

 private:
  double rate_;
  double burst_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace talvex::relay
