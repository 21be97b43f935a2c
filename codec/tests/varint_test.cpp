/*
 * Pins the varint format from both sides. Values go through a fresh Writer, are compared byte for
 * byte with literal hex and then read back by Reader; hand-written byte strings, some longer than
 * the shortest form, go to Reader alone to fix what it accepts and which error it gives. The cases
 * are tables walked in a loop, with the value or case name streamed into most checks so that a
 * failure names its row.
 */
#include <gtest/gtest.h>

#include <limits>

#include "talvex/codec/testing/hex_bytes.hpp"
#include "talvex/codec/reader.hpp"
#include "talvex/codec/writer.hpp"

namespace talvex::codec {
namespace {

using testing::hex_bytes;

struct UnsignedCase {
  std::uint64_t value;
  const char* bytes;
};

// Low seven bits go first, and the top bit marks that more follow: 300 is 2 * 128 + 44, so 44 |
// 0x80 gives AC, then 02.
TEST(VarintTest, EncodesShortestForm) {
  const UnsignedCase cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "80 01"},
      {300, "AC 02"},
      {16383, "FF 7F"},
      {16384, "80 80 01"},
      {(1ull << 21) - 1, "FF FF 7F"},
      {(1ull << 63) - 1, "FF FF FF FF FF FF FF FF 7F"},
      {std::numeric_limits<std::uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.u64(c.value);
    EXPECT_EQ(w.data(), hex_bytes(c.bytes)) << c.value;
    Reader r(w.data());
    auto back = r.u64();
    // ASSERT leaves the test here, so a failed read is never dereferenced below.
    ASSERT_TRUE(back) << c.value;
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(r.remaining(), 0u);
  }
}

// A lone bit at position `bits` is the smallest value of that length, so each step up shows: bit 6
// takes one byte, bit 7 two, bit 63 ten.
TEST(VarintTest, EncodedLengthPerRange) {
  for (int bits = 0; bits < 64; ++bits) {
    const std::uint64_t v = 1ull << bits;
    Writer w;
    w.u64(v);
    EXPECT_EQ(w.data().size(), static_cast<std::size_t>(bits / 7 + 1)) << bits;
  }
}

enum class Width { U16, U32, U64 };

struct DecodeCase {
  const char* name;
  Width width;
  const char* bytes;
  // Empty means decoding must fail with `error`; when set, `error` is not looked at.
  std::optional<std::uint64_t> value;
  DecodeError error = DecodeError::InputTooShort;
};

// Widens each result to 64 bits so one table serves all widths; the range limit still comes from
// the u16, u32 or u64 call.
DecodeResult<std::uint64_t> read_width(Reader& r, Width w) {
  switch (w) {
    case Width::U16: {
      TALVEX_TRY(auto v, r.u16());
      return std::uint64_t{v};
    }
    case Width::U32: {
      TALVEX_TRY(auto v, r.u32());
      return std::uint64_t{v};
    }
    case Width::U64: return r.u64();
  }
  return unexpected(DecodeError::UnknownVariant);
}

// The last byte holds only the bits left over: 16 - 14 = 2 for u16 (at most 03), 32 - 28 = 4 for
// u32 (0F), 64 - 63 = 1 for u64 (01). Padded zeros pass within that length.
TEST(VarintTest, BoundariesOfEveryWidth) {
  const DecodeCase cases[] = {
      {"u16 max", Width::U16, "FF FF 03", 0xFFFF},
      {"u16 last byte over limit", Width::U16, "FF FF 04", {}, DecodeError::VarintOverlong},
      {"u16 last byte continues", Width::U16, "FF FF 83 00", {}, DecodeError::VarintOverlong},
      {"u16 overlong zero accepted", Width::U16, "80 80 00", 0},
      {"u32 max", Width::U32, "FF FF FF FF 0F", 0xFFFFFFFFull},
      {"u32 last byte over limit", Width::U32, "FF FF FF FF 10", {}, DecodeError::VarintOverlong},
      {"u32 last byte continues", Width::U32, "80 80 80 80 80 00", {}, DecodeError::VarintOverlong},
      {"u64 max", Width::U64, "FF FF FF FF FF FF FF FF FF 01", std::numeric_limits<std::uint64_t>::max()},
      {"u64 last byte over limit", Width::U64, "FF FF FF FF FF FF FF FF FF 02", {}, DecodeError::VarintOverlong},
      {"u64 last byte continues", Width::U64, "FF FF FF FF FF FF FF FF FF 81 00", {}, DecodeError::VarintOverlong},
      {"two-byte zero", Width::U64, "80 00", 0},
      {"lone continuation", Width::U64, "80", {}, DecodeError::InputTooShort},
      {"empty input", Width::U32, "", {}, DecodeError::InputTooShort},
  };
  for (const auto& c : cases) {
    const auto bytes = hex_bytes(c.bytes);
    Reader r(bytes);
    auto got = read_width(r, c.width);
    if (c.value) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.value) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

// Non-negative n maps to 2n and negative n to -2n - 1, so -2 becomes 3 and the minimum becomes the
// largest unsigned value.
TEST(VarintTest, ZigzagSigned) {
  const struct {
    std::int64_t value;
    const char* bytes;
  } cases[] = {
      {0, "00"},
      {-1, "01"},
      {1, "02"},
      {-2, "03"},
      {2, "04"},
      {std::numeric_limits<std::int64_t>::min(), "FF FF FF FF FF FF FF FF FF 01"},
      {std::numeric_limits<std::int64_t>::max(), "FE FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.i64(c.value);
    EXPECT_EQ(w.data(), hex_bytes(c.bytes)) << c.value;
    Reader r(w.data());
    auto back = r.i64();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.value);
  }
}

}  // namespace
}  // namespace talvex::codec
