// The seed's copy leaves zeros wherever it was: moved from, wiped, or gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "talvex/net/identity_seed.hpp"

namespace talvex::net {
namespace {

// No byte is zero and no two are alike, so zeroed or partly wiped storage cannot match it.
constexpr p2p::SecretKey kSeed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Whether the seed's bytes are anywhere in `bytes`.
bool contains_seed(const unsigned char* bytes, std::size_t size) {
  return std::search(bytes, bytes + size, kSeed.begin(), kSeed.end()) != bytes + size;
}

TEST(IdentitySeedTest, EveryWayOfGoingLeavesZeros) {
  const std::size_t before = IdentitySeed::holders();
  // Storage of the test's own outlasts the seed built in it, so its bytes can still be searched
  // once the destructor has run.
  alignas(IdentitySeed) unsigned char place[sizeof(IdentitySeed)];
  auto* seed = new (place) IdentitySeed(kSeed);
  EXPECT_TRUE(contains_seed(place, sizeof place));
  EXPECT_EQ(IdentitySeed::holders(), before + 1);
  seed->~IdentitySeed();
  EXPECT_FALSE(contains_seed(place, sizeof place));
  EXPECT_EQ(IdentitySeed::holders(), before);

  seed = new (place) IdentitySeed(kSeed);
  // The moved-from seed still stands in `place` but no longer counts as a holder: the count stays
  // at before + 1, as it does after the move assignment below.
  IdentitySeed moved(std::move(*seed));
  EXPECT_FALSE(contains_seed(place, sizeof place));
  EXPECT_EQ(moved.key(), kSeed);
  EXPECT_EQ(IdentitySeed::holders(), before + 1);
  IdentitySeed assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.key(), kSeed);
  EXPECT_EQ(IdentitySeed::holders(), before + 1);
  assigned.wipe();
  EXPECT_EQ(assigned.key(), p2p::SecretKey{});
  EXPECT_EQ(IdentitySeed::holders(), before);
  // Placement new leaves the destructor call to the test, for a moved-from seed too.
  seed->~IdentitySeed();
}

}  // namespace
}  // namespace talvex::net
