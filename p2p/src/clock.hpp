/*
 * Converts between steady-clock time and the unsigned 64-bit nanosecond counts that ngtcp2 takes
 * and returns.
 */
#pragma once
// ngtcp2 time stamps: nanoseconds of the steady clock.
#include <chrono>
#include <cstdint>

namespace talvex::p2p::detail {

inline std::uint64_t now_ts() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The inverse of now_ts, for setting timers by a stamp; a clock with ticks coarser than a
// nanosecond loses the remainder.
inline std::chrono::steady_clock::time_point ts_to_time(std::uint64_t ts) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ts)));
}

// Fractions of a nanosecond are cut off, and a negative duration would wrap to a huge count.
template <class Rep, class Period>
std::uint64_t to_ns(std::chrono::duration<Rep, Period> d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

}  // namespace talvex::p2p::detail
