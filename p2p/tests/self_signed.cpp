/*
 * Makes an Ed25519 key, signs a certificate for "localhost" with that same key and writes both as
 * PEM. The GnuTLS calls form one && chain, so the first failure skips the rest and leaves both
 * files unwritten, while the cleanup below runs either way.
 */
#include "self_signed.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <fstream>
#include <string>

namespace talvex::p2p::testing {

bool write_self_signed(const std::filesystem::path& key_file, const std::filesystem::path& cert_file) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_datum_t k{}, c{};
  // Signing follows every setter because the signature covers those fields. The validity begins an
  // hour back, which tolerates a slightly slow clock.
  bool ok = gnutls_x509_privkey_init(&key) == 0 &&
            gnutls_x509_privkey_generate(key, GNUTLS_PK_EDDSA_ED25519, 256, 0) == 0 &&
            gnutls_x509_crt_init(&crt) == 0 && gnutls_x509_crt_set_version(crt, 3) == 0 &&
            gnutls_x509_crt_set_serial(crt, "\x01", 1) == 0 &&
            gnutls_x509_crt_set_activation_time(crt, std::time(nullptr) - 3600) == 0 &&
            gnutls_x509_crt_set_expiration_time(crt, std::time(nullptr) + 86400) == 0 &&
            gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "localhost", 9) == 0 &&
            gnutls_x509_crt_set_key(crt, key) == 0 &&
            gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA512, 0) == 0 &&
            gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &k) == 0 &&
            gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &c) == 0;
  if (ok) {
    std::ofstream(key_file) << std::string(reinterpret_cast<char*>(k.data), k.size);
    std::ofstream(cert_file) << std::string(reinterpret_cast<char*>(c.data), c.size);
  }
  // Both datums start zeroed, so after an early failure these calls free null.
  gnutls_free(k.data);
  gnutls_free(c.data);
  if (crt) gnutls_x509_crt_deinit(crt);
  if (key) gnutls_x509_privkey_deinit(key);
  return ok;
}

}  // namespace talvex::p2p::testing
