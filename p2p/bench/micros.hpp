#pragma once
// A round trip's duration in microseconds, as the benchmarks print them.
#include <chrono>

namespace talvex::p2p::bench {

inline double micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace talvex::p2p::bench
