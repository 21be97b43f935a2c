#pragma once
// The one path by which network events reach the controller: a task on the runtime that
// hands the peers' messages, acknowledgements and deletes, in arrival order, to the store
// writer, and posts the other events waiting to the UI thread, where handle_net_events runs
// them a slice (kUiSlice) per turn of its loop. It gathers the next batch once that batch was
// handled and the writer is not far behind, so a flood waits in the network's queues instead
// of here. Events of a run that has ended (a sign-out came between) are dropped, on the UI
// thread where they would enter it, and before they reach the writer.
#include "talvex/app/events/store_writer.hpp"
#include "talvex/app/runtime.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/net/channel.hpp"
#include "talvex/net/net_types.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace talvex::app {

// Spawns net_event_pump on the runtime. It ends, silently, once every sender of `events`
// is gone or the UI loop has ended with a batch unhandled.
// `run` is the endpoint task's (EndpointTurn::run) that sends the events.
void start_net_event_pump(Runtime& runtime, net::Receiver<net::NetEvent> events, std::uint64_t run, WindowRef window,
                          SharedState shared, std::shared_ptr<StoreWriter> writer);

// The pump itself, for callers that spawn it themselves.
asio::awaitable<void> net_event_pump(net::Receiver<net::NetEvent> events, std::uint64_t run, WindowRef window,
                                     SharedState shared, std::shared_ptr<StoreWriter> writer);

}  // namespace talvex::app
