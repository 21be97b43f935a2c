#pragma once
// An Ed25519 key pair from its 32-byte seed (the private key as RFC 8032 and GnuTLS hold it;
// libsodium's 64-byte secret key is seed | public key). The secret is wiped on destruction.
#include <array>
#include <cstdint>
#include <span>

#include "talvex/relay/endpoint_id.hpp"
#include "talvex/relay/protocol.hpp"

namespace talvex::relay {

class Identity {
 public:
  static Identity from_seed(std::span<const std::uint8_t, 32> seed);
  static Identity generate();

  Identity(const Identity&);
  Identity& operator=(const Identity&);
  ~Identity();

  const EndpointId& id() const { return public_key_; }
  std::array<std::uint8_t, 32> seed() const;
  wire::Signature sign(std::span<const std::uint8_t> message) const;

 private:
  Identity() = default;
  std::array<std::uint8_t, 64> secret_key_{};
  EndpointId public_key_{};
};

bool verify_signature(const EndpointId& key, std::span<const std::uint8_t> message,
                      const wire::Signature& signature);

}  // namespace talvex::relay
