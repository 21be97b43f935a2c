#include "talvex/records/keys.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sodium_init.hpp"

namespace talvex::records {

void ensure_sodium() {
  // Keys made without a working libsodium would not be safe to use.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::fputs("libsodium failed to initialise\n", stderr);
    std::abort();
  }
}

namespace {

// libsodium's secret key is seed | public key; it lives only inside one call.
struct ExpandedKey {
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  EndpointId pk{};
  explicit ExpandedKey(Seed seed) {
    ensure_sodium();
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
  ~ExpandedKey() { sodium_memzero(sk.data(), sk.size()); }
  ExpandedKey(const ExpandedKey&) = delete;
  ExpandedKey& operator=(const ExpandedKey&) = delete;
};

}  // namespace

EndpointId public_key_of(Seed seed) { return ExpandedKey(seed).pk; }

std::vector<std::uint8_t> sign_detached(Seed seed, std::span<const std::uint8_t> message) {
  ExpandedKey key(seed);
  std::vector<std::uint8_t> sig(crypto_sign_BYTES);
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), key.sk.data());
  return sig;
}

bool is_edwards_point(const EndpointId& key) {
  ensure_sodium();
  // Point addition decodes both operands without the subgroup and small-order checks of
  // the other entry points, so it answers exactly "does this decompress".
  static constexpr std::array<std::uint8_t, 32> identity = {1};
  std::array<std::uint8_t, 32> sum{};
  return crypto_core_ed25519_add(sum.data(), key.data(), identity.data()) == 0;
}

bool verify_strict(const EndpointId& key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> sig) {
  ensure_sodium();
  if (sig.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.data()) == 0;
}

bool is_all_zero(const EndpointId& id) {
  return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace talvex::records
