#pragma once
// The relay and transport settings every endpoint of the program shares.
#include <optional>
#include <string>

#include "talvex/p2p/endpoint.hpp"
#include "talvex/p2p/endpoint_addr.hpp"

namespace talvex::net {

// The built-in relay, used when TALVEX_RELAY gives none.
inline constexpr const char* kDefaultRelayUrl = "https://relay.talvex.example:7443";

// TALVEX_RELAY, trimmed, when it parses as a relay URL; else the default. Read on every call.
std::optional<std::string> relay_map();

// Initial packet size 1200 with path MTU discovery off, keep-alive 15 s, idle timeout 45 s.
p2p::TransportSettings transport_settings();

// Endpoint options with the shared transport settings and the relay of relay_map().
p2p::EndpointOptions endpoint_options();

// How the endpoint task dials a peer: its stored address, or its id alone, plus the relay.
p2p::EndpointAddr peer_dial_addr(const p2p::EndpointId& id, const std::optional<p2p::EndpointAddr>& known);

}  // namespace talvex::net
