/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes them
 * as PEM files for a relay and its clients. Key and Cert own the GnuTLS handles and free them on
 * destruction. make_test_certs() fills in the authority and signs it, then does the same for the
 * server certificate, and exports last. Fields have to be set before signing, because the
 * signature covers them.
 */
#include "test_certs.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <fstream>
#include <stdexcept>

namespace talvex::relay::testing {
namespace {

// GnuTLS reports errors as negative numbers, so zero and positive results pass.
void check(int r, const char* what) {
  if (r < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(r));
}

// Passed by reference, since a copy would free the same handle twice.
struct Key {
  Key() {
    check(gnutls_x509_privkey_init(&k), "privkey init");
    check(gnutls_x509_privkey_generate(k, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "privkey generate");
  }
  ~Key() { gnutls_x509_privkey_deinit(k); }
  gnutls_x509_privkey_t k;
};

// Sets what both certificates have in common; issuer, usage and signature are left to
// make_test_certs().
struct Cert {
  Cert(const std::string& cn, Key& key, int serial) {
    check(gnutls_x509_crt_init(&c), "crt init");
    check(gnutls_x509_crt_set_version(c, 3), "version");
    // The serial is a single byte; the authority uses 1 and the server certificate 2, so they
    // differ under one issuer.
    unsigned char s[1] = {static_cast<unsigned char>(serial)};
    check(gnutls_x509_crt_set_serial(c, s, sizeof s), "serial");
    auto now = std::time(nullptr);
    // Starting an hour back makes the certificate valid at once even if clocks differ a little; it
    // lasts one day from now.
    check(gnutls_x509_crt_set_activation_time(c, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(c, now + 86400), "expiration");
    check(gnutls_x509_crt_set_dn_by_oid(c, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(), static_cast<unsigned>(cn.size())),
          "dn");
    check(gnutls_x509_crt_set_key(c, key.k), "key");
    unsigned char id[64];
    // Holds the capacity going in and the real length coming out.
    size_t id_size = sizeof id;
    check(gnutls_x509_crt_get_key_id(c, 0, id, &id_size), "key id");
    check(gnutls_x509_crt_set_subject_key_id(c, id, id_size), "subject key id");
  }
  ~Cert() { gnutls_x509_crt_deinit(c); }
  gnutls_x509_crt_t c;
};

void write_pem(const std::string& path, gnutls_datum_t d) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(d.data), d.size);
  // Takes over the exported buffer and frees it before the check below, so a failed write does not
  // leak it.
  gnutls_free(d.data);
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

TestCerts make_test_certs(const TempDir& dir, const std::string& prefix, const std::string& dns_name) {
  Key ca_key, leaf_key;
  Cert ca("Talvex test CA " + prefix, ca_key, 1);
  // Marks this as an authority with no limit on chain length; verifiers refuse an issuer without
  // that mark.
  check(gnutls_x509_crt_set_basic_constraints(ca.c, 1, -1), "ca constraints");
  check(gnutls_x509_crt_set_key_usage(ca.c, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "ca usage");
  // The authority is its own issuer, hence ca.c twice.
  check(gnutls_x509_crt_sign2(ca.c, ca.c, ca_key.k, GNUTLS_DIG_SHA256, 0), "ca sign");

  Cert leaf(dns_name, leaf_key, 2);
  check(gnutls_x509_crt_set_basic_constraints(leaf.c, 0, -1), "leaf constraints");
  check(gnutls_x509_crt_set_key_usage(leaf.c, GNUTLS_KEY_DIGITAL_SIGNATURE), "leaf usage");
  check(gnutls_x509_crt_set_key_purpose_oid(leaf.c, GNUTLS_KP_TLS_WWW_SERVER, 0), "leaf purpose");
  check(gnutls_x509_crt_set_subject_alt_name(leaf.c, GNUTLS_SAN_DNSNAME, dns_name.data(),
                                             static_cast<unsigned>(dns_name.size()), GNUTLS_FSAN_SET),
        "leaf san");
  unsigned char ca_id[64];
  size_t ca_id_size = sizeof ca_id;
  check(gnutls_x509_crt_get_subject_key_id(ca.c, ca_id, &ca_id_size, nullptr), "ca key id");
  // Repeats the authority's subject key id, which lets a verifier pair the two certificates.
  check(gnutls_x509_crt_set_authority_key_id(leaf.c, ca_id, ca_id_size), "authority key id");
  check(gnutls_x509_crt_sign2(leaf.c, ca.c, ca_key.k, GNUTLS_DIG_SHA256, 0), "leaf sign");

  TestCerts out{dir.file(prefix + "-ca.pem"), dir.file(prefix + "-cert.pem"), dir.file(prefix + "-key.pem")};
  gnutls_datum_t d{};
  check(gnutls_x509_crt_export2(ca.c, GNUTLS_X509_FMT_PEM, &d), "export ca");
  write_pem(out.ca_file, d);
  check(gnutls_x509_crt_export2(leaf.c, GNUTLS_X509_FMT_PEM, &d), "export leaf");
  write_pem(out.cert_file, d);
  // Only the server's key is written; the authority's key is gone when this function returns.
  check(gnutls_x509_privkey_export2(leaf_key.k, GNUTLS_X509_FMT_PEM, &d), "export key");
  write_pem(out.key_file, d);
  return out;
}

}  // namespace talvex::relay::testing
