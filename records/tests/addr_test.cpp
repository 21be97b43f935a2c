/*
 * Tests address records from body bytes to dialable addresses. The verification tests pin both the
 * checks and their order by comparing exact error texts, since a record can break several rules at
 * once. Others fix the wire layout byte by byte, reading of the older layout, sorting and
 * deduplication, saturating expiry and the global-address ranges. Helpers build a good body from a
 * fixed seed, and each case then changes what it is about.
 */
#include <gtest/gtest.h>

#include <limits>

#include "talvex/records/addr.hpp"
#include "test_support.hpp"

namespace talvex::records {
namespace {

using testing::body_for;
using testing::direct;
using testing::ip;
using testing::seed_of;
using testing::signed_bytes;

const auto kSeed = seed_of(7);

// Reduces the result to a string, so that one table can hold successes and failures alike.
std::string verify_message(const SignedAddr& record) {
  auto r = verify_addr_record(record);
  return r ? std::string("ok") : r.error().full();
}

// A relay URL that makes the encoded body exactly `size` bytes.
std::string relay_for_body_size(std::size_t size) {
  // Found by trial because the URL's length prefix also grows, from one byte to two at 128
  // characters. The bound of 1100 is enough for the sizes near 1024 used here, as the URL itself
  // is part of the body.
  for (std::size_t n = 0; n < 1100; ++n) {
    auto b = body_for(kSeed);
    b.relay_url = std::string(n, 'r');
    if (encode_addr_body(b).size() == size) return *b.relay_url;
  }
  // Stops the test instead of letting it continue with a body of the wrong size.
  throw std::runtime_error("no relay length fits");
}

TEST(AddrVerifyTest, EachStepInOrder) {
  const auto good = body_for(kSeed);
  // Works on a copy, so an edit for one row does not leak into the next.
  auto with = [&](auto edit) {
    auto b = good;
    edit(b);
    return b;
  };
  auto sign_body = [&](const AddrBody& b) { return signed_bytes(kSeed, encode_addr_body(b)); };
  // The helper starts from the same body_for(kSeed) as good, so swapping in its URL gives exactly
  // 1025 bytes.
  auto big = with([](AddrBody& b) { b.relay_url = relay_for_body_size(1025); });

  auto zero_id_random_sig = [&] {
    auto b = with([](AddrBody& x) { x.endpoint_id = {}; });
    // The signature has the right length but matches nothing, so the expected all-zero message
    // shows that the id is checked before the signature.
    return SignedAddr{encode_addr_body(b), std::vector<std::uint8_t>(64, 0x5A)};
  }();
  auto bad_point = [&] {
    auto b = with([](AddrBody& x) { x.endpoint_id = testing::not_a_point(); });
    return sign_body(b);
  }();
  auto tampered_seq = [&] {
    // The signature is made for seq 5 and kept while the body changes to seq 6. Both values take
    // one byte, so neither the length nor the decoding can explain the refusal.
    auto rec = sign_body(with([](AddrBody& b) { b.seq = 5; }));
    auto b = good;
    b.seq = 6;  // same length on the wire
    auto bytes = encode_addr_body(b);
    EXPECT_EQ(bytes.size(), rec.body_bytes.size());
    rec.body_bytes = bytes;
    return rec;
  }();
  auto field8_two = [&] {
    auto bytes = encode_addr_body(good);
    bytes[bytes.size() - 2] = 2;  // `private`, before the one-byte `has_direct_addr`
    // Signed again after the edit, so the failure comes from decoding the bool and not from a
    // stale signature.
    return signed_bytes(kSeed, bytes);
  }();
  auto small_order_key = [&] {
    // This encoding does decompress, so the record passes the point check and is refused at the
    // signature step.
    auto b = with([](AddrBody& x) { x.endpoint_id = {1}; });  // the neutral point
    return sign_body(b);
  }();
  auto other_signer = [&] {
    auto b = good;
    // The body still names the id of kSeed while seed 8 signs it.
    return signed_bytes(seed_of(8), encode_addr_body(b));
  }();

  struct Row {
    const char* name;
    SignedAddr record;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"body 1025 bytes", sign_body(big), "addr body_bytes too large: 1025 > 1024"},
      {"body too large wins over sig length",
       SignedAddr{encode_addr_body(big), std::vector<std::uint8_t>(10)},
       "addr body_bytes too large: 1025 > 1024"},
      {"sig 63 bytes", SignedAddr{encode_addr_body(good), std::vector<std::uint8_t>(63)},
       "addr sig wrong length: 63 != 64"},
      {"sig 65 bytes before decoding", SignedAddr{{0xFF}, std::vector<std::uint8_t>(65)},
       "addr sig wrong length: 65 != 64"},
      {"undecodable body", signed_bytes(kSeed, {2}),
       "decode addr body: Hit the end of buffer, expected more data"},
      {"field 8 is 2", field8_two, "decode addr body: Found a bool that wasn't 0 or 1"},
      {"bad option tag", signed_bytes(kSeed, [&] {
         auto bytes = encode_addr_body(good);
         // Index 33 follows one version byte and 32 id bytes, which makes it the option tag of the
         // relay URL.
         bytes[33] = 2;
         return bytes;
       }()),
       "decode addr body: Found an Option discriminant that wasn't 0 or 1"},
      {"version 0", sign_body(with([](AddrBody& b) { b.spec_version = 0; })),
       "addr spec_version 0 outside accepted range 1..=2 (client too old?)"},
      {"version 3 before the public rule",
       sign_body(with([](AddrBody& b) {
         // Breaks two rules, the version range and the ban on addresses in public records; the
         // expected text shows that the version is checked first.
         b.spec_version = 3;
         b.direct_addrs = {direct("10.0.0.1", 1)};
       })),
       "addr spec_version 3 outside accepted range 1..=2 (client too old?)"},
      {"public with an address",
       sign_body(with([](AddrBody& b) { b.direct_addrs = {direct("10.0.0.1", 1)}; })),
       "Public addr record must not carry direct addresses"},
      {"public rule before all-zero id",
       [&] {
         // Also breaks two rules, and here the address ban has to be reported before the all-zero
         // id.
         auto b = with([](AddrBody& x) {
           x.endpoint_id = {};
           x.direct_addrs = {direct("10.0.0.1", 1)};
         });
         return sign_body(b);
       }(),
       "Public addr record must not carry direct addresses"},
      {"all-zero id with random sig", zero_id_random_sig, "addr endpoint_id is all-zero"},
      {"id not a point", bad_point,
       "addr endpoint_id is not a valid ed25519 key: point decompression failed"},
      {"small-order key", small_order_key, "addr signature invalid for endpoint_id"},
      {"seq changed after signing", tampered_seq, "addr signature invalid for endpoint_id"},
      {"signed by another key", other_signer, "addr signature invalid for endpoint_id"},
      {"private with an address",
       sign_body(with([](AddrBody& b) {
         // The same address list that fails in a public record passes once the record is private.
         b.private_ = true;
         b.direct_addrs = {direct("10.0.0.1", 1)};
       })),
       "ok"},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (const auto& row : rows) EXPECT_EQ(verify_message(row.record), row.message) << row.name;
}

TEST(AddrVerifyTest, NonCanonicalSignatureScalarIsRefused) {
  auto rec = signed_bytes(kSeed, encode_addr_body(body_for(kSeed)));
  // S + L, the same scalar in a non-canonical form.
  static constexpr std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                         0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                         0,    0,    0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds L to S, the second half of the signature, byte by byte from the least significant end.
  // For example 0xFF + 0xED = 0x1EC stores 0xEC and carries 1.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = rec.sig[32 + i] + L[i] + carry;
    rec.sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // The expectation applies when the sum still fits in 32 bytes and is below 2^253, which a top
  // byte under 0x20 means.
  if (carry == 0 && rec.sig[63] < 0x20) {
    EXPECT_EQ(verify_message(rec), "addr signature invalid for endpoint_id");
  }
}

// Checks both sides of the size limit: 1024 bytes sign and verify, while 1025 are refused at
// signing, with a different text from the one verification gives.
TEST(AddrVerifyTest, BodyOf1024BytesSignsAndVerifies) {
  auto relay = relay_for_body_size(1024);
  auto rec = sign_addr_record(kSeed, relay, {}, 1, 1700000000, kAddrTtlSecs, false, 0);
  ASSERT_TRUE(rec) << rec.error().full();
  EXPECT_EQ(rec->body_bytes.size(), 1024u);
  EXPECT_TRUE(verify_addr_record(*rec));

  auto too_big = sign_addr_record(kSeed, relay_for_body_size(1025), {}, 1, 1700000000,
                                  kAddrTtlSecs, false, 0);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().full(), "encoded addr body too large: 1025");
}

// The older layout has to be recognised by its shape, because it may carry either version number.
// The flag set to 1 is not written and must read back as 0.
TEST(AddrVerifyTest, OlderLayoutVerifiesWithEitherVersion) {
  for (std::uint16_t version : {1, 2}) {
    auto b = body_for(kSeed);
    b.spec_version = version;
    b.has_direct_addr = 1;  // not written by the older layout
    auto rec = signed_bytes(kSeed, encode_addr_body_v1(b));
    auto out = verify_addr_record(rec);
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_EQ(out->spec_version, version);
    EXPECT_EQ(out->has_direct_addr, 0u);
    EXPECT_EQ(out->seq, b.seq);
  }
  // The current layout may carry version 1 as well.
  auto b = body_for(kSeed);
  // Version 1 in the current layout keeps its flag, which shows that the version number does not
  // select the layout.
  b.spec_version = 1;
  b.has_direct_addr = 1;
  auto out = verify_addr_record(signed_bytes(kSeed, encode_addr_body(b)));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->has_direct_addr, 1u);
}

TEST(AddrBodyTest, WireLayout) {
  AddrBody b;
  b.endpoint_id.fill(0xAB);
  b.relay_url = "ab";
  b.direct_addrs = {DirectAddr{{127, 0, 0, 1}, 300}};
  b.seq = 1;
  b.issued_at = -1;
  b.ttl_secs = 21600;
  b.private_ = true;
  b.has_direct_addr = 1;
  auto bytes = encode_addr_body(b);
  // The body's version is not set above, so this first byte pins the default of 2.
  std::vector<std::uint8_t> expected = {2};
  expected.insert(expected.end(), 32, 0xAB);
  // Integers are written seven bits at a time, low bits first: port 300 becomes AC 02. Signed
  // values are zigzag-mapped before that, so -1 becomes 1, and 21600 becomes 43200, written C0 D1
  // 02. Options start with a 1 when present, and strings and lists start with their length.
  for (int x : std::initializer_list<int>{1, 2, 'a', 'b', 1, 4, 127, 0, 0, 1, 0xAC, 0x02, 1, 1, 0xC0, 0xD1, 0x02, 1, 1}) {
    expected.push_back(static_cast<std::uint8_t>(x));
  }
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(*decode_addr_body(bytes), b);
  // Bytes after the last field are ignored by both readers.
  bytes.push_back(9);
  EXPECT_EQ(*decode_addr_body(bytes), b);
}

TEST(AddrBodyTest, HugeAddressCountEndsInEndOfInput) {
  AddrBody b = body_for(kSeed);
  auto bytes = encode_addr_body(b);
  // Keep fields 1 to 3, then announce the largest count and give three empty addresses.
  bytes.resize(1 + 32 + 1 + 1 + b.relay_url->size());
  // Nine FF bytes and 01 encode 2^64 - 1. The six zeros are three addresses of two bytes each: an
  // empty ip and port 0. Both decoders must report running out of input, so the announced count
  // must not be relied on for allocating.
  for (int x : {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0}) {
    bytes.push_back(static_cast<std::uint8_t>(x));
  }
  EXPECT_EQ(decode_addr_body(bytes).error(), codec::DecodeError::InputTooShort);
  EXPECT_EQ(decode_addr_body_v1(bytes).error(), codec::DecodeError::InputTooShort);
}

TEST(AddrBuildTest, PrivateAddressesSortedAndDeduplicated) {
  std::vector<DirectAddr> given = {direct("10.0.0.2", 5000), direct("10.0.0.1", 5000),
                                   direct("10.0.0.2", 5000), direct("::1", 5000),
                                   direct("10.0.0.1", 4000)};
  auto rec = build_private_addr_record(kSeed, "https://relay.example", 9, given, 1);
  ASSERT_TRUE(rec);
  auto body = verify_addr_record(*rec);
  ASSERT_TRUE(body);
  // ::1 comes first because its leading bytes are zero; for equal addresses the lower port goes
  // first.
  std::vector<DirectAddr> expected = {direct("::1", 5000), direct("10.0.0.1", 4000),
                                      direct("10.0.0.1", 5000), direct("10.0.0.2", 5000)};
  EXPECT_EQ(body->direct_addrs, expected);
  EXPECT_TRUE(body->private_);
  EXPECT_EQ(body->seq, 9u);
  EXPECT_EQ(body->ttl_secs, 21600);
  EXPECT_EQ(body->spec_version, 2);
  EXPECT_EQ(body->has_direct_addr, 1u);
  EXPECT_EQ(body->endpoint_id, public_key_of(kSeed));
  // The builder takes the issue time from the clock, so a few seconds of difference are allowed.
  EXPECT_LE(std::abs(body->issued_at - unix_now()), 5);

  // Interleaved by leading bytes: 10.0.0.1 before 2001:db8::1.
  std::vector<DirectAddr> mixed = {direct("2001:db8::1", 1), direct("10.0.0.1", 1)};
  // Order follows the bytes and not the address family: 0x0A is less than 0x20, so this IPv4
  // address precedes the IPv6 one.
  sort_direct_addrs(mixed);
  EXPECT_EQ(mixed.front(), direct("10.0.0.1", 1));
}

TEST(AddrBuildTest, PublicRecordDropsAddresses) {
  // The address is passed with private set to false. Signing drops it instead of failing, which
  // matters because verification refuses a public record that carries addresses.
  auto rec = sign_addr_record(kSeed, std::nullopt, {direct("203.0.113.9", 4000)}, 3, 10, 20, false, 1);
  ASSERT_TRUE(rec);
  auto body = verify_addr_record(*rec);
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->direct_addrs.empty());
  EXPECT_FALSE(body->relay_url);
  EXPECT_FALSE(body->private_);
  EXPECT_EQ(body->issued_at, 10);
  EXPECT_EQ(body->ttl_secs, 20);
}

TEST(AddrExpiryTest, Saturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  AddrBody b;
  // Five below the maximum plus 21600 would overflow, so the result stays at the maximum. The next
  // case mirrors this at the minimum with a negative lifetime.
  b.issued_at = kMax - 5;
  b.ttl_secs = 21600;
  EXPECT_EQ(expires_at(b), kMax);
  b.issued_at = kMin + 5;
  b.ttl_secs = -100;
  EXPECT_EQ(expires_at(b), kMin);
  b.issued_at = 100;
  b.ttl_secs = 21600;
  EXPECT_EQ(expires_at(b), 21700);
}

TEST(GlobalIpTest, Boundaries) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"0.0.0.0", false},         {"0.255.255.255", false},   {"1.0.0.0", true},
      {"9.255.255.255", true},    {"10.0.0.0", false},        {"10.255.255.255", false},
      {"11.0.0.0", true},         {"127.0.0.1", false},       {"128.0.0.1", true},
      {"172.15.0.1", true},       {"172.16.0.1", false},      {"172.31.255.255", false},
      {"172.32.0.1", true},       {"192.168.0.1", false},     {"192.169.0.1", true},
      {"169.254.1.1", false},     {"169.253.1.1", true},      {"100.63.255.255", true},
      {"100.64.0.1", false},      {"100.127.255.255", false}, {"100.128.0.1", true},
      {"192.0.0.1", true},        {"192.0.2.1", false},       {"198.51.100.7", false},
      {"198.51.101.7", true},     {"203.0.113.9", false},     {"203.0.114.9", true},
      {"224.0.0.1", true},        {"255.255.255.254", true},  {"255.255.255.255", false},
      {"8.8.8.8", true},          {"::", false},              {"::1", false},
      {"::2", true},              {"fc00::1", false},         {"fdff::1", false},
      {"fe00::1", true},          {"fe80::1", false},         {"febf::1", false},
      {"fec0::1", true},          {"2001:db8::1", true},      {"ff02::1", true},
      {"::ffff:10.0.0.1", true},  {"::ffff:127.0.0.1", true},
  };
  for (const auto& [text, global] : cases) EXPECT_EQ(is_global_ip(ip(text)), global) << text;
}

TEST(DialAddrTest, SocketConversions) {
  SocketAddr s;
  s.ip = ip("fe80::1");
  s.port = 443;
  s.flowinfo = 7;
  s.scope_id = 3;
  // A DirectAddr holds just ip bytes and a port, so flowinfo 7 and scope 3 are lost and come back
  // as zero.
  auto d = direct_addr_from_socket(s);
  EXPECT_EQ(d.ip.size(), 16u);
  auto back = socket_from_direct_addr(d);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ip, s.ip);
  EXPECT_EQ(back->port, 443);
  EXPECT_EQ(back->flowinfo, 0u);
  EXPECT_EQ(back->scope_id, 0u);
  EXPECT_EQ(direct_addr_from_socket(*socket_from_direct_addr(direct("1.2.3.4", 9))).ip,
            (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // The length of ip decides the family: 4 bytes for IPv4 and 16 for IPv6. Five bytes or none give
  // no socket address.
  EXPECT_FALSE(socket_from_direct_addr(DirectAddr{{1, 2, 3, 4, 5}, 1}));
  EXPECT_FALSE(socket_from_direct_addr(DirectAddr{{}, 1}));
}

TEST(DialAddrTest, FromRecordSkipsWhatDoesNotConvert) {
  auto parses = [](std::string_view url) { return url.rfind("https://", 0) == 0; };
  auto b = body_for(kSeed);
  b.private_ = true;
  b.relay_url = "not a url";
  // The five-byte entry stands first, so the checks below also show that skipping it does not end
  // the loop and that the others keep their order.
  b.direct_addrs = {DirectAddr{{1, 2, 3, 4, 5}, 1}, direct("10.0.0.1", 4000), direct("::1", 5)};
  auto addr = endpoint_addr_from_record(b, parses);
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->id, b.endpoint_id);
  EXPECT_FALSE(addr->relay_url);
  ASSERT_EQ(addr->direct.size(), 2u);
  EXPECT_EQ(addr->direct[0].ip, ip("10.0.0.1"));
  EXPECT_EQ(addr->direct[0].port, 4000);
  EXPECT_EQ(addr->direct[1].ip, ip("::1"));

  b.relay_url = "https://relay.example";
  EXPECT_EQ(endpoint_addr_from_record(b, parses)->relay_url, "https://relay.example");
  // A bad relay URL or address is left out, but without a valid id there is nothing to dial, so
  // the whole result is empty.
  b.endpoint_id = testing::not_a_point();
  EXPECT_FALSE(endpoint_addr_from_record(b, parses));
}

}  // namespace
}  // namespace talvex::records
