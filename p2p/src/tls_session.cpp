/*
 * Builds GnuTLS client and server sessions for ngtcp2 and decides during the handshake whether a
 * peer is accepted. Both factories initialise the session, apply ngtcp2's configuration, then call
 * setup(); a failure after initialisation frees the session, and success hands it to the caller.
 * The callbacks find their connection through the ConnRef in the session pointer, so it and its
 * KeyCheck must outlive the handshake. A refusal leaves its reason in KeyCheck::failure.
 */
#include "tls_session.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>

namespace talvex::p2p::detail {
namespace {

// QUIC needs TLS 1.3 and does not use its middlebox compatibility mode. Raw public keys come
// before X.509, which stays for peers that cannot negotiate them.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:%DISABLE_TLS13_COMPAT_MODE:"
    "-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK:+CTYPE-CLI-X509:+CTYPE-SRV-X509";

Error tls_error(const char* what, int rv) {
  return Error(std::string(what) + ": " + gnutls_strerror(rv)).context("TLS session");
}

ConnRef* conn_ref(gnutls_session_t s) { return static_cast<ConnRef*>(gnutls_session_get_ptr(s)); }

// Runs when the peer's key has arrived (GnuTLS has checked its signature); refuses any key but the
// expected one, and any peer without an Ed25519 key.
int verify_peer(gnutls_session_t s) {
  KeyCheck& check = *conn_ref(s)->check;
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(s, &n);
  if (!certs || n == 0) {
    check.failure = "peer presented no key";
    return -1;
  }
  // A peer that did not negotiate raw keys may still send a certificate; its key is pinned alike.
  bool x509 = gnutls_certificate_type_get2(s, GNUTLS_CTYPE_PEERS) == GNUTLS_CRT_X509;
  auto key = peer_key(certs[0], x509);
  if (!key) {
    check.failure = key.error().message();
    return -1;
  }
  // Without an expected id, any key that peer_key() accepts passes, and `verified` tells the
  // caller whose it is.
  if (check.expected && *check.expected != *key) {
    check.failure = "peer key does not match the dialled endpoint id";
    return -1;
  }
  check.verified = *key;
  return 0;
}

// GnuTLS lets a ClientHello without ALPN through; an endpoint only speaks the protocols it names.
int require_alpn(gnutls_session_t s, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  gnutls_datum_t p{};
  if (gnutls_alpn_get_selected_protocol(s, &p) < 0) {
    conn_ref(s)->check->failure = "no common protocol id";
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

// Does not free the session on failure; the calling factory does.
Result<gnutls_session_t> setup(gnutls_session_t s, const Identity& me, ConnRef* ref) {
  int rv = gnutls_priority_set_direct(s, kPriority, nullptr);
  if (rv < 0) return fail(tls_error("priority", rv));
  gnutls_session_set_ptr(s, ref);
  rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, me.credentials());
  if (rv < 0) return fail(tls_error("credentials", rv));
  gnutls_session_set_verify_function(s, verify_peer);
  return s;
}

}  // namespace

Result<gnutls_session_t> make_client_session(const Identity& me, std::string_view alpn, ConnRef* ref) {
  gnutls_session_t s = nullptr;
  // QUIC has no EndOfEarlyData message, hence the second flag. Without the raw key flag, GnuTLS
  // would not negotiate the raw key types that kPriority lists.
  int rv = gnutls_init(&s, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_ENABLE_RAWPK);
  if (rv < 0) return fail(tls_error("init", rv));
  if (ngtcp2_crypto_gnutls_configure_client_session(s) != 0) {
    gnutls_deinit(s);
    return fail(Error("configure client session").context("TLS session"));
  }
  auto r = setup(s, me, ref);
  if (!r) {
    gnutls_deinit(s);
    return r;
  }
  gnutls_datum_t p{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                   static_cast<unsigned>(alpn.size())};
  rv = gnutls_alpn_set_protocols(s, &p, 1, 0);
  if (rv < 0) {
    gnutls_deinit(s);
    return fail(tls_error("protocol id", rv));
  }
  return s;
}

Result<gnutls_session_t> make_server_session(const Identity& me, const std::vector<std::string>& alpns,
                                             ConnRef* ref) {
  gnutls_session_t s = nullptr;
  int rv = gnutls_init(&s, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_ENABLE_RAWPK);
  if (rv < 0) return fail(tls_error("init", rv));
  if (ngtcp2_crypto_gnutls_configure_server_session(s) != 0) {
    gnutls_deinit(s);
    return fail(Error("configure server session").context("TLS session"));
  }
  auto r = setup(s, me, ref);
  if (!r) {
    gnutls_deinit(s);
    return r;
  }
  // A TLS client sends its key only when asked; without this request verify_peer() would have
  // nothing to check.
  gnutls_certificate_server_set_request(s, GNUTLS_CERT_REQUIRE);
  // The list may go when this function returns, since GnuTLS copies the names.
  std::vector<gnutls_datum_t> list;
  for (const auto& a : alpns) {
    list.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())),
                    static_cast<unsigned>(a.size())});
  }
  // The mandatory flag refuses a client whose offered ids match none of these; require_alpn()
  // covers one that offers none.
  rv = gnutls_alpn_set_protocols(s, list.data(), static_cast<unsigned>(list.size()),
                                 GNUTLS_ALPN_MANDATORY);
  if (rv < 0) {
    gnutls_deinit(s);
    return fail(tls_error("protocol ids", rv));
  }
  // Run after the ClientHello is processed, when the protocol has been selected; earlier the hook
  // would find none.
  gnutls_handshake_set_hook_function(s, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, require_alpn);
  return s;
}

std::optional<std::string> selected_alpn(gnutls_session_t session) {
  gnutls_datum_t p{};
  if (gnutls_alpn_get_selected_protocol(session, &p) < 0) return std::nullopt;
  // Copied, because the datum points into memory the session owns.
  return std::string(reinterpret_cast<const char*>(p.data), p.size);
}

std::string alert_text(unsigned alert) {
  std::string out = "TLS alert " + std::to_string(alert);
  // GnuTLS returns null for a number it does not know, and the text then ends after the number.
  if (const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert))) {
    out += " (";
    out += name;
    out += ")";
  }
  return out;
}

}  // namespace talvex::p2p::detail
