/*
 * Pins down the wire form of peer messages: a varint index that selects the kind, then that kind's
 * fields in order. Fixed byte strings check encoding and decoding against each other, and a round
 * trip runs over a broader set of values. The remaining tests feed the decoder hand-written frames
 * to fix which input it refuses, with which error, and which oddities it accepts. The tests share
 * no state.
 */
#include <gtest/gtest.h>

#include "talvex/codec/testing/hex_bytes.hpp"
#include "talvex/net/peer_message.hpp"

namespace talvex::net {
namespace {

using codec::testing::hex_bytes;

// Ids with one repeated byte differ from each other whenever their fills differ, so a swapped or
// misplaced id shows up in a comparison.
Id32 id_of(std::uint8_t fill) {
  Id32 id;
  id.fill(fill);
  return id;
}

// The bytes are a contract with peers already running, which a round trip alone can't guard. In
// the Chat case 06 is the index, AC 02 is 300 (0x2C + 2 * 128), 01 is -1 in zigzag form, 02 68 69
// is the length and "hi", and 00 is false.
TEST(PeerMessageTest, GoldenBytes) {
  const struct {
    PeerMessage message;
    const char* bytes;
  } cases[] = {
      {msg::Ack{300}, "07 AC 02"},
      {msg::Reserved2{}, "02"},
      {msg::Chat{300, -1, "hi", false}, "06 AC 02 01 02 68 69 00"},
      {msg::Hello{"", "0.2.13", std::nullopt}, "00 00 06 30 2E 32 2E 31 33 00"},
      {msg::Reserved4{}, "04 00"},
      {msg::DeleteMessage{1}, "0D 01"},
      {msg::LegacyText{2, "x"}, "01 04 01 78"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_peer_message(c.message), hex_bytes(c.bytes)) << peer_message_kind(c.message);
    auto back = decode_peer_message(hex_bytes(c.bytes));
    // Must be an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(back) << c.bytes;
    EXPECT_EQ(*back, c.message) << c.bytes;
  }
  const auto query = encode_peer_message(msg::AddrQuery{id_of(0x11)});
  // One index byte and the 32 bytes of the id, which carries no length prefix.
  ASSERT_EQ(query.size(), 33u);
  EXPECT_EQ(query[0], 0x0B);
}

TEST(PeerMessageTest, EveryVariantRoundTrips) {
  records::SealedAddr sealed;
  sealed.nonce.fill(3);
  sealed.ciphertext = {1, 2, 3, 4};
  const PeerMessage all[] = {
      msg::Hello{"Ann", "0.2.13", id_of(9)},
      msg::LegacyText{-5, "old"},
      msg::Reserved2{},
      msg::Reserved3{},
      msg::Reserved4{{1, 2}},
      msg::FriendNotice{"0.3.0", std::nullopt},
      msg::Chat{~0ull, INT64_MIN, "ünïcode ✓", true},
      msg::Ack{0},
      msg::AddrRecord{{1}, Bytes(64, 2), sealed},
      msg::AddrRecord{{1}, Bytes(64, 2), std::nullopt},
      msg::AddrDigest{{id_of(1), id_of(2)}, {5, 6}},
      msg::AddrRecords{{{{1, 2}, {3}}, {{}, {}}}},
      msg::AddrQuery{id_of(7)},
      msg::AddrMiss{id_of(8)},
      msg::DeleteMessage{42},
  };
  for (const auto& m : all) {
    auto bytes = encode_peer_message(m);
    // The variant's order is the wire numbering, so alternatives can't be reordered. Comparing a
    // single byte works while indexes stay below 128, where a varint takes one byte.
    EXPECT_EQ(bytes[0], m.index());
    auto back = decode_peer_message(bytes);
    ASSERT_TRUE(back) << peer_message_kind(m);
    EXPECT_EQ(*back, m) << peer_message_kind(m);
  }
}

// Only a well-formed index past the known ones is a newer build's message; everything else is
// not a message at all.
TEST(PeerMessageTest, DecodeErrors) {
  const struct {
    const char* name;
    const char* bytes;
    codec::DecodeError error;
    bool unknown_kind;
  } cases[] = {
      {"index 14", "0E", codec::DecodeError::UnknownVariant, true},
      {"index 200 with fields", "C8 01 05 68 65 6C 6C 6F", codec::DecodeError::UnknownVariant, true},
      {"largest index", "FF FF FF FF 0F", codec::DecodeError::UnknownVariant, true},
      {"empty body", "", codec::DecodeError::InputTooShort, false},
      {"index cut", "8E", codec::DecodeError::InputTooShort, false},
      {"chat ends after body", "06 AC 02 01 02 68 69", codec::DecodeError::InputTooShort, false},
      {"chat silent 02", "06 AC 02 01 02 68 69 02", codec::DecodeError::InvalidBool, false},
      {"hello key tag 02", "00 00 00 02", codec::DecodeError::InvalidOptionTag, false},
      {"hello key cut", "00 00 00 01 AA", codec::DecodeError::InputTooShort, false},
      {"chat invalid utf8", "06 01 00 02 C3 28 00", codec::DecodeError::InvalidUtf8, false},
      {"addr query cut", "0B 01 02", codec::DecodeError::InputTooShort, false},
      {"sealed tag 02", "08 00 00 02", codec::DecodeError::InvalidOptionTag, false},
      {"index overlong", "80 80 80 80 80 01", codec::DecodeError::VarintOverlong, false},
      {"index past 32 bits", "FF FF FF FF 1F", codec::DecodeError::VarintOverlong, false},
  };
  for (const auto& c : cases) {
    auto got = decode_peer_message(hex_bytes(c.bytes));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    // Asked of the raw frame, apart from the decode error: a bad body under a known index must not
    // pass for a newer kind.
    EXPECT_EQ(is_unknown_peer_message(hex_bytes(c.bytes)), c.unknown_kind) << c.name;
  }
  EXPECT_FALSE(is_unknown_peer_message(hex_bytes("07 AC 02"))) << "an Ack is known";
}

// The varint 80 00 spends two bytes on zero and is still taken, so the shortest form is not
// required.
TEST(PeerMessageTest, LenientWherePeersMayDiffer) {
  // Index 13 with a complete varint.
  EXPECT_EQ(*decode_peer_message(hex_bytes("0D 80 00")), PeerMessage{msg::DeleteMessage{0}});
  // Trailing junk after a complete message is ignored.
  EXPECT_EQ(*decode_peer_message(hex_bytes("07 AC 02 FF FF FF")), PeerMessage{msg::Ack{300}});
  // Digest counts are not compared: 2 ids and 3 seqs.
  Bytes digest{0x09, 0x02};
  // Two ids of 32 bytes each, matching the count 02 before them.
  for (int i = 0; i < 64; ++i) digest.push_back(static_cast<std::uint8_t>(i));
  digest.insert(digest.end(), {0x03, 0x01, 0x02, 0x03});
  auto got = decode_peer_message(digest);
  ASSERT_TRUE(got);
  const auto& d = std::get<msg::AddrDigest>(*got);
  EXPECT_EQ(d.ids.size(), 2u);
  EXPECT_EQ(d.seqs, (std::vector<std::uint64_t>{1, 2, 3}));
}

// The count's last byte, 20, is 32 shifted by five groups of seven bits: 2^5 * 2^35 = 2^40. No
// entry follows it, so decoding has to end in an error, not in reserving room for the announced
// count.
TEST(PeerMessageTest, HostileCountsFailWithoutLargeAllocation) {
  // AddrRecords announcing 2^40 entries in a five-byte frame.
  auto got = decode_peer_message(hex_bytes("0A 80 80 80 80 80 20"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), codec::DecodeError::InputTooShort);
}

}  // namespace
}  // namespace talvex::net
