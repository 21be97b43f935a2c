/*
 * Checks which signed manifests verify_manifest accepts, what exact error text it gives for the
 * others, and how an envelope looks on the wire. The table test builds an envelope for each case,
 * often alters its body bytes or signatures afterwards, and compares the outcome with the expected
 * message. Two helpers produce signatures whose arithmetic holds but which must still not count.
 * The remaining tests cover the size limit, the returned fields and envelope coding, which carries
 * signatures without checking them.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>

#include "talvex/update/manifest.hpp"
#include "talvex/update/release_keys.hpp"
#include "talvex/update/testing/test_signer.hpp"

namespace talvex::update {
namespace {

using testing::encode_manifest_body;
using testing::sign_with_test_key;
using testing::signed_envelope;
using testing::test_key_id;

// Indexes into the test key set, as the test signer helpers take them, not key ids; those come
// from test_key_id.
constexpr std::size_t K1 = 0, K2 = 1, K3 = 2;

// Passes once two distinct keys sign it: spec_version is the expected 2 and no key is excluded.
// Tests change only the fields they are about.
ManifestBody sample_body() {
  ManifestBody body;
  body.spec_version = 2;
  body.manifest_seq = 7;
  body.version = "0.2.14";
  body.sha256.fill(0xAB);
  body.built_at = 1700000000;
  body.expires_at = 1800000000;
  body.aux_text = "notes";
  body.binary_size = 123456;
  body.target_triple = "x86_64-unknown-linux-gnu";
  body.channel = "stable";
  return body;
}

// Copies exactly eight characters without looking for the terminator, so a shorter literal would
// be read past its end.
KeyId key_id(const char* text) {
  KeyId id{};
  std::copy(text, text + 8, id.begin());
  return id;
}

// Has to match the verifier's message letter for letter, since the table compares the whole text.
// n counts distinct keys, so a key that signs twice still gives threshold(1).
std::string threshold(std::size_t n) {
  return "threshold not met: " + std::to_string(n) + " distinct valid signature(s), need 2";
}

// The signature scalar S is 32 little-endian bytes; S + L is the same scalar, non-canonical.
std::vector<std::uint8_t> add_group_order(std::vector<std::uint8_t> sig) {
  // Least significant byte first, to line up with S in bytes 32 to 63 of the signature.
  static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                          0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                          0,    0,    0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0x10};
  // A byte sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1: 0x20 + 0xed = 0x10d leaves
  // 0x0d and carries 1. S is below L and L is just over 2^252, so the total fits in 32 bytes and
  // the last carry is 0.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + kL[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

// R = the identity point (small order) and S = H(R || A || M) * a: it satisfies S*B = R + h*A,
// so a verifier that only checks the equation would accept it.
ManifestSignature small_order_r_signature(std::size_t index, const std::vector<std::uint8_t>& body) {
  // A point is encoded as its little-endian y with the sign of x in the top bit. The identity has
  // x = 0 and y = 1, hence a 1 followed by 31 zeros.
  std::array<std::uint8_t, 32> r{};
  r[0] = 1;
  const auto pk = testing::test_public_key(index);
  const auto seed = testing::test_seed(index);

  // Ed25519 takes the secret scalar from the first half of SHA-512(seed) and clamps it: 248 clears
  // the low three bits, 127 clears bit 255 and 64 sets bit 254. Without these steps the scalar
  // would not belong to pk.
  std::array<std::uint8_t, 64> az{};
  crypto_hash_sha512(az.data(), seed.data(), seed.size());
  az[0] &= 248;
  az[31] &= 127;
  az[31] |= 64;
  // scalar_reduce reads 64 bytes, so the 32-byte scalar is extended with zeros; the second half of
  // az is not part of it. Reducing modulo L leaves a*B unchanged because B has order L.
  std::array<std::uint8_t, 64> a_wide{};
  std::copy(az.begin(), az.begin() + 32, a_wide.begin());
  std::array<std::uint8_t, 32> a{};
  crypto_core_ed25519_scalar_reduce(a.data(), a_wide.data());

  // The verifier hashes R, A and M in this order, so any other order would give a different h and
  // the equation would fail.
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, r.data(), r.size());
  crypto_hash_sha512_update(&st, pk.data(), pk.size());
  crypto_hash_sha512_update(&st, body.data(), body.size());
  std::array<std::uint8_t, 64> h_wide{};
  crypto_hash_sha512_final(&st, h_wide.data());
  std::array<std::uint8_t, 32> h{};
  crypto_core_ed25519_scalar_reduce(h.data(), h_wide.data());

  // R is the identity, which means a nonce of 0, so the usual S = r + h*a shrinks to h*a. The
  // product is reduced modulo L, so S is canonical and R alone is left to object to.
  std::array<std::uint8_t, 32> s{};
  crypto_core_ed25519_scalar_mul(s.data(), h.data(), a.data());

  // The equation does hold: S*B == h*A (+ identity).
  std::array<std::uint8_t, 32> sb{}, ha{};
  // Clamping would change s and h, hence the noclamp variants. ASSERT macros need a void function,
  // so these checks use EXPECT.
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), s.data()), 0);
  EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(ha.data(), h.data(), pk.data()), 0);
  EXPECT_EQ(sb, ha);

  ManifestSignature sig;
  sig.key_id = test_key_id(index);
  sig.sig.assign(r.begin(), r.end());
  sig.sig.insert(sig.sig.end(), s.begin(), s.end());
  return sig;
}

// make runs when the loop reaches the case, so an envelope is built and altered just before it is
// verified.
struct VerifyCase {
  const char* name;
  std::function<ManifestEnvelope()> make;
  const char* error;  // nullptr: passes
};

TEST(VerifyManifest, Table) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const ManifestBody body = sample_body();
  // The key lists are vectors: a copied initializer_list would outlive its array.
  const auto valid = [&](std::vector<std::size_t> keys) {
    return [=] { return signed_envelope(body, keys); };
  };
  const auto with_body = [](ManifestBody b, std::vector<std::size_t> keys) {
    return [=] { return signed_envelope(b, keys); };
  };
  // The exclusion list is part of the signed body. K1 and K3 both sign this one correctly, but K3
  // does not count, which leaves 1.
  ManifestBody excludes_k3 = body;
  excludes_k3.excluded_key_ids = {test_key_id(K3)};
  ManifestBody excludes_k1_k2 = body;
  // The id that matches no key must not disturb the count: of three signers only K3 remains, again
  // 1.
  excludes_k1_k2.excluded_key_ids = {test_key_id(K1), test_key_id(K2), key_id("UNKNOWN_")};
  ManifestBody old_format = body;
  old_format.spec_version = 1;

  // The cases keep pointers into these strings, so both must outlive the array; a temporary's
  // c_str() would dangle.
  const std::string t0 = threshold(0), t1 = threshold(1);
  const VerifyCase cases[] = {
      {"K1 and K2", valid({K1, K2}), nullptr},
      {"K1 and K3", valid({K1, K3}), nullptr},
      {"all three", valid({K3, K2, K1}), nullptr},
      {"no signatures", valid({}), t0.c_str()},
      {"one signature", valid({K1}), t1.c_str()},
      {"the same key twice", valid({K2, K2}), t1.c_str()},
      {"K3 excluded", with_body(excludes_k3, {K1, K3}), t1.c_str()},
      {"K1 and K2 excluded", with_body(excludes_k1_k2, {K1, K2, K3}), t1.c_str()},
      {"spec version 1", with_body(old_format, {K1, K2, K3}),
       "manifest spec_version 1 != expected 2 (client too old?)"},
      {"ignored beside two valid ones",
       [&] {
         // The three unusable entries come first, so the verifier has to go on past them to reach
         // K1 and K2. Flipping a bit of byte 10 damages the R half.
         auto env = signed_envelope(body, {});
         auto foreign = sign_with_test_key(K1, env.body_bytes);
         foreign.key_id = key_id("DEV-K04_");
         auto short_sig = sign_with_test_key(K3, env.body_bytes);
         short_sig.sig.pop_back();
         auto wrong = sign_with_test_key(K3, env.body_bytes);
         wrong.sig[10] ^= 1;
         env.signatures = {foreign, short_sig, wrong, sign_with_test_key(K1, env.body_bytes),
                           sign_with_test_key(K2, env.body_bytes)};
         return env;
       },
       nullptr},
      {"a valid signature under a foreign id",
       [&] {
         auto env = signed_envelope(body, {K2});
         auto foreign = sign_with_test_key(K1, env.body_bytes);
         foreign.key_id = key_id("DEV-K04_");
         env.signatures.push_back(foreign);
         return env;
       },
       t1.c_str()},
      {"K1's signature labelled K3",
       [&] {
         auto env = signed_envelope(body, {K2});
         // The id selects the key to check against. K1's signature fails under K3's key, so only
         // K2 counts.
         auto moved = sign_with_test_key(K1, env.body_bytes);
         moved.key_id = test_key_id(K3);
         env.signatures.push_back(moved);
         return env;
       },
       t1.c_str()},
      {"65-byte signature",
       [&] {
         auto env = signed_envelope(body, {K1});
         // The first 64 bytes are a valid signature, so cutting the entry to length instead of
         // refusing it would raise the count to 2.
         auto longer = sign_with_test_key(K2, env.body_bytes);
         longer.sig.push_back(0);
         env.signatures.push_back(longer);
         return env;
       },
       t1.c_str()},
      {"non-canonical S",
       [&] {
         auto env = signed_envelope(body, {K2});
         auto sig = sign_with_test_key(K1, env.body_bytes);
         sig.sig = add_group_order(sig.sig);
         env.signatures.push_back(sig);
         return env;
       },
       t1.c_str()},
      {"small-order R",
       [&] {
         auto env = signed_envelope(body, {K2});
         env.signatures.push_back(small_order_r_signature(K1, env.body_bytes));
         return env;
       },
       t1.c_str()},
      {"signed without the trailing byte",
       [&] {
         auto env = signed_envelope(body, {});
         // Copied before the extra byte is appended, so both signatures cover a shorter message
         // than the envelope carries.
         const auto signed_part = env.body_bytes;
         env.body_bytes.push_back(0x55);
         env.signatures = {sign_with_test_key(K1, signed_part), sign_with_test_key(K2, signed_part)};
         return env;
       },
       t0.c_str()},
      {"signed trailing byte",
       [&] {
         auto env = signed_envelope(body, {});
         // Signatures cover the raw body bytes, and the body decoder ignores what follows the last
         // field, so a signed extra byte does no harm.
         env.body_bytes.push_back(0x55);
         env.signatures = {sign_with_test_key(K1, env.body_bytes),
                           sign_with_test_key(K3, env.body_bytes)};
         return env;
       },
       nullptr},
      {"body does not decode",
       [&] {
         auto env = signed_envelope(body, {});
         env.body_bytes.resize(5);
         env.signatures = {sign_with_test_key(K1, env.body_bytes),
                           sign_with_test_key(K2, env.body_bytes)};
         return env;
       },
       "decode manifest body: Hit the end of buffer, expected more data"},
      {"body of 16385 bytes without signatures",
       [] {
         ManifestEnvelope env;
         env.body_bytes.assign(16385, 0);
         return env;
       },
       "manifest body_bytes too large: 16385 > 16384"},
      {"17 signatures over a body that does not decode",
       [] {
         ManifestEnvelope env;
         // This body cannot be decoded either, so the expected message fixes the order: signatures
         // are counted before the body is decoded.
         env.body_bytes = {0xFF};
         env.signatures.resize(17);
         return env;
       },
       "too many signatures: 17 > 16"},
      {"16 signatures, two valid",
       [&] {
         auto env = signed_envelope(body, {K1, K2});
         // Adds 14 default entries with empty signatures, which reach the limit of 16 without
         // going over it.
         env.signatures.resize(16);
         return env;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    const auto result = verify_manifest(c.make());
    if (c.error == nullptr) {
      // ASSERT ends the whole table at the first wrong outcome, because the next line reads a
      // value that would not exist.
      ASSERT_TRUE(result) << c.name << ": " << result.error().full();
      EXPECT_EQ(result->version, "0.2.14") << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().full(), c.error) << c.name;
    }
  }
}

TEST(VerifyManifest, BodyOfExactlyTheLimitPasses) {
  ManifestBody body = sample_body();
  const std::size_t base = encode_manifest_body(body).size();
  // The length prefix of aux_text grows from 1 to 2 bytes once it passes 127.
  body.aux_text.assign(kMaxBodyBytes - base + body.aux_text.size() - 1, 'x');
  const auto env = signed_envelope(body, {K1, K2});
  ASSERT_EQ(env.body_bytes.size(), kMaxBodyBytes);
  const auto result = verify_manifest(env);
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(*result, body);
}

TEST(VerifyManifest, ReturnsEveryFieldAsSigned) {
  ManifestBody body = sample_body();
  // A negative time shows that the sign survives coding, and the excluded id belongs to neither
  // signer, so the threshold is still met.
  body.built_at = -5;
  body.excluded_key_ids = {key_id("OLD-KEY_")};
  const auto result = verify_manifest(signed_envelope(body, {K1, K2}));
  ASSERT_TRUE(result) << result.error().full();
  EXPECT_EQ(*result, body);
}

TEST(ManifestEnvelope, RoundTripAndTrailingBytes) {
  auto env = signed_envelope(sample_body(), {K1, K3});
  // A 3-byte signature under an unknown id has to survive, since decoding an envelope judges
  // neither.
  env.signatures.push_back({key_id("ANYTHING"), {1, 2, 3}});
  auto bytes = encode_manifest_envelope(env);
  auto decoded = decode_manifest_envelope(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, env);
  bytes.push_back(0x99);
  decoded = decode_manifest_envelope(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, env);
  EXPECT_EQ(encode_manifest_envelope(*decoded), encode_manifest_envelope(env));

  // Drops the 0x99 and the last two signature bytes, so the length prefix promises 3 bytes where 1
  // is left.
  bytes.resize(bytes.size() - 3);
  decoded = decode_manifest_envelope(bytes);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), codec::DecodeError::InputTooShort);
}

TEST(ManifestEnvelope, WireForm) {
  ManifestEnvelope env;
  env.body_bytes = {0x02, 0x07};
  env.signatures = {{key_id("DEV-K01_"), {0xAA, 0xBB}}};
  // Body length 2 and its bytes, signature count 1, the key id as eight raw bytes without a
  // length, then signature length 2 and its bytes.
  const std::vector<std::uint8_t> want = {0x02, 0x02, 0x07, 0x01, 'D', 'E', 'V', '-',
                                          'K',  '0',  '1',  '_',  0x02, 0xAA, 0xBB};
  EXPECT_EQ(encode_manifest_envelope(env), want);
}

}  // namespace
}  // namespace talvex::update
