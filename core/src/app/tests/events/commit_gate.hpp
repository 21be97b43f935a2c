#pragma once
// A store connection's commits refused at will, as a quota or an I/O error refuses them.
#include <atomic>

namespace talvex::app::testing {

// The commits tried on the connection it is hooked on, refused while `refuse` holds. Outlives the
// test: the hook stays on the connection until it is taken off.
struct CommitGate {
  std::atomic<int> tried{0};
  std::atomic<bool> refuse{true};
  static int hook(void* self) {
    auto* gate = static_cast<CommitGate*>(self);
    ++gate->tried;
    return gate->refuse ? 1 : 0;
  }
};

}  // namespace talvex::app::testing
