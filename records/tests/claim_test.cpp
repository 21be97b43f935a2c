/*
 * Checks user names and signed name claims, from raw text through canonical form, rule check, byte
 * layout and signature to verification. Signing canonicalizes the name itself, while verification
 * rejects a name that is not already canonical. The tables pin exact error texts and also the
 * order of the checks, so an input with two faults has to report the expected one. The claims take
 * their identity from the public key of one shared seed, which is what ties endpoint_id to the
 * signature.
 */
#include <gtest/gtest.h>

#include "talvex/records/claim.hpp"
#include "test_support.hpp"

namespace talvex::records {
namespace {

using testing::seed_of;

const auto kClaimSeed = seed_of(3);

// Folds success into "ok", so one table can hold accepted and rejected names side by side.
std::string rule_message(std::string_view name) {
  auto r = validate_username(name);
  return r ? std::string("ok") : r.error().full();
}

// White space is trimmed at both ends, including multi-byte Unicode spaces, but kept inside, as "a
// b" shows. Only ASCII letters are lowered, so a name starting with É comes back unchanged and is
// left for the rules to refuse. Some literals are split in two because a hex escape would
// otherwise swallow a following letter such as 'c' or 'e'.
TEST(UsernameTest, Canonicalize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Alice_7 ", "alice_7"},
      {"BOB", "bob"},
      {"\xC2\xA0" "carol\xE3\x80\x80", "carol"},       // U+00A0, U+3000
      {"\t\n\v\f\r dave \xC2\x85", "dave"},             // U+0085
      {"\xE2\x80\x80" "e\xE2\x80\x8A", "e"},            // U+2000, U+200A
      {"\xE1\x9A\x80x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "x"},
      {"a b", "a b"},
      {"\xC3\x89mile", "\xC3\x89mile"},                 // É stays
      {"\xE2\x80\x8B" "zw", "\xE2\x80\x8B" "zw"},        // U+200B is not White_Space
      {"\xFF  ", "\xFF"},                                // invalid bytes stay
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonicalize_username(in), out) << in;
}

// Length is checked first and counts bytes, so a lone é gives 2. The first character comes next,
// then a trailing '_', which is why "a__" reports its end and not the pair. The rest is scanned
// from the left and the earliest fault wins: "a-b__c" fails on '-', "a__b-c" on the double
// underscore.
TEST(UsernameTest, RulesInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alice_7", "ok"},
      {"abc", "ok"},
      {"abcdefghijklmnopqrst", "ok"},
      {"a_b_1", "ok"},
      {"ab", "username must be 3-20 characters, got 2"},
      {"", "username must be 3-20 characters, got 0"},
      {"abcdefghijklmnopqrstu", "username must be 3-20 characters, got 21"},
      {"\xC3\xA9", "username must be 3-20 characters, got 2"},
      {"1abc", "username must start with a letter a-z"},
      {"_abc", "username must start with a letter a-z"},
      {"@alice", "username must start with a letter a-z"},
      {"\xC3\x89mile", "username must start with a letter a-z"},
      {"Alice", "username must start with a letter a-z"},
      {"abc_", "username must not end with '_'"},
      {"a__", "username must not end with '_'"},
      {"a__b", "username must not contain consecutive '_'"},
      {"a-b", "username may only contain a-z, 0-9, and '_'"},
      {"a.b", "username may only contain a-z, 0-9, and '_'"},
      {"a b", "username may only contain a-z, 0-9, and '_'"},
      {"aBc", "username may only contain a-z, 0-9, and '_'"},
      {"a-b__c", "username may only contain a-z, 0-9, and '_'"},
      {"a__b-c", "username must not contain consecutive '_'"},
      {"ab\xC3\xA9", "username may only contain a-z, 0-9, and '_'"},
  };
  for (const auto& [name, message] : cases) EXPECT_EQ(rule_message(name), message) << name;
  // Validation alone refuses capitals, so raw input has to pass through canonicalization first.
  EXPECT_EQ(rule_message(canonicalize_username("  Alice_7 ")), "ok");
}

// Pins the wire layout: version, length-prefixed name, 32 raw id bytes, time, sequence number,
// action. That makes 1 + 4 + 32 + 5 + 2 + 1 = 45 bytes. A changed field order or integer encoding
// would make previously signed bytes decode differently.
TEST(ClaimBodyTest, GoldenBytes) {
  ClaimBody b;
  b.username = "abc";
  b.endpoint_id.fill(0x11);
  b.issued_at = 1700000000;
  b.seq = 300;
  b.action = ClaimAction::Claim;
  auto bytes = encode_claim_body(b);
  std::vector<std::uint8_t> expected = {0x01, 0x03, 'a', 'b', 'c'};
  expected.insert(expected.end(), 32, 0x11);
  // The signed time is zigzag encoded, so 1700000000 becomes 3400000000 and takes the five varint
  // bytes 80 C4 9F D5 0C. The unsigned 300 is 2 * 128 + 44, giving AC 02. The last byte is the
  // action.
  for (int x : {0x80, 0xC4, 0x9F, 0xD5, 0x0C, 0xAC, 0x02, 0x00}) {
    expected.push_back(static_cast<std::uint8_t>(x));
  }
  ASSERT_EQ(bytes.size(), 45u);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(*decode_claim_body(bytes), b);

  // Bytes after the action are ignored by the decoder, not reported as an error.
  auto trailing = bytes;
  trailing.push_back(0x42);
  EXPECT_EQ(*decode_claim_body(trailing), b);
  auto bad_action = bytes;
  // The action is the last byte of an unpadded body, so back() reaches it; 2 is past the known
  // values.
  bad_action.back() = 2;
  EXPECT_EQ(decode_claim_body(bad_action).error(), codec::DecodeError::UnknownVariant);
}

TEST(ClaimSignTest, SignsCanonicalNameAndVerifies) {
  const auto id = public_key_of(kClaimSeed);
  auto claim = sign_name_claim("  Alice_7 ", id, 1700000000, 300, ClaimAction::Claim, kClaimSeed);
  ASSERT_TRUE(claim) << claim.error().full();
  EXPECT_EQ(claim->body_bytes[0], 1);
  EXPECT_EQ(claim->body_bytes[1], 7);
  // The name starts after the version and length bytes, so its seven characters lie at offsets 2
  // to 8.
  EXPECT_EQ(std::string(claim->body_bytes.begin() + 2, claim->body_bytes.begin() + 9), "alice_7");
  EXPECT_EQ(claim->sig.size(), 64u);
  auto body = verify_name_claim(*claim);
  ASSERT_TRUE(body) << body.error().full();
  EXPECT_EQ(body->username, "alice_7");
  EXPECT_EQ(body->endpoint_id, id);
  EXPECT_EQ(body->issued_at, 1700000000);
  EXPECT_EQ(body->seq, 300u);
  EXPECT_EQ(body->action, ClaimAction::Claim);

  // The double underscore survives canonicalization, so signing has to stop with the rule's own
  // message and produce no claim.
  auto bad = sign_name_claim("a__b", id, 0, 1, ClaimAction::Claim, kClaimSeed);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().full(), "username must not contain consecutive '_'");
}

// Signs whatever body it is given, without the name checks of sign_name_claim, so tests can build
// correctly signed claims with bad contents. The signature is made before the bytes are moved out.
SignedClaim sign_body(const ClaimBody& b, const std::array<std::uint8_t, 32>& seed = kClaimSeed) {
  auto bytes = encode_claim_body(b);
  auto sig = sign_detached(seed, bytes);
  return {std::move(bytes), std::move(sig)};
}

// Verification goes from cheap to costly: body size, signature length, decoding, version,
// canonical name, name rules, zero id, key validity, signature. Most rows carry a valid signature
// over a bad body, so the message can only come from the step under test.
TEST(ClaimVerifyTest, EachStepInOrder) {
  ClaimBody good;
  good.username = "alice";
  good.endpoint_id = public_key_of(kClaimSeed);
  good.issued_at = 1;
  good.seq = 2;
  // Edits a copy, so each row differs from the good body only by its own change.
  auto with = [&](auto edit) {
    auto b = good;
    edit(b);
    return b;
  };
  // Zero padding after the body is ignored when decoding but is covered by the signature, so the
  // padded bytes have to be what is signed.
  auto padded = [&](std::size_t size) {
    auto bytes = encode_claim_body(good);
    bytes.resize(size, 0);
    return SignedClaim{bytes, sign_detached(kClaimSeed, bytes)};
  };
  struct Row {
    const char* name;
    SignedClaim claim;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"513-byte body and 10-byte sig",
       SignedClaim{std::vector<std::uint8_t>(513), std::vector<std::uint8_t>(10)},
       "claim body_bytes too large: 513 > 512"},
      {"512-byte body passes the size check", padded(512), "ok"},
      {"sig 10 bytes", SignedClaim{encode_claim_body(good), std::vector<std::uint8_t>(10)},
       "claim sig wrong length: 10 != 64"},
      {"undecodable", SignedClaim{{1, 9, 'a'}, std::vector<std::uint8_t>(64)},
       "decode claim body: Hit the end of buffer, expected more data"},
      {"action 2", [&] {
         auto bytes = encode_claim_body(good);
         bytes.back() = 2;
         return SignedClaim{bytes, sign_detached(kClaimSeed, bytes)};
       }(),
       "decode claim body: Could not deserialize the value"},
      {"version 2", sign_body(with([](ClaimBody& b) { b.spec_version = 2; })),
       "claim spec_version 2 != expected 1 (client too old?)"},
      {"capital letter", sign_body(with([](ClaimBody& b) { b.username = "Alice"; })),
       "username in claim is not canonical: Alice"},
      {"surrounding space", sign_body(with([](ClaimBody& b) { b.username = " alice"; })),
       "username in claim is not canonical:  alice"},
      {"rule", sign_body(with([](ClaimBody& b) { b.username = "al-ice"; })),
       "username may only contain a-z, 0-9, and '_'"},
      {"bad name before zero id", sign_body(with([](ClaimBody& b) {
         // Both the name and the id are bad here; the name's message proves it is checked first.
         b.username = "ab";
         b.endpoint_id = {};
       })),
       "username must be 3-20 characters, got 2"},
      {"all-zero id", sign_body(with([](ClaimBody& b) { b.endpoint_id = {}; })),
       "claim endpoint_id is all-zero"},
      {"id not a point", sign_body(with([](ClaimBody& b) { b.endpoint_id = testing::not_a_point(); })),
       "claim endpoint_id is not a valid ed25519 key: point decompression failed"},
      {"signed by another key naming this id", sign_body(good, seed_of(4)),
       "claim signature invalid for endpoint_id"},
      {"release verifies", sign_body(with([](ClaimBody& b) { b.action = ClaimAction::Release; })),
       "ok"},
  };
  for (const auto& row : rows) {
    auto r = verify_name_claim(row.claim);
    EXPECT_EQ(r ? std::string("ok") : r.error().full(), row.message) << row.name;
  }
}

}  // namespace
}  // namespace talvex::records
