/*
 * Checks sealing of address records between two peers: deriving the pair's key, sealing a signed
 * record, opening it on the other side, and the errors when something does not fit. Each side
 * combines its own seed with the other's public key and reaches the same key. Opening decrypts
 * first and decodes the envelope afterwards, so the two failures have separate messages.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "talvex/records/seal.hpp"
#include "test_support.hpp"

namespace talvex::records {
namespace {

using testing::seed_of;

const auto kA = seed_of(1);
const auto kB = seed_of(2);
const auto kC = seed_of(3);

// Copies the key out for comparison; the result must hold a key, so callers assert that first.
std::vector<std::uint8_t> key_bytes(const Result<SealKey>& k) {
  return {k->bytes().begin(), k->bytes().end()};
}

SignedAddr private_record() {
  auto r = build_private_addr_record(kA, "https://relay.example", 4,
                                     {testing::direct("10.0.0.7", 4000)}, 0);
  return std::move(r).value();
}

TEST(SealTest, KeyIsSymmetricPerPair) {
  auto ab = derive_addr_seal_key(kA, public_key_of(kB));
  auto ba = derive_addr_seal_key(kB, public_key_of(kA));
  auto ac = derive_addr_seal_key(kA, public_key_of(kC));
  ASSERT_TRUE(ab && ba && ac);
  EXPECT_EQ(key_bytes(ab), key_bytes(ba));
  EXPECT_NE(key_bytes(ab), key_bytes(ac));
}

TEST(SealTest, RoundTripKeepsBytes) {
  const auto record = private_record();
  auto sealed = seal_addr_record(kA, public_key_of(kB), record);
  ASSERT_TRUE(sealed) << sealed.error().full();
  codec::Writer w;
  encode_signed_blob(record, w);
  // The ciphertext is as long as the encoded envelope plus the 16-byte Poly1305 tag.
  EXPECT_EQ(sealed->ciphertext.size(), w.data().size() + 16);
  auto opened = open_sealed_addr(kB, public_key_of(kA), *sealed);
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_EQ(*opened, record);

  // Sealing the same record twice has to use a new nonce, because repeating one under the same
  // pair key would break the cipher's protection.
  auto again = seal_addr_record(kA, public_key_of(kB), record);
  EXPECT_NE(again->nonce, sealed->nonce);
  EXPECT_NE(again->ciphertext, sealed->ciphertext);
}

TEST(SealTest, TamperingAndWrongPeerFailToOpen) {
  const auto sealed = *seal_addr_record(kA, public_key_of(kB), private_record());
  auto flipped_nonce = sealed;
  flipped_nonce.nonce[5] ^= 0x01;
  auto flipped_body = sealed;
  flipped_body.ciphertext[3] ^= 0x80;
  auto flipped_tag = sealed;
  // The tag sits at the end of the ciphertext, so the last byte belongs to it.
  flipped_tag.ciphertext.back() ^= 0x01;
  auto short_ct = sealed;
  // One byte less than a tag, so there is nothing to decrypt; the error is still the ordinary
  // decrypt failure.
  short_ct.ciphertext.resize(15);
  const std::vector<std::pair<const char*, SealedAddr>> cases = {
      {"nonce", flipped_nonce}, {"ciphertext", flipped_body}, {"tag", flipped_tag},
      {"shorter than the tag", short_ct}};
  for (const auto& [name, s] : cases) {
    auto r = open_sealed_addr(kB, public_key_of(kA), s);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "unseal decrypt") << name;
    EXPECT_EQ(r.error().full().rfind("unseal decrypt: ", 0), 0u) << name;
  }
  // C's public key is valid, so a key is derived, but it is not the one used for sealing and
  // authentication fails.
  auto wrong_peer = open_sealed_addr(kB, public_key_of(kC), sealed);
  ASSERT_FALSE(wrong_peer);
  EXPECT_EQ(wrong_peer.error().message(), "unseal decrypt");
}

TEST(SealTest, PeerKeyThatIsNoPoint) {
  auto k = derive_addr_seal_key(kA, testing::not_a_point());
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().full(), "peer key is not a valid edwards point");
  // Sealing passes on the key derivation error unchanged.
  auto s = seal_addr_record(kA, testing::not_a_point(), private_record());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().full(), "peer key is not a valid edwards point");
  // The neutral point decompresses but gives no usable shared secret.
  EXPECT_FALSE(derive_addr_seal_key(kA, EndpointId{1}));
}

TEST(SealTest, PlaintextThatIsNoEnvelope) {
  // Sealed by hand with the pair's key: a single byte cannot hold an envelope.
  auto key = derive_addr_seal_key(kA, public_key_of(kB));
  SealedAddr s;
  // Read as an envelope, 5 announces a five-byte body with nothing behind it.
  std::vector<std::uint8_t> plain = {0x05};
  s.ciphertext.resize(plain.size() + 16);
  unsigned long long n = 0;
  // No additional data is passed, matching what opening expects; otherwise the tag check would
  // fail before the decoder is reached.
  crypto_aead_xchacha20poly1305_ietf_encrypt(s.ciphertext.data(), &n, plain.data(), plain.size(),
                                             nullptr, 0, nullptr, s.nonce.data(),
                                             key->bytes().data());
  auto r = open_sealed_addr(kB, public_key_of(kA), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "decode sealed record: Hit the end of buffer, expected more data");
}

}  // namespace
}  // namespace talvex::records
