/*
 * Checks Writer and Reader against exact bytes, the error kind for each sort of bad input, and the
 * limit on memory reserved for an announced count. Readers hold a span over a local byte vector or
 * the Writer's buffer, so that storage has to stay alive and unchanged while they read.
 */
#include <gtest/gtest.h>

#include <functional>

#include "allocation_probe.hpp"
#include "talvex/codec/testing/hex_bytes.hpp"
#include "talvex/codec/reader.hpp"
#include "talvex/codec/writer.hpp"

namespace talvex::codec {
namespace {

using testing::hex_bytes;

// Drops the value type, so reads with different results fit one table; nullopt means the read
// succeeded.
template <class T>
std::optional<DecodeError> error_of(const DecodeResult<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Several cases settle which check comes first. "FF FF FF FF 1F" fails as a varint, since its
// fifth byte exceeds 0x0F, before the index is compared with 3.
TEST(ValuesTest, ErrorKinds) {
  struct Case {
    const char* name;
    const char* bytes;
    std::function<std::optional<DecodeError>(Reader&)> read;
    DecodeError expected;
  };
  const Case cases[] = {
      {"bool 02", "02", [](Reader& r) { return error_of(r.boolean()); }, DecodeError::InvalidBool},
      {"bool missing", "", [](Reader& r) { return error_of(r.boolean()); }, DecodeError::InputTooShort},
      {"option tag 02", "02 00", [](Reader& r) { return error_of(r.option_tag()); }, DecodeError::InvalidOptionTag},
      {"option missing", "", [](Reader& r) { return error_of(r.option_tag()); }, DecodeError::InputTooShort},
      {"string C3 28", "02 C3 28", [](Reader& r) { return error_of(r.string()); }, DecodeError::InvalidUtf8},
      {"string surrogate", "03 ED A0 80", [](Reader& r) { return error_of(r.string()); }, DecodeError::InvalidUtf8},
      {"string overlong slash", "02 C0 AF", [](Reader& r) { return error_of(r.string()); }, DecodeError::InvalidUtf8},
      {"string cut", "05 61 62", [](Reader& r) { return error_of(r.string()); }, DecodeError::InputTooShort},
      {"bytes cut", "03 01 02", [](Reader& r) { return error_of(r.bytes()); }, DecodeError::InputTooShort},
      {"array cut", "01 02", [](Reader& r) { return error_of(r.raw<3>()); }, DecodeError::InputTooShort},
      {"variant equal to count", "03", [](Reader& r) { return error_of(r.variant(3)); }, DecodeError::UnknownVariant},
      {"variant overlong", "FF FF FF FF 1F", [](Reader& r) { return error_of(r.variant(3)); }, DecodeError::VarintOverlong},
  };
  for (const auto& c : cases) {
    const auto bytes = hex_bytes(c.bytes);
    Reader r(bytes);
    EXPECT_EQ(c.read(r), c.expected) << c.name;
  }
}

// The last two kinds are only required to have some text, so their wording may change without
// breaking this test.
TEST(ValuesTest, DisplayTexts) {
  EXPECT_EQ(describe(DecodeError::InputTooShort), "Hit the end of buffer, expected more data");
  EXPECT_EQ(describe(DecodeError::InvalidBool), "Found a bool that wasn't 0 or 1");
  EXPECT_EQ(describe(DecodeError::InvalidUtf8), "Tried to parse invalid utf-8");
  EXPECT_EQ(describe(DecodeError::InvalidOptionTag), "Found an Option discriminant that wasn't 0 or 1");
  EXPECT_FALSE(describe(DecodeError::VarintOverlong).empty());
  EXPECT_FALSE(describe(DecodeError::UnknownVariant).empty());
}

TEST(ValuesTest, StringsBytesAndOptions) {
  Writer w;
  w.string("");
  w.string("hé");
  w.bytes(std::vector<std::uint8_t>{1, 2, 3});
  w.optional_raw<2>(std::nullopt);
  w.optional_raw<2>(std::array<std::uint8_t, 2>{9, 8});
  // In order: the empty string 00, "hé" with length 3 because é takes two bytes, the byte vector,
  // the absent option 00, and the present option 01 with its two raw bytes.
  EXPECT_EQ(w.data(), hex_bytes("00 03 68 C3 A9 03 01 02 03 00 01 09 08"));

  Reader r(w.data());
  EXPECT_EQ(*r.string(), "");
  EXPECT_EQ(*r.string(), "hé");
  EXPECT_EQ(*r.bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(r.optional_raw<2>()->has_value());
  // The first star takes the optional out of the result, the second the array out of the optional.
  EXPECT_EQ(**r.optional_raw<2>(), (std::array<std::uint8_t, 2>{9, 8}));
  EXPECT_EQ(r.remaining(), 0u);
}

// The ninth byte, 40, is shifted by 56 bits, which gives 2^62. The reserve is then the least of
// 2^62, the 3 bytes left and 1048576 / 32 = 32768, so 3 elements or 96 bytes.
TEST(ValuesTest, HugeAnnouncedCountFailsWithoutHugeAllocation) {
  // Count 2^62 with only three elements present: fails when input runs out.
  auto bytes = hex_bytes("80 80 80 80 80 80 80 80 40 01 02 03");
  Reader r(bytes);
  std::size_t largest = 0;
  auto seq = [&] {
    // Lives only inside the lambda, so the input above and the assertions below are not measured.
    testing::LargestAllocation probe;
    auto result = r.sequence<std::array<std::uint8_t, 32>>([](Reader& in) { return in.raw<32>(); });
    largest = probe.bytes();
    return result;
  }();
  ASSERT_FALSE(seq);
  EXPECT_EQ(seq.error(), DecodeError::InputTooShort);
  EXPECT_LE(largest, 3u * 32u) << "reserves no more elements than bytes are left";

  // Announces 2^32 - 1 bytes with one byte left.
  auto big_vec = hex_bytes("FF FF FF FF 0F 00");
  Reader rv(big_vec);
  EXPECT_EQ(rv.bytes().error(), DecodeError::InputTooShort);
}

// AC 02 is 0x2C + 2 * 128 = 300; the reader stops at the byte without the high bit and leaves both
// FF bytes to the caller.
TEST(ValuesTest, TrailingBytesAreLeftUnread) {
  auto bytes = hex_bytes("AC 02 FF FF");
  Reader r(bytes);
  EXPECT_EQ(*r.u64(), 300u);
  EXPECT_EQ(r.remaining(), 2u);
}

}  // namespace
}  // namespace talvex::codec
