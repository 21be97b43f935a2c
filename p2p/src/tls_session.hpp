#pragma once
// TLS 1.3 sessions for ngtcp2 with mutual key authentication: each side presents its Ed25519 key as
// a raw public key, and the verify callback pins the peer's key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "identity.hpp"

namespace talvex::p2p::detail {

// What the handshake learned about the peer's key.
struct KeyCheck {
  std::optional<EndpointId> expected;  // the dialled id (outgoing connections)
  std::optional<EndpointId> verified;  // the peer's key once checked
  std::string failure;                 // why the check refused the peer
};

// The object GnuTLS's session pointer refers to; ngtcp2's backend reads the base.
struct ConnRef : ngtcp2_crypto_conn_ref {
  KeyCheck* check = nullptr;
};

Result<gnutls_session_t> make_client_session(const Identity& me, std::string_view alpn, ConnRef* ref);
Result<gnutls_session_t> make_server_session(const Identity& me, const std::vector<std::string>& alpns,
                                             ConnRef* ref);
// The protocol id agreed in the handshake, if any.
std::optional<std::string> selected_alpn(gnutls_session_t session);
// "TLS alert 42 (bad certificate)".
std::string alert_text(unsigned alert);

}  // namespace talvex::p2p::detail
