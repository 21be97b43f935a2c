/*
 * Runs check_manifest_freshness over a table of times and compares the exact error text. The rows
 * sit on both sides of each limit and at the ends of the 64-bit range. No signing is needed, since
 * the function reads only the body's two times.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "talvex/update/manifest.hpp"

namespace talvex::update {
namespace {

// The distance from kMin to kMax is 2^64 - 1, which overflows a signed difference but fits an
// unsigned one.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(ManifestFreshness, Boundaries) {
  struct Case {
    std::int64_t built_at, expires_at, now;
    const char* error;  // nullptr: fresh
  };
  // Neighbouring rows differ by one second around a limit: at now 1000, built_at 1300 is exactly
  // 300 ahead and passes, while 1301 fails.
  const Case cases[] = {
      {900, 1000, 1000, nullptr},
      {900, 999, 1000, "manifest expired: expires_at=999 now=1000"},
      {1300, 2000, 1000, nullptr},
      {1301, 2000, 1000, "manifest built_at 1301 is > 300s ahead of client clock (now=1000)"},
      {kMin, 2000, 1000, nullptr},
      // Expiry is judged first.
      {5000, 10, 1000, "manifest expired: expires_at=10 now=1000"},
      // A clock before 1970 reads as 0.
      {300, 100, 0, nullptr},
      {301, 100, 0, "manifest built_at 301 is > 300s ahead of client clock (now=0)"},
      {-100, -50, -60, nullptr},
      // Extremes must not wrap around.
      {kMax, kMax, kMax - 300, nullptr},
      {kMax, kMax, kMax - 301,
       "manifest built_at 9223372036854775807 is > 300s ahead of client clock "
       "(now=9223372036854775506)"},
      {kMax, kMax, kMin,
       "manifest built_at 9223372036854775807 is > 300s ahead of client clock "
       "(now=-9223372036854775808)"},
      {kMin, kMin, kMin, nullptr},
  };
  for (const auto& c : cases) {
    ManifestBody body;
    body.built_at = c.built_at;
    body.expires_at = c.expires_at;
    const auto result = check_manifest_freshness(body, c.now);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.built_at << " " << c.expires_at << " " << c.now << ": "
                          << result.error().full();
    } else {
      // This has to stop the test on an unexpected success, because the next line reads an error
      // that exists only on failure.
      ASSERT_FALSE(result) << c.error;
      EXPECT_EQ(result.error().full(), c.error);
    }
  }
}

}  // namespace
}  // namespace talvex::update
