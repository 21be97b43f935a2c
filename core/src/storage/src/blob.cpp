/*
 * Seals bytes under the at-rest key with libsodium and opens them again. New blobs use
 * XChaCha20-Poly1305 behind a version byte. Opening tries that form first, then falls back to the
 * older ChaCha20-Poly1305 form, which has no version byte.
 */
#include "talvex/storage/blob.hpp"

#include <sodium.h>

#include "sodium_ready.hpp"

namespace talvex::storage {
namespace {
constexpr const char* kAuthFailed = "authentication failed";
}

Result<std::vector<std::uint8_t>> seal_blob(const AtRestKey& key,
                                            std::span<const std::uint8_t> plaintext) {
  sodium_ready();
  std::vector<std::uint8_t> out(plaintext.size() + kBlobOverhead);
  // Byte 0 is the version, bytes 1 to 24 the nonce, and from byte 25 come the ciphertext and its
  // 16-byte tag. open_blob reads by the same offsets, so both must change together.
  out[0] = kBlobVersion;
  std::uint8_t* nonce = out.data() + 1;
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          out.data() + 25, &written, plaintext.data(), plaintext.size(), nullptr, 0, nullptr,
          nonce, key.data()) != 0) {
    return fail("xchacha encrypt: encryption failed");
  }
  return out;
}

Result<std::vector<std::uint8_t>> open_blob(const AtRestKey& key,
                                            std::span<const std::uint8_t> blob) {
  const std::size_t n = blob.size();
  if (n == 0) return fail("ciphertext too short");
  if (blob[0] == kBlobVersion && n >= kBlobOverhead) {
    std::vector<std::uint8_t> plain(n - kBlobOverhead);
    unsigned long long len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, blob.data() + 25,
                                                   n - 25, nullptr, 0, blob.data() + 1,
                                                   key.data()) == 0) {
      return plain;
    }
    // Not the current form under this key: a legacy blob may start with 0x01 too.
  } else if (n < kLegacyBlobOverhead) {
    return fail("ciphertext too short");
  }
  // The legacy layout is a 12-byte nonce, then ciphertext and tag from byte 12. The length checks
  // above keep this subtraction from wrapping around.
  std::vector<std::uint8_t> plain(n - kLegacyBlobOverhead);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, blob.data() + 12,
                                                n - 12, nullptr, 0, blob.data(),
                                                key.data()) != 0) {
    return fail(std::string("decrypt: ") + kAuthFailed);
  }
  return plain;
}

}  // namespace talvex::storage
