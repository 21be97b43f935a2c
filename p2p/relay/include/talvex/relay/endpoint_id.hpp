#pragma once
// An endpoint is named by its Ed25519 public key (the same type as talvex::p2p::EndpointId).
#include <array>
#include <cstdint>
#include <string>

namespace talvex::relay {

using EndpointId = std::array<std::uint8_t, 32>;

// The first 4 bytes in hex: enough to tell clients apart in a log.
std::string short_id(const EndpointId& id);

}  // namespace talvex::relay
