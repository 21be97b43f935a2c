#pragma once
// The release peer and the address of any update peer, from the environment (read anew on
// every call; an unusable value counts as unset).
#include <optional>
#include <string>

#include "talvex/p2p/endpoint_addr.hpp"
#include "talvex/p2p/endpoint_id.hpp"

namespace talvex::update_client {

// TALVEX_RELEASE_PEER, trimmed, as an endpoint id.
std::optional<p2p::EndpointId> release_peer_id();

// TALVEX_RELEASE_RELAY, trimmed, when it parses as a relay URL; else the general relay.
std::optional<std::string> release_relay_url();

// The peer's id, no direct addresses, and the release relay for the release peer or the
// general relay for anyone else (none when that yields nothing).
p2p::EndpointAddr update_peer_addr(const p2p::EndpointId& peer);

}  // namespace talvex::update_client
