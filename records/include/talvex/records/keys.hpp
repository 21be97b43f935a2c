#pragma once
// Ed25519 keys as the records use them: an identity is its 32-byte seed, an endpoint id is
// the 32-byte public key.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvex::records {

using EndpointId = std::array<std::uint8_t, 32>;
using Seed = std::span<const std::uint8_t, 32>;

// The public key (endpoint id) of an identity seed.
EndpointId public_key_of(Seed seed);

// Ed25519 signature of `message` by the identity.
std::vector<std::uint8_t> sign_detached(Seed seed, std::span<const std::uint8_t> message);

// True when the 32 bytes decompress to a point of the curve. Small-order points pass here;
// the strict verification refuses them.
bool is_edwards_point(const EndpointId& key);
// The reason text the key checks report for bytes that are no curve point.
inline constexpr const char* kNotAPointText = "point decompression failed";

// Strict Ed25519 verification: canonical S, R and key not of small order, key canonical.
bool verify_strict(const EndpointId& key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> sig);

bool is_all_zero(const EndpointId& id);

}  // namespace talvex::records
