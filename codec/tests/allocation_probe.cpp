/*
 * Replaces the global operator new so that, while a LargestAllocation lives, the biggest size
 * requested is kept in g_largest. The state is global, so a second probe resets the first.
 */
#include "allocation_probe.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_probing{false};
std::atomic<std::size_t> g_largest{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_probing.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once the stored maximum is at least size.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace talvex::codec::testing {

LargestAllocation::LargestAllocation() {
  g_largest = 0;
  g_probing = true;
}
LargestAllocation::~LargestAllocation() { g_probing = false; }
std::size_t LargestAllocation::bytes() const { return g_largest.load(); }

}  // namespace talvex::codec::testing
