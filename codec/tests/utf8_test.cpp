/*
 * Checks UTF-8 validation, white space trimming and lossy replacement, mostly through tables of
 * byte sequences with their expected results. One test goes beyond the tables: it encodes each
 * value up to U+10FFFF itself, in the shortest form and in the longer ones, and expects just the
 * shortest forms of non-surrogates to pass. The encoder here is separate from the code under test
 * and can deliberately write ill-formed text.
 */
#include <gtest/gtest.h>

#include <string>

#include "talvex/codec/testing/hex_bytes.hpp"
#include "talvex/codec/utf8.hpp"

namespace talvex::codec {
namespace {

// Built from an iterator range so that 00 bytes stay in the string instead of ending it.
std::string bytes_of(const char* hex) {
  const auto bytes = testing::hex_bytes(hex);
  return std::string(bytes.begin(), bytes.end());
}

// Writes c in `length` bytes, shorter forms than that being overlong.
std::string encode(char32_t c, int length) {
  // With length 2, U+0041 becomes C1 81: the lead is C0 | 1 and the next byte 80 | 01. Nothing is
  // checked, so surrogates and values above U+10FFFF are encoded too.
  std::string out;
  if (length == 1) return std::string(1, static_cast<char>(c));
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLead[length] | (c >> (6 * (length - 1))));
  for (int k = length - 2; k >= 0; --k) out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
  return out;
}

// The limits follow the payload bits: 7 in one byte, 5 + 6 = 11 in two, 4 + 12 = 16 in three.
int shortest_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Many cases sit right at a limit on the second byte: E0 A0 80 passes while E0 9F BF fails, and ED
// 9F BF passes while ED A0 80 fails.
TEST(Utf8Test, WellFormedOnly) {
  const struct {
    const char* bytes;
    bool valid;
    const char* why;
  } cases[] = {
      {"", true, "empty"},
      {"00", true, "NUL is a character"},
      {"61 00 62", true, "NUL inside"},
      {"7F", true, "last ASCII"},
      {"C2 80", true, "U+0080"},
      {"DF BF", true, "U+07FF"},
      {"E0 A0 80", true, "U+0800"},
      {"ED 9F BF", true, "U+D7FF, below the surrogates"},
      {"EE 80 80", true, "U+E000, above the surrogates"},
      {"EF BF BE", true, "noncharacter U+FFFE"},
      {"EF BF BF", true, "noncharacter U+FFFF"},
      {"F0 90 80 80", true, "U+10000"},
      {"F0 9F 98 80", true, "an emoji"},
      {"F4 8F BF BF", true, "U+10FFFF"},
      {"C3 28", false, "second byte not a continuation"},
      {"80", false, "lone continuation"},
      {"BF", false, "lone continuation"},
      {"C0 80", false, "overlong NUL"},
      {"C0 AF", false, "overlong slash"},
      {"C1 BF", false, "overlong U+007F"},
      {"E0 9F BF", false, "overlong U+07FF"},
      {"F0 8F BF BF", false, "overlong U+FFFF"},
      {"ED A0 80", false, "surrogate U+D800"},
      {"ED BF BF", false, "surrogate U+DFFF"},
      {"ED A0 BD ED B8 80", false, "surrogate pair in CESU-8"},
      {"F4 90 80 80", false, "U+110000"},
      {"F5 80 80 80", false, "lead byte above F4"},
      {"F8 88 80 80 80", false, "five-byte form"},
      {"FE", false, "FE"},
      {"FF", false, "FF"},
      {"E2 82", false, "cut three-byte sequence"},
      {"F0 9F 98", false, "cut emoji"},
      {"61 C3", false, "lead byte at the end"},
      {"E2 28 A1", false, "third byte after a bad second"},
  };
  for (const auto& c : cases) {
    // Both overloads run on the same bytes, the span one here and the string_view one below, and
    // must agree.
    const auto bytes = testing::hex_bytes(c.bytes);
    EXPECT_EQ(valid_utf8(bytes), c.valid) << c.bytes << " (" << c.why << ")";
    EXPECT_EQ(valid_utf8(bytes_of(c.bytes)), c.valid) << c.bytes << " (" << c.why << ")";
  }
}

// ASSERT rather than EXPECT stops at the first failure, where a broken validator could otherwise
// print over a million messages.
TEST(Utf8Test, EveryScalarValueInItsShortestFormOnly) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    const int shortest = shortest_length(c);
    ASSERT_EQ(valid_utf8(encode(c, shortest)), !surrogate) << std::hex << static_cast<std::uint32_t>(c);
    // Runs for values below U+10000 only, as a four-byte value has no longer form to try.
    for (int longer = std::max(shortest + 1, 2); longer <= 4; ++longer) {
      ASSERT_FALSE(valid_utf8(encode(c, longer))) << std::hex << static_cast<std::uint32_t>(c) << " in " << longer << " bytes";
    }
  }
  // Four bytes carry 3 + 18 = 21 bits, so 0x1FFFFF is the largest value encode can write, with
  // lead F7. The step of 0x111 samples this range, starting at F4 90 80 80.
  for (char32_t c = 0x110000; c <= 0x1FFFFF; c += 0x111) ASSERT_FALSE(valid_utf8(encode(c, 4))) << std::hex << static_cast<std::uint32_t>(c);
}

// Trimming stops at the first character from either end that is not white space, even with spaces
// behind it: in "x \xC0\xA0" the ill-formed end shields the space before it. In " \xC2\xA0\xA0"
// the front pass drops the space and U+00A0, and the pass from the back may not go beyond that
// point, so the stray A0 stays.
TEST(Utf8Test, TrimWhiteSpace) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"  Alice_7 ", "Alice_7"},
      {"\t\n\v\f\r x \t\n\v\f\r", "x"},
      {"\xC2\x85x\xC2\xA0", "x"},                                    // U+0085, U+00A0
      {"\xE1\x9A\x80x\xE3\x80\x80", "x"},                            // U+1680, U+3000
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},    // U+2000, U+200A, U+2028, U+2029
      {"\xE2\x80\xAFx\xE2\x81\x9F", "x"},                            // U+202F, U+205F
      {"a b\xC2\xA0" "c", "a b\xC2\xA0" "c"},                        // inside stays
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},    // U+200B is no White_Space
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},                            // nor is U+180E
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                            // nor U+FEFF
      {"\x1Cx\x1F", "\x1Cx\x1F"},                                    // nor the separators U+001C..U+001F
      {"\xFF  ", "\xFF"},                                            // ill-formed bytes stay
      {"  \xC3", "\xC3"},
      {" \xE3\x80", "\xE3\x80"},                                     // a cut U+3000 is no space
      {" \xA0 ", "\xA0"},                                            // a lone continuation neither
      {"x \xC0\xA0", "x \xC0\xA0"},                                  // nor an overlong space
      {" \xC2\xA0\xA0", "\xA0"},                                     // U+00A0, then a stray byte
      {" \t\xE3\x80\x80", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  // The result points into the caller's text, so that text must outlive it.
  const std::string_view text = "  x  ";
  EXPECT_EQ(trim_white_space(text).data(), text.data() + 2) << "a view into the text, not a copy";
}

// The number of marks depends on how far a sequence was well-formed. F0 9F 98 61 is good for three
// bytes, so they share one mark and the 61 is read afresh as "a". In E0 80 80 the second byte is
// already out of range, so E0 gets a mark alone and each 80 then gets its own.
TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"61 62", "ab"},
      {"", ""},
      {"F0 9F 98 80", "\xF0\x9F\x98\x80"},
      {"61 FF 62", "a\xEF\xBF\xBD" "b"},
      {"C3 28", "\xEF\xBF\xBD("},
      {"E2 82", "\xEF\xBF\xBD"},                                     // one cut sequence, one mark
      {"F0 9F 98", "\xEF\xBF\xBD"},
      {"F0 9F 98 61", "\xEF\xBF\xBD" "a"},
      {"E0 80 80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong: no valid beginning
      {"ED A0 80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // surrogate likewise
      {"F4 90 80 80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"80 80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"E2 28 A1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(bytes_of(c.bytes)), c.text) << c.bytes;
}

}  // namespace
}  // namespace talvex::codec
