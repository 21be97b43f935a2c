#pragma once
// An endpoint is named by its Ed25519 public key.
#include <array>
#include <cstdint>

namespace talvex::p2p {

using EndpointId = std::array<std::uint8_t, 32>;

}  // namespace talvex::p2p
