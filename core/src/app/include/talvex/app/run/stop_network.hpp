#pragma once
// Ends the network side while the runtime still runs, before the runtime goes.
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"

namespace talvex::app {

// Takes the endpoint off its run, then drops the command and publication queues, so their
// tasks see them closed on a live executor (a sender dropped after the runtime would wake a
// task on a dead one), and closes the endpoint, so friends learn of it at once instead of from
// their idle timers. Waits, at
// most ten seconds, until each connection's close has gone to its socket or relay (a close the
// runtime's end cuts short tells the friends nothing), but not for the closing periods after
// them, nor for a peer's answer; a run whose endpoint is not up yet, until it has ended.
void stop_network(Runtime& runtime, SharedState& shared);

}  // namespace talvex::app
