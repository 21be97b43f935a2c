/*
 * Stretches a passphrase and salt into the at-rest key with Argon2id; the same key comes out only
 * for the same passphrase, salt and cost parameters.
 */
#include "talvex/storage/kdf.hpp"

#include <sodium.h>

#include <string>

#include "sodium_ready.hpp"

namespace talvex::storage {

Result<AtRestKey> derive_at_rest_key(std::string_view passphrase,
                                     std::span<const std::uint8_t, kSaltBytes> salt,
                                     const KdfParams& params) {
  sodium_ready();
  // crypto_pwhash takes the salt as a bare pointer, so a shorter span would be read past its end.
  static_assert(kSaltBytes == crypto_pwhash_argon2id_SALTBYTES);
  if (params.iterations < crypto_pwhash_argon2id_OPSLIMIT_MIN ||
      params.memory_kib * 1024 < crypto_pwhash_argon2id_MEMLIMIT_MIN) {
    return fail("argon2: parameters out of range");
  }
  AtRestKey key;
  if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(), salt.data(),
                    params.iterations, static_cast<std::size_t>(params.memory_kib * 1024),
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return fail("argon2: key derivation failed (out of memory)");
  }
  return key;
}

}  // namespace talvex::storage
