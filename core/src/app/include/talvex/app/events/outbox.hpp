#pragma once
// Store operations of the delivery path that are scoped to one peer: an acknowledgement
// counts only for the message sent to the peer that acknowledges it, and one unreadable
// queued message does not hold back the others.
#include <cstdint>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/app/shared_state.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app {

// Marks delivered the own messages of the conversation with `peer` that carry `msg_id`.
Result<void> mark_delivered_to(storage::Connection& db, const EndpointId& peer, std::uint64_t msg_id);

// Removes the outbox row of `msg_id` when it is addressed to `peer`; true when one went.
Result<bool> take_outbox_entry_to(storage::Connection& db, const EndpointId& peer, std::uint64_t msg_id);

// The peer's queued messages, oldest `ts` first. A row that cannot be opened is logged and
// skipped; a failed query gives an empty list.
std::vector<storage::OutboxEntry> load_outbox_for_resend(storage::Connection& db,
                                                         const storage::AtRestKey& key,
                                                         const EndpointId& peer);

}  // namespace talvex::app
