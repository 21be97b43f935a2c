#pragma once
// The controller's side of every network event: the shared state, the store and the root
// properties, a batch of events at a time on the UI thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "talvex/app/events/store_writer.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/app/window_ref.hpp"
#include "talvex/net/net_types.hpp"

namespace talvex::ui {
class AppState;
}

namespace talvex::app {

// UI thread only; `state` is the live root state behind `window`. The events of one batch are
// handled in order, their store writes in one transaction. Messages, acknowledgements and
// deletes go to the store writer (store_job_of), which acknowledges what it has committed, so
// a sender never drops a message we lost.
void handle_net_events(const WindowRef& window, ui::AppState& state, std::vector<net::NetEvent> events,
                       SharedState& shared);
// A batch of one.
void handle_net_event(const WindowRef& window, ui::AppState& state, net::NetEvent event,
                      SharedState& shared);

// The store writer's job for a peer's message, acknowledgement or delete; none for the rest.
// The message's body and its session's credit move into the job.
std::optional<StoreJob> store_job_of(net::ev::Incoming& incoming);

// Answers a peer that listed the records it holds with up to 32 newer public ones.
void answer_addr_digest(SharedState& shared, const EndpointId& from,
                        const std::vector<net::Id32>& ids, const std::vector<std::uint64_t>& seqs);

// Wakes the own address-record publisher, if one listens.
void wake_addr_publisher(SharedState& shared);

}  // namespace talvex::app
