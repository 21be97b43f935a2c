/*
 * Encrypts a signed address record so that one recipient can open it. Both ends derive the same
 * key, each from its own seed and the other's Ed25519 id, by way of X25519 and SHA-256. Sealing
 * encodes the record and encrypts it with XChaCha20-Poly1305 under a fresh nonce; opening reverses
 * this. Opening proves the shared key was used but does not check the record's own signature,
 * which remains a separate step for the caller.
 */
#include "talvex/records/seal.hpp"

#include <sodium.h>

#include <cstring>

#include "sodium_init.hpp"
#include "talvex/codec/decode_error.hpp"

namespace talvex::records {

// Moving a std::array copies its bytes, so the source is wiped to leave one copy of the key.
SealKey::SealKey(SealKey&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

SealKey& SealKey::operator=(SealKey&& other) noexcept {
  // Without this test, assigning a key to itself would wipe it.
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

SealKey::~SealKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

namespace {

// Intermediate secrets of one derivation, wiped whichever way it ends.
struct Scratch {
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
  std::array<std::uint8_t, crypto_scalarmult_SCALARBYTES> scalar{};
  std::array<std::uint8_t, crypto_scalarmult_BYTES> shared{};
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    sodium_memzero(digest.data(), digest.size());
    sodium_memzero(scalar.data(), scalar.size());
    sodium_memzero(shared.data(), shared.size());
  }
};

constexpr const char* kBadPeerKey = "peer key is not a valid edwards point";

}  // namespace

// The key is the same for both directions of a pair: A's seed with B's id gives what B's seed with
// A's id gives. Neither id is hashed in, so seal and open need no agreed order.
Result<SealKey> derive_addr_seal_key(Seed own_identity, const EndpointId& other) {
  ensure_sodium();
  if (!is_edwards_point(other)) return fail(kBadPeerKey);
  // The standard conversion also refuses points outside the prime-order subgroup, which no
  // Ed25519 public key made from a seed can be.
  std::array<std::uint8_t, crypto_scalarmult_BYTES> u{};
  if (crypto_sign_ed25519_pk_to_curve25519(u.data(), other.data()) != 0) return fail(kBadPeerKey);

  Scratch s;
  crypto_hash_sha512(s.digest.data(), own_identity.data(), own_identity.size());
  // The first 32 of the 64 digest bytes are the secret scalar Ed25519 itself derives from a seed,
  // so it matches the public key the other side converts.
  std::memcpy(s.scalar.data(), s.digest.data(), s.scalar.size());
  // crypto_scalarmult clamps the scalar itself.
  if (crypto_scalarmult(s.shared.data(), s.scalar.data(), u.data()) != 0) return fail(kBadPeerKey);

  SealKey key;
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  // The label ties the key to this use. Subtracting 1 drops the terminating zero, and sizeof needs
  // kAddrSealLabel to stay an array; on a pointer it would give the pointer's size.
  crypto_hash_sha256_update(&h, reinterpret_cast<const unsigned char*>(kAddrSealLabel),
                            sizeof(kAddrSealLabel) - 1);
  crypto_hash_sha256_update(&h, s.shared.data(), s.shared.size());
  crypto_hash_sha256_final(&h, key.mutable_bytes().data());
  // The hash state has absorbed the shared secret and lies outside Scratch, so it is wiped by
  // hand.
  sodium_memzero(&h, sizeof h);
  return key;
}

Result<SealedAddr> seal_addr_record(Seed own_identity, const EndpointId& recipient,
                                    const SignedAddr& record) {
  TALVEX_TRY(SealKey key, derive_addr_seal_key(own_identity, recipient));
  SealedAddr sealed;
  // The key for a pair does not change between calls, so each sealing needs a new nonce; repeating
  // one would break the cipher's guarantees.
  randombytes_buf(sealed.nonce.data(), sealed.nonce.size());
  // The compact writer cannot fail, so "encode record for seal" has no path here.
  codec::Writer w;
  encode_signed_blob(record, w);
  const auto& plain = w.data();
  // Room for the 16-byte tag: 100 plain bytes need 116.
  sealed.ciphertext.resize(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.ciphertext.data(), &written, plain.data(),
                                                 plain.size(), nullptr, 0, nullptr,
                                                 sealed.nonce.data(), key.bytes().data()) != 0) {
    return fail(Error("encryption failed").context("seal encrypt"));
  }
  sealed.ciphertext.resize(static_cast<std::size_t>(written));
  return sealed;
}

Result<SignedAddr> open_sealed_addr(Seed own_identity, const EndpointId& sender,
                                    const SealedAddr& sealed) {
  TALVEX_TRY(SealKey key, derive_addr_seal_key(own_identity, sender));
  // Guards the unsigned subtraction below, which would wrap to a huge size for a ciphertext
  // shorter than the tag.
  if (sealed.ciphertext.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) {
    return fail(Error("ciphertext shorter than its tag").context("unseal decrypt"));
  }
  std::vector<std::uint8_t> plain(sealed.ciphertext.size() -
                                  crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long read = 0;
  // A wrong sender id, a changed nonce and altered ciphertext end in the same error, since the tag
  // fails to match in each case.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &read, nullptr,
                                                 sealed.ciphertext.data(), sealed.ciphertext.size(),
                                                 nullptr, 0, sealed.nonce.data(),
                                                 key.bytes().data()) != 0) {
    return fail(Error("authentication failed").context("unseal decrypt"));
  }
  plain.resize(static_cast<std::size_t>(read));
  codec::Reader r(plain);
  auto envelope = decode_signed_blob(r);
  if (!envelope) {
    return fail(codec::as_error(envelope.error()).context("decode sealed record"));
  }
  return std::move(envelope).value();
}

}  // namespace talvex::records
