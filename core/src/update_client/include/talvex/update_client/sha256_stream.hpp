#pragma once
// SHA-256 fed piece by piece; copying it copies the digest state so far.
#include <sodium.h>

#include <span>

#include "talvex/update/manifest.hpp"

namespace talvex::update_client {

class Sha256Stream {
 public:
  Sha256Stream() { crypto_hash_sha256_init(&state_); }
  void update(std::span<const std::uint8_t> bytes) {
    crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
  }
  // The digest of everything fed so far; the stream itself is left as it was.
  update::Sha256 digest() const {
    crypto_hash_sha256_state copy = state_;
    update::Sha256 out{};
    crypto_hash_sha256_final(&copy, out.data());
    return out;
  }

 private:
  crypto_hash_sha256_state state_{};
};

}  // namespace talvex::update_client
