/*
 * Pins the directory and name protocols byte for byte, along with the debug text of responses and
 * the text forms of endpoint ids. Each message is a tag byte followed by its fields, and the
 * tables are run through encoding, decoding and, for responses, debug_text. The endpoint tests
 * then cover parsing from hex and base32, and the environment lookup that falls back to a built-in
 * id.
 */
#include <gtest/gtest.h>

#include "talvex/records/dir_proto.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/records/name_proto.hpp"
#include "test_support.hpp"

namespace talvex::records {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins byte pieces, so an expected message can hold a run of 32 id bytes without spelling it out.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes as 2, 1, 2, 1, 3: each part with its length in front. The one-byte signature shows that
// the message codecs do not enforce a signature length.
const SignedBlob kBlob{{1, 2}, {3}};

// Ids are written raw, without a length. The -2 in RvPut is zigzag encoded to 3, and 300 becomes
// the varint AC 02. Reordering the request alternatives would change the tags and break peers that
// use the old numbers.
TEST(DirProtoTest, RequestGoldenBytes) {
  EndpointId id;
  id.fill(9);
  const std::vector<std::pair<DirRequest, Bytes>> cases = {
      {dir::Put{kBlob}, {0, 2, 1, 2, 1, 3}},
      {dir::Get{id}, cat({{1}, Bytes(32, 9)})},
      {dir::RvPut{id, {7}, -2}, cat({{2}, Bytes(32, 9), {1, 7, 3}})},
      {dir::RvGet{id}, cat({{3}, Bytes(32, 9)})},
      {dir::GetSupernodes{300}, {4, 0xAC, 0x02}},
  };
  for (const auto& [req, bytes] : cases) {
    EXPECT_EQ(encode_dir_request(req), bytes) << req.index();
    EXPECT_EQ(*decode_dir_request(bytes), req) << req.index();
  }
  EXPECT_EQ(decode_dir_request(Bytes{5}).error(), codec::DecodeError::UnknownVariant);
  // The tag for Get is followed by one id byte where 32 are needed.
  EXPECT_EQ(decode_dir_request(Bytes{1, 9}).error(), codec::DecodeError::InputTooShort);
}

// Supernodes carries a count of 2 before its records, and the empty blob still takes two zero
// length bytes. The wait of 1500 is 11 * 128 + 92, giving DC 0B. Debug text prints blobs as
// SignedAddr and escapes quotes, backslashes and newlines inside strings.
TEST(DirProtoTest, ResponseGoldenBytesAndDebugText) {
  struct Case {
    DirResponse response;
    Bytes bytes;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {dir::PutOk{7}, {0, 7}, "PutOk { seq: 7 }"},
      {dir::Record{kBlob}, {1, 2, 1, 2, 1, 3},
       "Record(SignedAddr { body_bytes: [1, 2], sig: [3] })"},
      {dir::NotFound{}, {2}, "NotFound"},
      {dir::RvFound{{4, 5}}, {3, 2, 4, 5}, "RvFound { sealed: [4, 5] }"},
      {dir::RvMiss{}, {4}, "RvMiss"},
      {dir::Supernodes{{kBlob, SignedBlob{{}, {}}}}, {5, 2, 2, 1, 2, 1, 3, 0, 0},
       "Supernodes([SignedAddr { body_bytes: [1, 2], sig: [3] }, "
       "SignedAddr { body_bytes: [], sig: [] }])"},
      {dir::Choked{1500}, {6, 0xDC, 0x0B}, "Choked { retry_after_ms: 1500 }"},
      {dir::Error{"no \"x\"\\\n"}, {7, 8, 'n', 'o', ' ', '"', 'x', '"', '\\', '\n'},
       "Error(\"no \\\"x\\\"\\\\\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_dir_response(c.response), c.bytes) << c.debug;
    EXPECT_EQ(*decode_dir_response(c.bytes), c.response) << c.debug;
    EXPECT_EQ(debug_text(c.response), c.debug);
  }
  EXPECT_EQ(decode_dir_response(Bytes{}).error(), codec::DecodeError::InputTooShort);
  EXPECT_EQ(decode_dir_response(Bytes{8}).error(), codec::DecodeError::UnknownVariant);
  // The length is right, but the single byte FF is not UTF-8, so error text is validated while
  // decoding.
  EXPECT_EQ(decode_dir_response(Bytes{7, 1, 0xFF}).error(), codec::DecodeError::InvalidUtf8);
  // Bytes after a complete message are ignored.
  EXPECT_EQ(*decode_dir_response(Bytes{2, 0xEE, 0xEE}), DirResponse{dir::NotFound{}});
  EXPECT_EQ(debug_text(DirResponse{dir::Error{"\x01"}}), "Error(\"\\u{1}\")");
}

// Uses its own tag numbers: Choked is 4 here and 6 in the directory protocol, so the two response
// types cannot share a decoder. The same blob prints as SignedClaim here.
TEST(NameProtoTest, GoldenBytesAndDebugText) {
  const std::vector<std::pair<NameRequest, Bytes>> requests = {
      {names::Register{kBlob}, {0, 2, 1, 2, 1, 3}},
      {names::Resolve{"abc"}, {1, 3, 'a', 'b', 'c'}},
      {names::Release{kBlob}, {2, 2, 1, 2, 1, 3}},
  };
  for (const auto& [req, bytes] : requests) {
    EXPECT_EQ(encode_name_request(req), bytes);
    EXPECT_EQ(*decode_name_request(bytes), req);
  }
  struct Case {
    NameResponse response;
    Bytes bytes;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {names::Registered{7}, {0, 7}, "Registered { seq: 7 }"},
      {names::Resolved{kBlob}, {1, 2, 1, 2, 1, 3},
       "Resolved(SignedClaim { body_bytes: [1, 2], sig: [3] })"},
      {names::NotFound{}, {2}, "NotFound"},
      {names::Released{}, {3}, "Released"},
      {names::Choked{1500}, {4, 0xDC, 0x0B}, "Choked { retry_after_ms: 1500 }"},
      {names::Error{"taken"}, {5, 5, 't', 'a', 'k', 'e', 'n'}, "Error(\"taken\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_name_response(c.response), c.bytes) << c.debug;
    EXPECT_EQ(*decode_name_response(c.bytes), c.response) << c.debug;
    EXPECT_EQ(debug_text(c.response), c.debug);
  }
  EXPECT_EQ(decode_name_response(Bytes{6}).error(), codec::DecodeError::UnknownVariant);
  EXPECT_EQ(decode_name_response(Bytes{}).error(), codec::DecodeError::InputTooShort);
  EXPECT_EQ(decode_name_response(Bytes{5, 1, 0xC0}).error(), codec::DecodeError::InvalidUtf8);
  EXPECT_EQ(decode_name_request(Bytes{3}).error(), codec::DecodeError::UnknownVariant);
}

// Length selects the format: 64 characters are hex, 52 are base32. A well-formed text is still
// refused when its bytes are not a valid key, as the last check shows.
TEST(EndpointTextTest, Parse) {
  const auto id = public_key_of(testing::seed_of(5));
  const auto hex = endpoint_id_hex(id);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(parse_endpoint_id(hex), id);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(parse_endpoint_id(upper));  // 64 bytes are read as lower-case hex only

  // RFC 4648 base32 without padding, either case.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string b32;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (auto byte : id) {
    // Older bits fall off the top of the 32-bit buffer harmlessly, since at most 4 leftover bits
    // plus 8 new ones are still needed.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      b32 += kAlphabet[(buffer >> bits) & 31];
    }
  }
  // The 256 bits fill 51 groups of five and leave one bit, which is shifted up by four to form the
  // 52nd character.
  b32 += kAlphabet[(buffer << (5 - bits)) & 31];
  ASSERT_EQ(b32.size(), 52u);
  EXPECT_EQ(parse_endpoint_id(b32), id);
  std::string lower = b32;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_endpoint_id(lower), id);
  EXPECT_FALSE(parse_endpoint_id(b32 + "="));
  EXPECT_FALSE(parse_endpoint_id(b32.substr(0, 51)));
  EXPECT_FALSE(parse_endpoint_id(""));
  EXPECT_FALSE(parse_endpoint_id(endpoint_id_hex(testing::not_a_point())));
}

// The variable wins only if it parses after trimming, which includes the no-break space.
// Upper-case hex, blank text and invalid bytes give the built-in id instead of an error.
TEST(EndpointTextTest, FromEnvironment) {
  const auto builtin = endpoint_id_hex(public_key_of(testing::seed_of(6)));
  const auto chosen = public_key_of(testing::seed_of(5));
  const auto hex = endpoint_id_hex(chosen);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto fallback = parse_endpoint_id(builtin);
  const std::vector<std::pair<std::string, std::optional<EndpointId>>> cases = {
      {"  " + hex + " \t", chosen},
      {"\xC2\xA0" + hex, chosen},
      {upper, fallback},
      {"", fallback},
      {"   ", fallback},
      {"nonsense", fallback},
      {"\xFF" + hex, fallback},
  };
  for (const auto& [value, expected] : cases) {
    ::setenv("TALVEX_TEST_PEER", value.c_str(), 1);
    EXPECT_EQ(endpoint_id_from_env("TALVEX_TEST_PEER", builtin), expected) << value;
  }
  ::unsetenv("TALVEX_TEST_PEER");
  EXPECT_EQ(endpoint_id_from_env("TALVEX_TEST_PEER", builtin), fallback);
  // The variable is unset by now, so the result rests on the built-in text; if that does not parse
  // either, no id is returned.
  EXPECT_FALSE(endpoint_id_from_env("TALVEX_TEST_PEER", "bad"));
}

}  // namespace
}  // namespace talvex::records
