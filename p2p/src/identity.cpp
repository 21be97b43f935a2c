/*
 * Turns one Ed25519 seed into GnuTLS credentials, and reads the same kind of key back out of what
 * a peer presents. Creation derives the public key with libsodium, loads the pair into GnuTLS,
 * encodes it to DER for the raw public key entry, then signs a certificate with it and adds that
 * to the same credentials. The reverse path accepts either form and yields the 32 key bytes, so
 * both compare as one endpoint id.
 */
#include "identity.hpp"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <sodium.h>

#include <cstring>
#include <ctime>
#include <string>

namespace talvex::p2p::detail {
namespace {

Error gnutls_error(const char* what, int rv) {
  return Error(std::string(what) + ": " + gnutls_strerror(rv));
}

// Frees what GnuTLS allocated, whatever path the function leaves by.
struct Datum {
  gnutls_datum_t d{nullptr, 0};
  // Wiped before the free, since one of these holds the private key as unencrypted PKCS #8.
  ~Datum() {
    if (d.data) {
      sodium_memzero(d.data, d.size);
      gnutls_free(d.data);
    }
  }
};

}  // namespace

Identity::~Identity() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

// On failure the half-built object is dropped, and its destructor frees the credentials if they
// were already allocated.
Result<std::shared_ptr<const Identity>> Identity::create(const std::optional<SecretKey>& secret) {
  if (sodium_init() < 0) return fail("libsodium failed to initialise");
  SecretKey seed{};
  if (secret) {
    seed = *secret;
  } else {
    randombytes_buf(seed.data(), seed.size());
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pub{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pub.data(), sk.data(), seed.data());
  // libsodium's secret key contains the seed; only the public half is used from here on.
  sodium_memzero(sk.data(), sk.size());

  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<Identity> self(new Identity);
  std::memcpy(self->id_.data(), pub.data(), pub.size());

  gnutls_x509_privkey_t x509key = nullptr;
  gnutls_privkey_t privkey = nullptr;
  gnutls_pubkey_t pubkey = nullptr;
  // Runs once on each way out below. The handles start as null, so it can run after any step, but
  // the seed is wiped here and must not be needed afterwards.
  auto cleanup = [&] {
    sodium_memzero(seed.data(), seed.size());
    if (pubkey) gnutls_pubkey_deinit(pubkey);
    if (privkey) gnutls_privkey_deinit(privkey);
    if (x509key) gnutls_x509_privkey_deinit(x509key);
  };
  auto fail_with = [&](const char* what, int rv) -> Result<std::shared_ptr<const Identity>> {
    cleanup();
    return fail(gnutls_error(what, rv).context("load endpoint key"));
  };

  int rv = gnutls_x509_privkey_init(&x509key);
  if (rv < 0) return fail_with("privkey init", rv);
  gnutls_datum_t x{pub.data(), static_cast<unsigned>(pub.size())};
  gnutls_datum_t k{seed.data(), static_cast<unsigned>(seed.size())};
  // Ed25519 has no separate y coordinate, hence the null; x and k only point into pub and seed,
  // which must still be intact here.
  rv = gnutls_x509_privkey_import_ecc_raw(x509key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  if (rv < 0) return fail_with("import key", rv);
  rv = gnutls_x509_privkey_verify_params(x509key);
  if (rv < 0) return fail_with("verify key", rv);

  // The raw key call further down takes encoded bytes, not handles, so both halves are exported to
  // DER.
  Datum pkcs8;
  rv = gnutls_x509_privkey_export2_pkcs8(x509key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN,
                                         &pkcs8.d);
  if (rv < 0) return fail_with("export key", rv);
  rv = gnutls_privkey_init(&privkey);
  if (rv < 0) return fail_with("privkey init", rv);
  rv = gnutls_privkey_import_x509(privkey, x509key, 0);
  if (rv < 0) return fail_with("import privkey", rv);
  rv = gnutls_pubkey_init(&pubkey);
  if (rv < 0) return fail_with("pubkey init", rv);
  rv = gnutls_pubkey_import_privkey(pubkey, privkey, 0, 0);
  if (rv < 0) return fail_with("import pubkey", rv);
  Datum spki;
  rv = gnutls_pubkey_export2(pubkey, GNUTLS_X509_FMT_DER, &spki.d);
  if (rv < 0) return fail_with("export pubkey", rv);

  rv = gnutls_certificate_allocate_credentials(&self->cred_);
  if (rv < 0) return fail_with("credentials", rv);
  rv = gnutls_certificate_set_rawpk_key_mem(self->cred_, &spki.d, &pkcs8.d, GNUTLS_X509_FMT_DER,
                                            nullptr, 0, nullptr, 0, 0);
  if (rv < 0) return fail_with("set raw key", rv);
  // Peers that know only certificates get one made from the same key, so that they meet the same
  // key check (and a clear refusal) rather than a failed certificate-type negotiation.
  gnutls_x509_crt_t crt = nullptr;
  rv = gnutls_x509_crt_init(&crt);
  if (rv < 0) return fail_with("certificate init", rv);
  auto now = std::time(nullptr);
  // The chain stops at the first negative rv, which the error then reports. Signing follows the
  // setters because the signature covers their fields. Validity starts a day (86400 s) back, so a
  // peer whose clock runs up to a day slow still finds it valid, and ends 3650 days ahead.
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) < 0 ||
      (rv = gnutls_x509_crt_set_serial(crt, self->id_.data(), 16)) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 86400)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 10 * 365 * 86400)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "talvex", 6)) < 0 ||
      (rv = gnutls_x509_crt_set_key(crt, x509key)) < 0 ||
      (rv = gnutls_x509_crt_sign2(crt, crt, x509key, GNUTLS_DIG_SHA512, 0)) < 0 ||
      (rv = gnutls_certificate_set_x509_key(self->cred_, &crt, 1, x509key)) < 0) {
    gnutls_x509_crt_deinit(crt);
    return fail_with("self-signed certificate", rv);
  }
  gnutls_x509_crt_deinit(crt);
  cleanup();
  return std::shared_ptr<const Identity>(std::move(self));
}

// Starts from the "not an Ed25519 key" failure and replaces it either with the id or, when the
// bytes did not parse, with GnuTLS's reason.
Result<EndpointId> peer_key(const gnutls_datum_t& data, bool x509) {
  gnutls_pubkey_t pk = nullptr;
  if (gnutls_pubkey_init(&pk) < 0) return fail("pubkey init");
  int rv = x509 ? gnutls_pubkey_import_x509_raw(pk, &data, GNUTLS_X509_FMT_DER, 0)
                : gnutls_pubkey_import(pk, &data, GNUTLS_X509_FMT_DER);
  Result<EndpointId> out = fail("peer key is not an Ed25519 key");
  if (rv >= 0 && gnutls_pubkey_get_pk_algorithm(pk, nullptr) == GNUTLS_PK_EDDSA_ED25519) {
    gnutls_ecc_curve_t curve{};
    gnutls_datum_t x{nullptr, 0};
    if (gnutls_pubkey_export_ecc_raw2(pk, &curve, &x, nullptr, 0) >= 0) {
      // The size is checked before the fixed 32-byte copy; x is GnuTLS's allocation and is freed
      // whether or not it matched.
      if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
        EndpointId id{};
        std::memcpy(id.data(), x.data, 32);
        out = id;
      }
      gnutls_free(x.data);
    }
  } else if (rv < 0) {
    out = fail(std::string("unreadable peer key: ") + gnutls_strerror(rv));
  }
  gnutls_pubkey_deinit(pk);
  return out;
}

}  // namespace talvex::p2p::detail
