/*
 * Pins how version text is parsed and compared. parse_version yields three 32-bit numbers or
 * nothing, and version_is_newer compares two such texts.
 */
#include <gtest/gtest.h>

#include <optional>

#include "talvex/update/version.hpp"

namespace talvex::update {
namespace {

TEST(ParseVersion, Examples) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> want;
  };
  // White space is trimmed at the ends only, and text after the third number is dropped if it
  // starts with '-', '+' or '.'. A number may have leading zeros but no sign, and must fit 32
  // bits: 4294967295 passes, 4294967296 does not. One literal is split after \xa0 because a hex
  // escape would otherwise swallow the digit 1.
  const Case cases[] = {
      {"0.2.13", VersionTriple{0, 2, 13}},
      {"  1.2.3-beta.1  ", VersionTriple{1, 2, 3}},
      {"1.2.3+build.5", VersionTriple{1, 2, 3}},
      {"1.2.3.4", VersionTriple{1, 2, 3}},
      {"1.2.3.x", VersionTriple{1, 2, 3}},
      {"01.002.3", VersionTriple{1, 2, 3}},
      {"4294967295.0.0", VersionTriple{4294967295u, 0, 0}},
      {"\t1.2.3\n", VersionTriple{1, 2, 3}},
      {"\u00a01.2.3\u3000", VersionTriple{1, 2, 3}},
      {"\u20281.2.3\u205f", VersionTriple{1, 2, 3}},
      {"1.2.3-rc1+b", VersionTriple{1, 2, 3}},
      {"1.2", std::nullopt},
      {"1..3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {"1.2.99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1.2.", std::nullopt},
      {"1.2.3 4", std::nullopt},
      {"1.2.+3", std::nullopt},
      {"\xc0\xa0" "1.2.3", std::nullopt},  // an overlong space is not white space
      {"1.2.3\xe2\x80", std::nullopt},      // a cut sequence at the end
      {"\u200b1.2.3", std::nullopt},        // zero-width space has no White_Space property
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.want) << "'" << c.text << "'";
  }
}

TEST(VersionIsNewer, Examples) {
  struct Case {
    const char* candidate;
    const char* reference;
    bool newer;
  };
  // Parts compare as numbers from the left, so 0.10.0 beats 0.9.9. A suffix has no weight:
  // 0.2.13-rc1 equals 0.2.13 and is not newer. If either side does not parse, the answer is false.
  const Case cases[] = {
      {"0.2.14", "0.2.13", true},
      {"0.10.0", "0.9.9", true},
      {"1.0.0", "0.99.99", true},
      {"0.3.0", "0.2.99", true},
      {"0.2.13-rc1", "0.2.13", false},
      {"0.2.13", "0.2.13", false},
      {"0.2.12", "0.2.13", false},
      {"0.2.14", "garbage", false},
      {"garbage", "0.2.13", false},
      {"", "0.2.13", false},
      {"0.2.14.1", "0.2.13", true},
      {"4294967295.0.0", "4294967294.4294967295.4294967295", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_is_newer(c.candidate, c.reference), c.newer)
        << c.candidate << " vs " << c.reference;
  }
}

}  // namespace
}  // namespace talvex::update
