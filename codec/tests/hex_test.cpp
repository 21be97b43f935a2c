/*
 * Checks hex text both ways: encoding gives lower case, decoding takes either case, and bad input
 * gives an exact error text.
 */
#include <gtest/gtest.h>

#include "talvex/codec/hex.hpp"

namespace talvex::codec {
namespace {

TEST(HexTest, EncodeLowerCase) {
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{0x00, 0xAB}), "00ab");
  EXPECT_EQ(hex_encode({}), "");
}

// A null error marks a case that must decode. "zzz" breaks both rules and expects the length
// error, so length has to be checked before digits.
TEST(HexTest, Decode) {
  const struct {
    const char* text;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"00ab", {0x00, 0xAB}, nullptr},
      {"00AB", {0x00, 0xAB}, nullptr},
      {"", {}, nullptr},
      {"abc", {}, "odd hex length"},
      {"zz", {}, "non-hex char"},
      {"0g", {}, "non-hex char"},
      {"zzz", {}, "odd hex length"},
  };
  for (const auto& c : cases) {
    auto got = hex_decode(c.text);
    if (c.error) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().full(), c.error);
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.bytes);
    }
  }
}

}  // namespace
}  // namespace talvex::codec
