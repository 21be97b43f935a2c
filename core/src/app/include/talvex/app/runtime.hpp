#pragma once
// The program's runtime: two workers with the endpoints' concurrency hint, and the slow-work
// thread. Tasks are detached; dropping the runtime stops the loop at once and destroys every
// suspended task.
#include "talvex/p2p/runtime.hpp"

namespace talvex::app {

class Runtime : public p2p::AsyncRuntime {
 public:
  explicit Runtime(int workers = 2) : p2p::AsyncRuntime({.workers = workers, .slow_work_thread = true}) {}
};

}  // namespace talvex::app
