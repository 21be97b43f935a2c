/*
 * Pins the byte format of update requests and responses. Values are encoded, compared with literal
 * bytes or decoded again, and decoded once more with an extra byte at the end, which must be
 * ignored. Malformed inputs must each give a particular DecodeError. The first byte selects the
 * variant alternative, and integers and lengths are varints with seven bits to a byte, low bits
 * first.
 */
#include <gtest/gtest.h>

#include <limits>

#include "talvex/update/protocol.hpp"
#include "talvex/update/testing/test_signer.hpp"

namespace talvex::update {
namespace {

using Req = UpdateRequest;
using Resp = UpdateResponse;

// Bytes 1 to 32, all different, so a shifted or reordered digest would show.
Sha256 digest() {
  Sha256 d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i + 1);
  return d;
}

// Builds the expected bytes by hand rather than with the encoder: index at 0, digest at 1 to 32,
// tail from 33.
std::vector<std::uint8_t> with_digest(std::uint8_t index, std::vector<std::uint8_t> tail = {}) {
  std::vector<std::uint8_t> out(1 + 32 + tail.size());
  out[0] = index;
  const auto d = digest();
  std::copy(d.begin(), d.end(), out.begin() + 1);
  std::copy(tail.begin(), tail.end(), out.begin() + 33);
  return out;
}

TEST(UpdateProtocol, RequestGoldenBytes) {
  struct Case {
    const char* name;
    UpdateRequest request;
    std::vector<std::uint8_t> bytes;
  };
  // 300 is 2 * 128 + 44, so it becomes 0xAC (44 with the continuation bit) and 0x02. 1048576 is 64
  // * 2^14, so two empty groups, 0x80 0x80, come before 0x40.
  const Case cases[] = {
      {"GetManifest", {Req::GetManifest{}}, {0x00}},
      {"GetBinary", {Req::GetBinary{digest()}}, with_digest(1)},
      {"GetBinaryRange 300/1048576", {Req::GetBinaryRange{digest(), 300, 1048576}},
       with_digest(2, {0xAC, 0x02, 0x80, 0x80, 0x40})},
      {"HaveBinary", {Req::HaveBinary{digest()}}, with_digest(3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_update_request(c.request), c.bytes) << c.name;
    auto decoded = decode_update_request(c.bytes);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, c.request) << c.name;
    auto longer = c.bytes;
    longer.push_back(0x7F);
    decoded = decode_update_request(longer);
    ASSERT_TRUE(decoded) << c.name << " with a trailing byte";
    EXPECT_EQ(*decoded, c.request) << c.name;
  }
  EXPECT_EQ(encode_update_request({Req::HaveBinary{digest()}}).size(), 33u);
  // The largest values need the longest varints: 1 index byte + 32 digest bytes + 10 for 64 bits +
  // 5 for 32 bits = 48, which kMaxEncodedRequest has to equal.
  const auto largest = encode_update_request({Req::GetBinaryRange{
      digest(), std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max()}});
  EXPECT_EQ(largest.size(), kMaxEncodedRequest);
}

TEST(UpdateProtocol, ResponsesRoundTrip) {
  const auto envelope = testing::signed_envelope(ManifestBody{.spec_version = 2, .version = "0.3.0"}, {0, 1});
  const UpdateResponse cases[] = {
      {Resp::Manifest{envelope}},
      {Resp::Binary{{1, 2, 3, 4}}},
      {Resp::Chunk{1u << 20, {9, 8, 7}, true}},
      {Resp::Chunk{0, {}, false}},
      {Resp::BinaryInfo{true, 123456789}},
      {Resp::BinaryInfo{false, 0}},
      {Resp::Choked{20000}},
      {Resp::Error{"no such binary"}},
  };
  for (const auto& c : cases) {
    auto bytes = encode_update_response(c);
    // The wire index is the position in the variant, so reordering the alternatives would change
    // the protocol.
    EXPECT_EQ(bytes[0], c.value.index());
    bytes.push_back(0x01);
    const auto decoded = decode_update_response(bytes);
    ASSERT_TRUE(decoded) << c.value.index();
    EXPECT_EQ(*decoded, c) << c.value.index();
  }
  // 20000 is 1 * 16384 + 28 * 128 + 32, which gives 0xA0, 0x9C, 0x01 after the index 4.
  EXPECT_EQ(encode_update_response({Resp::Choked{20000}}), (std::vector<std::uint8_t>{0x04, 0xA0, 0x9C, 0x01}));
  EXPECT_EQ(encode_update_response({Resp::BinaryInfo{true, 300}}), (std::vector<std::uint8_t>{0x03, 0x01, 0xAC, 0x02}));
  // Offset 5, data length 1, the data byte, then the end flag as a whole byte.
  EXPECT_EQ(encode_update_response({Resp::Chunk{5, {0xEE}, true}}),
            (std::vector<std::uint8_t>{0x02, 0x05, 0x01, 0xEE, 0x01}));
}

TEST(UpdateProtocol, HostileInput) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool request;
    codec::DecodeError error;
  };
  // Length prefixes may promise far more than arrives: FF FF FF 0F is 33554431 with one byte left,
  // and FF FF FF FF 0F is 4294967295 with none. In the range case the fifth length byte, 0x10,
  // sets bit 32, one more than the field holds. 0xC3 opens a two-byte UTF-8 sequence that 0x28
  // cannot continue.
  const Case cases[] = {
      {"response index 6", {0x06}, false, codec::DecodeError::UnknownVariant},
      {"request index 4", {0x04}, true, codec::DecodeError::UnknownVariant},
      {"empty response", {}, false, codec::DecodeError::InputTooShort},
      {"empty request", {}, true, codec::DecodeError::InputTooShort},
      {"chunk eof byte 2", {0x02, 0x00, 0x01, 0xAA, 0x02}, false, codec::DecodeError::InvalidBool},
      {"binary info present 2", {0x03, 0x02, 0x00}, false, codec::DecodeError::InvalidBool},
      {"error text not UTF-8", {0x05, 0x02, 0xC3, 0x28}, false, codec::DecodeError::InvalidUtf8},
      {"chunk longer than the input", {0x02, 0x00, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}, false,
       codec::DecodeError::InputTooShort},
      {"binary longer than the input", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false,
       codec::DecodeError::InputTooShort},
      {"digest cut", {0x03, 0x01, 0x02}, true, codec::DecodeError::InputTooShort},
      {"range len above 32 bits", with_digest(2, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}), true,
       codec::DecodeError::VarintOverlong},
      {"manifest cut", {0x00, 0x05, 0x01}, false, codec::DecodeError::InputTooShort},
  };
  for (const auto& c : cases) {
    // Requests and responses have separate decoders and index ranges: 4 is unknown as a request
    // but is Choked as a response.
    if (c.request) {
      const auto r = decode_update_request(c.bytes);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    } else {
      const auto r = decode_update_response(c.bytes);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace talvex::update
