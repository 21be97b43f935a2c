#pragma once
// Endpoint ids (Ed25519 public keys) as the store writes and reads them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "talvex/error.hpp"

namespace talvex::storage {

using EndpointId = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits.
std::string endpoint_id_text(const EndpointId& id);

// Exactly 64 lower-case hexadecimal digits, or the 52-character unpadded RFC 4648
// base32 form in either case; the 32 bytes must be a valid Ed25519 public key.
Result<EndpointId> parse_endpoint_id(std::string_view text);

}  // namespace talvex::storage
