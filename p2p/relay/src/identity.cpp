/*
 * Makes Ed25519 key pairs with libsodium, signs with them and checks signatures. Making a pair and
 * verifying first run sodium_init; signing relies on the factory that made the pair having done
 * so. The destructor wipes the secret key from memory.
 */
#include "talvex/relay/identity.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace talvex::relay {
namespace {

void init_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

}  // namespace

std::string short_id(const EndpointId& id) {
  // Four bytes give eight hex digits, and sodium_bin2hex adds a terminating zero: nine.
  char hex[9];
  sodium_bin2hex(hex, sizeof hex, id.data(), 4);
  return hex;
}

Identity Identity::from_seed(std::span<const std::uint8_t, 32> seed) {
  init_sodium();
  Identity i;
  crypto_sign_seed_keypair(i.public_key_.data(), i.secret_key_.data(), seed.data());
  return i;
}

Identity Identity::generate() {
  init_sodium();
  Identity i;
  crypto_sign_keypair(i.public_key_.data(), i.secret_key_.data());
  return i;
}

Identity::Identity(const Identity&) = default;
Identity& Identity::operator=(const Identity&) = default;
Identity::~Identity() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

std::array<std::uint8_t, 32> Identity::seed() const {
  std::array<std::uint8_t, 32> s;
  // libsodium's secret key is the seed followed by the public key, so these 32 bytes let from_seed
  // rebuild the pair.
  std::copy_n(secret_key_.begin(), 32, s.begin());
  return s;
}

wire::Signature Identity::sign(std::span<const std::uint8_t> message) const {
  wire::Signature sig;
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key_.data());
  return sig;
}

bool verify_signature(const EndpointId& key, std::span<const std::uint8_t> message,
                      const wire::Signature& signature) {
  init_sodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace talvex::relay
