/*
 * Pins down the relay's wire format byte by byte, so that a change which would break existing
 * peers fails here. Frames are a type byte, a two-byte big-endian length and the payload; the
 * tests cover encoding, incremental parsing and the size limits of the types. The login tests then
 * build on those frames to check what a client signs and that the signature holds for nothing
 * else.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "talvex/relay/identity.hpp"
#include "talvex/relay/protocol.hpp"

namespace talvex::relay::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the length high byte first: 40 becomes 0x00 0x28. Nothing ties it to the payload that
// follows, so a test can declare a length without supplying the bytes.
Bytes header(std::uint8_t type, std::size_t len) {
  return {type, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
}

Bytes with_payload(Bytes h, std::size_t n) {
  h.resize(h.size() + n, 0xab);
  return h;
}

// The payload is joined from the parts given: a 32-byte id and a 2-byte datagram make a length of
// 34 and a frame of 37 bytes.
TEST(RelayFrames, EncodeIsTypeLengthPayload) {
  const std::uint8_t token[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(encode_frame(FrameType::ping, {token}), (Bytes{0x20, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(encode_frame(FrameType::auth_ok, {}), (Bytes{0x03, 0x00, 0x00}));
  EndpointId id{};
  id[0] = 0xee;
  const std::uint8_t d[2] = {0x51, 0x52};
  auto f = encode_frame(FrameType::send, {id, d});
  ASSERT_EQ(f.size(), 3u + 32 + 2);
  EXPECT_EQ((Bytes(f.begin(), f.begin() + 4)), (Bytes{0x10, 0x00, 34, 0xee}));
  EXPECT_EQ(f.back(), 0x52);
}

// `incomplete` means a successful parse that yields no frame yet, so the reader should wait for
// more bytes; `bad` means an error, which more bytes cannot mend.
struct ParseCase {
  const char* what;
  Bytes bytes;
  enum { incomplete, ok, bad } expect;
};

// Several bad cases supply only a header, or a single type byte, because such a frame must be
// refused before its payload is waited for. The limits follow from the layouts: a send needs a
// 32-byte id and at least one byte of datagram, so 32 fails and 33 passes; a challenge is a
// version byte and 32 bytes, so 33.
TEST(RelayFrames, ParseChecksTypeAndLength) {
  const ParseCase cases[] = {
      {"nothing", {}, ParseCase::incomplete},
      {"type only", {0x10}, ParseCase::incomplete},
      {"half a header", {0x10, 0x00}, ParseCase::incomplete},
      {"header, payload pending", header(0x10, 40), ParseCase::incomplete},
      {"unknown type", {0x99, 0x00, 0x00}, ParseCase::bad},
      {"unknown type, alone", {0x00}, ParseCase::bad},
      {"send without datagram", with_payload(header(0x10, 32), 32), ParseCase::bad},
      {"send, smallest", with_payload(header(0x10, 33), 33), ParseCase::ok},
      {"send, largest", with_payload(header(0x10, kMaxPayload), kMaxPayload), ParseCase::ok},
      {"send, one too many", header(0x10, kMaxPayload + 1), ParseCase::bad},
      {"length 0xffff", header(0x11, 0xffff), ParseCase::bad},
      {"ping of 7", with_payload(header(0x20, 7), 7), ParseCase::bad},
      {"pong of 8", with_payload(header(0x21, 8), 8), ParseCase::ok},
      {"auth_ok with payload", with_payload(header(0x03, 1), 1), ParseCase::bad},
      {"not_connected of 31", header(0x12, 31), ParseCase::bad},
      {"challenge of 33", with_payload(header(0x01, 33), 33), ParseCase::ok},
      {"refused, reason too long", header(0x04, kMaxReason + 1), ParseCase::bad},
      {"auth without authority", header(0x02, 97), ParseCase::bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = parse_frame(c.bytes);
    if (c.expect == ParseCase::bad) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->has_value(), c.expect == ParseCase::ok);
    if (*r) {
      // The reported size includes the 3-byte header: a pong with 8 bytes of payload gives 11.
      EXPECT_EQ((*r)->size, c.bytes.size());
    }
  }
}

// The size tells the caller where the next frame begins: here 11, the length of the first ping,
// although the buffer holds 22 bytes.
TEST(RelayFrames, ParseTakesOneFrameAtATime) {
  const std::uint8_t t1[8] = {1}, t2[8] = {2};
  auto a = encode_frame(FrameType::ping, {t1});
  auto b = encode_frame(FrameType::pong, {t2});
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  auto r = parse_frame(both);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->frame.type, FrameType::ping);
  EXPECT_EQ((*r)->size, a.size());
  EXPECT_EQ((*r)->frame.payload[0], 1);
}

TEST(RelayLogin, AuthMessageIsDomainAuthorityChallenge) {
  Challenge c;
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i);
  auto m = auth_message("relay.example:7443", c);
  // The zero byte is added as a character, since one inside the literal would end it; char(18) is
  // the length of "relay.example:7443".
  std::string expect_text = std::string("talvex-relay-auth-v1") + '\0' + char(18) + "relay.example:7443";
  Bytes expect(expect_text.begin(), expect_text.end());
  expect.insert(expect.end(), c.begin(), c.end());
  EXPECT_EQ(m, expect);
}

// After the round trip the signature is checked once with the right inputs, then with one input
// changed at a time: the challenge by a single bit, the authority, and the signer's id. Each
// change must make it fail, or a proof could be reused on another connection, at another relay or
// for another client.
TEST(RelayLogin, AuthRoundTripsAndSignatureBindsEverything) {
  auto me = Identity::generate();
  Challenge c{};
  c[5] = 9;
  Auth a{me.id(), me.sign(auth_message("localhost:7443", c)), "localhost:7443"};
  auto frame = encode_auth(a);
  auto parsed = parse_frame(frame);
  ASSERT_TRUE(parsed && *parsed);
  auto back = parse_auth((*parsed)->frame.payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, a.id);
  EXPECT_EQ(back->signature, a.signature);
  EXPECT_EQ(back->authority, a.authority);

  EXPECT_TRUE(verify_signature(me.id(), auth_message("localhost:7443", c), back->signature));
  Challenge other = c;
  other[0] ^= 1;
  EXPECT_FALSE(verify_signature(me.id(), auth_message("localhost:7443", other), back->signature));
  EXPECT_FALSE(verify_signature(me.id(), auth_message("evil.example:7443", c), back->signature));
  EXPECT_FALSE(verify_signature(Identity::generate().id(), auth_message("localhost:7443", c), back->signature));
}

TEST(RelayLogin, AuthWithWrongAuthorityLengthIsRejected) {
  // A zeroed 32-byte id and 64-byte signature; only the authority length after them is wrong,
  // announcing 5 bytes where 3 follow.
  Bytes payload(32 + 64, 0);
  payload.push_back(5);  // says 5 bytes follow
  payload.insert(payload.end(), {'a', 'b', 'c'});
  EXPECT_FALSE(parse_auth(payload));
}

// The challenge payload starts with a version byte. Setting it to 2 must make parsing fail
// although the length is still right.
TEST(RelayLogin, ChallengeCarriesVersion) {
  Challenge c{};
  c[31] = 7;
  auto f = encode_challenge(c);
  auto parsed = parse_frame(f);
  ASSERT_TRUE(parsed && *parsed);
  auto back = parse_challenge((*parsed)->frame.payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  Bytes v2((*parsed)->frame.payload.begin(), (*parsed)->frame.payload.end());
  v2[0] = 2;
  EXPECT_FALSE(parse_challenge(v2));
}

// A client that stores its seed keeps its id, since the key pair is derived from the seed alone.
TEST(RelayIdentity, SeedGivesTheSameKey) {
  auto a = Identity::generate();
  auto seed = a.seed();
  auto b = Identity::from_seed(seed);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(short_id(a.id()).size(), 8u);
}

}  // namespace
}  // namespace talvex::relay::wire
