#pragma once
// The one entry by which received and own address records reach the cache, the store and,
// for friends, the endpoint; and the answer to a peer's query for one record.
#include <optional>

#include "talvex/app/shared_state.hpp"
#include "talvex/records/envelope.hpp"

namespace talvex::app {

// True when the record was accepted. `peer_filter`: only friends' records and the own one.
// Runs on any thread; takes one lock at a time.
bool merge_addr_record(SharedState& shared, records::SignedAddr record,
                       const std::optional<EndpointId>& expected, bool peer_filter);

// Sends `requester` the cached public record of `queried`, or AddrMiss.
void answer_addr_query(SharedState& shared, const EndpointId& requester, const EndpointId& queried);

}  // namespace talvex::app
