#include "talvex/net/memory_give_back.hpp"

#include <algorithm>

#include "talvex/malloc_arenas.hpp"

namespace talvex::net {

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
  give_back_free_memory();
  first_ = last_ = kNever;
  ++done_;
}

}  // namespace talvex::net
