#pragma once
// A side's runtime in the benchmarks, as the program runs its endpoint: the program's workers and
// concurrency hint; dropping it lets the work end and joins them.
#include "talvex/p2p/runtime.hpp"

namespace talvex::p2p::bench {

class BenchRuntime : public AsyncRuntime {
 public:
  explicit BenchRuntime(int workers) : AsyncRuntime({.workers = workers, .drain = kDrainUntilDone}) {}
};

}  // namespace talvex::p2p::bench
