#pragma once
// Ends the network side while the runtime still runs, before the runtime goes.
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"

namespace talvex::app {

// Drops the command and publication queues, so their tasks see them closed on a live
// executor (a sender dropped after the runtime would wake a task on a dead one), and closes
// the endpoint, so friends learn of it at once instead of from their idle timers. The close is
// waited for at most two seconds.
void stop_network(Runtime& runtime, SharedState& shared);

}  // namespace talvex::app
