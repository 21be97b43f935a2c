#pragma once
// The at-rest key: Argon2id (v0x13) of the passphrase's UTF-8 bytes with a 16-byte salt.
#include <cstdint>
#include <span>
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/storage/secret.hpp"

namespace talvex::storage {

inline constexpr std::size_t kSaltBytes = 16;

// The cost of every unlock. The production values are fixed: they are not stored with
// the salt, so changing them makes existing databases unreadable. Tests pass lighter ones.
struct KdfParams {
  std::uint64_t iterations = 2;
  std::uint64_t memory_kib = 19456;  // parallelism is always 1
};

Result<AtRestKey> derive_at_rest_key(std::string_view passphrase,
                                     std::span<const std::uint8_t, kSaltBytes> salt,
                                     const KdfParams& params = {});

}  // namespace talvex::storage
