#pragma once
// Signing with the public test release keys, for tests and test peers only. The seeds are
// SHA-256("talvex public test release key N"); anyone can derive them, which is the point:
// only a build configured with the test key set trusts what they sign.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "talvex/codec/writer.hpp"
#include "talvex/update/manifest.hpp"

namespace talvex::update::testing {

inline constexpr std::size_t kTestKeyCount = 3;

// Index 0, 1, 2 stand for "DEV-K01_", "DEV-K02_", "DEV-K03_".
KeyId test_key_id(std::size_t index);
std::array<std::uint8_t, 32> test_seed(std::size_t index);
std::array<std::uint8_t, 32> test_public_key(std::size_t index);

// The release tooling's side: the programs themselves never encode a body.
codec::Bytes encode_manifest_body(const ManifestBody& body);

ManifestSignature sign_with_test_key(std::size_t index, std::span<const std::uint8_t> body_bytes);

// The body encoded and signed by each of `keys`, in that order.
ManifestEnvelope signed_envelope(const ManifestBody& body, const std::vector<std::size_t>& keys);

}  // namespace talvex::update::testing
