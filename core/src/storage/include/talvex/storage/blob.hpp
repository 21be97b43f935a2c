#pragma once
// The at-rest container. Current form: 0x01, a 24-byte nonce, XChaCha20-Poly1305
// ciphertext and tag. Legacy form (read only): a 12-byte nonce, ChaCha20-Poly1305
// ciphertext and tag. No associated data in either.
#include <cstdint>
#include <span>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/storage/secret.hpp"

namespace talvex::storage {

inline constexpr std::uint8_t kBlobVersion = 0x01;
inline constexpr std::size_t kBlobOverhead = 1 + 24 + 16;   // 41
inline constexpr std::size_t kLegacyBlobOverhead = 12 + 16;  // 28

Result<std::vector<std::uint8_t>> seal_blob(const AtRestKey& key,
                                            std::span<const std::uint8_t> plaintext);
Result<std::vector<std::uint8_t>> open_blob(const AtRestKey& key,
                                            std::span<const std::uint8_t> blob);

}  // namespace talvex::storage
