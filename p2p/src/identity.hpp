#pragma once
// The endpoint's own key as TLS credentials: the Ed25519 key presented as an RFC 7250 raw public key,
// or as a self-signed certificate to peers that do not take raw keys.
#include <memory>
#include <optional>

#include <gnutls/gnutls.h>

#include "talvex/error.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/p2p/endpoint_id.hpp"

namespace talvex::p2p::detail {

class Identity {
 public:
  // From the 32-byte secret key, or a fresh random one.
  static Result<std::shared_ptr<const Identity>> create(const std::optional<SecretKey>& secret);
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  const EndpointId& id() const { return id_; }
  gnutls_certificate_credentials_t credentials() const { return cred_; }

 private:
  Identity() = default;
  EndpointId id_{};
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// The Ed25519 key inside a peer's raw public key (DER SubjectPublicKeyInfo) or X.509 certificate.
Result<EndpointId> peer_key(const gnutls_datum_t& data, bool x509);

}  // namespace talvex::p2p::detail
