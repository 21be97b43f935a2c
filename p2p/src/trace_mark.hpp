#pragma once
// Records one step of the trace when it is on.
#include <atomic>

#include "talvex/p2p/trace.hpp"

namespace talvex::p2p::trace {

extern std::atomic<bool> g_on;
void record(Step step);

inline void mark(Step step) {
  if (g_on.load(std::memory_order_relaxed)) record(step);
}

}  // namespace talvex::p2p::trace
