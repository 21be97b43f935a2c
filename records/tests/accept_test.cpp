/*
 * Exercises the rules by which a signed address record enters the cache: signature, expected
 * signer, expiry, sequence number and the private-over-public preference. A table of step
 * sequences covers the decisions, and separate tests cover expired entries, the older body layout
 * and the sweep. Times are passed in explicitly, so the one-second limits are exact and do not
 * depend on the clock.
 */
#include <gtest/gtest.h>

#include <limits>

#include "talvex/records/accept.hpp"
#include "test_support.hpp"

namespace talvex::records {
namespace {

using testing::seed_of;

const auto kSignerA = seed_of(1);
const auto kSignerB = seed_of(2);
constexpr std::int64_t kNow = 1'800'000'000;

// Only private records get an address here. The value is taken without a check, so arguments must
// be ones that sign_addr_record accepts.
SignedAddr record(const std::array<std::uint8_t, 32>& seed, std::uint64_t seq, bool priv,
                  std::int64_t issued_at = kNow, std::int64_t ttl = kAddrTtlSecs) {
  std::vector<DirectAddr> addrs;
  if (priv) addrs.push_back(testing::direct("10.0.0.1", 1));
  return std::move(sign_addr_record(seed, std::nullopt, addrs, seq, issued_at, ttl, priv, 0)).value();
}

struct Step {
  SignedAddr record;
  // Left empty, the step puts no demand on who signed the record.
  std::optional<EndpointId> expected;
  bool accepted;
};

// Runs the steps against one cache; returns the cached seq of A afterwards.
void run(const char* name, std::vector<Step> steps, AddrMap cache = {}) {
  // The steps share one cache, so each result depends on the records accepted before it.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // A refused record must not add an entry; this compares the cache size, not the contents.
    const auto before = cache.size();
    auto got = accept_addr_record(cache, steps[i].record, kNow, steps[i].expected);
    EXPECT_EQ(got.has_value(), steps[i].accepted) << name << " step " << i;
    if (got) {
      const auto& entry = cache.at(got->endpoint_id);
      EXPECT_EQ(entry.record, steps[i].record) << name;
      EXPECT_EQ(entry.seq, got->seq) << name;
      EXPECT_EQ(got->record, steps[i].record) << name;
    } else {
      EXPECT_EQ(cache.size(), before) << name;
    }
  }
}

TEST(AcceptTest, Matrix) {
  const auto idA = public_key_of(kSignerA);
  // With a lifetime of 21600 seconds this record ends exactly at kNow and still counts as alive.
  // The next row is one second older, ends at kNow - 1 and is refused.
  run("alive exactly until now", {{record(kSignerA, 1, false, kNow - 21600), {}, true}});
  run("one second too old", {{record(kSignerA, 1, false, kNow - 21601), {}, false}});
  run("private replaces public at equal seq, never the reverse",
      {{record(kSignerA, 5, false), {}, true},
       {record(kSignerA, 5, true), {}, true},
       {record(kSignerA, 5, false), {}, false},
       {record(kSignerA, 5, true), {}, false}});
  run("second public copy changes nothing",
      {{record(kSignerA, 5, false), {}, true}, {record(kSignerA, 5, false), {}, false}});
  run("nothing cached and expired",
      {{record(kSignerA, 5, false, kNow - 30000, kAddrTtlSecs), {}, false}});
  // The second record ended 8400 seconds ago (30000 - 21600), yet it replaces seq 5 because its
  // seq is higher. The row above shows the same age refused when nothing is cached.
  run("higher seq wins though expired",
      {{record(kSignerA, 5, false), {}, true}, {record(kSignerA, 6, false, kNow - 30000), {}, true}});
  run("lower seq loses", {{record(kSignerA, 5, false), {}, true}, {record(kSignerA, 4, true), {}, false}});
  // The record is validly signed by B, so the mismatch with A's id is what refuses it.
  run("expected id mismatch", {{record(kSignerB, 1, false), idA, false}});
  run("expected id match", {{record(kSignerA, 1, false), idA, true}});
  auto bad_sig = record(kSignerA, 99, false);
  bad_sig.sig[0] ^= 1;
  run("invalid signature", {{bad_sig, {}, false}});
  // The end of life would pass the largest int64 value; it has to stop there, since wrapping to a
  // negative time would make the record look expired.
  run("expiry saturates",
      {{record(kSignerA, 1, false, std::numeric_limits<std::int64_t>::max() - 10), {}, true}});
}

// The cached entry ended 78400 seconds before kNow (100000 - 21600) but still blocks seq 4 until
// it is removed. Sweeping therefore decides when a lower seq can be accepted again.
TEST(AcceptTest, CachedExpiredEntryBlocksLowerSeq) {
  AddrMap cache;
  const auto old = record(kSignerA, 5, false, kNow - 100000);
  // Entered while it was still alive.
  ASSERT_TRUE(accept_addr_record(cache, old, kNow - 100000, std::nullopt));
  EXPECT_FALSE(accept_addr_record(cache, record(kSignerA, 4, false), kNow, std::nullopt));
  cache.clear();  // the sweep
  EXPECT_TRUE(accept_addr_record(cache, record(kSignerA, 4, false), kNow, std::nullopt));
}

TEST(AcceptTest, OlderLayoutCachedWithoutDirectFlag) {
  AddrBody b;
  b.spec_version = 1;
  b.endpoint_id = public_key_of(kSignerA);
  b.seq = 3;
  b.issued_at = kNow;
  b.ttl_secs = 100;
  // Set to 1 although the older layout does not write it, so the 0 expected below shows that the
  // cached body comes from decoding.
  b.has_direct_addr = 1;
  AddrMap cache;
  auto got = accept_addr_record(cache, testing::signed_bytes(kSignerA, encode_addr_body_v1(b)), kNow,
                                std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body.has_direct_addr, 0u);
  EXPECT_EQ(got->expires_at, kNow + 100);
  EXPECT_EQ(cache.at(b.endpoint_id).body.has_direct_addr, 0u);
  EXPECT_EQ(cache.at(b.endpoint_id).expires_at, kNow + 100);
}

TEST(AcceptTest, SweepKeepsWhatEndsNow) {
  AddrMap cache;
  const auto b_seed = seed_of(3);
  ASSERT_TRUE(accept_addr_record(cache, record(kSignerA, 1, false, kNow - 21600), kNow, std::nullopt));
  // This record ends at kNow - 1. It is offered at kNow - 10, while still alive, so that the sweep
  // has something to remove.
  ASSERT_TRUE(accept_addr_record(cache, record(kSignerB, 1, false, kNow - 21601), kNow - 10, std::nullopt));
  ASSERT_TRUE(accept_addr_record(cache, record(b_seed, 1, false), kNow, std::nullopt));
  sweep_expired(cache, kNow);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.contains(public_key_of(kSignerB)));
  // Before 1970 now is 0: only negative ends of life go.
  AddrMap early;
  // Ends at -21600 + 21600 = 0 and survives a sweep at 0, while the next one ends at -1 and goes.
  // Both are accepted at -5, before either end.
  ASSERT_TRUE(accept_addr_record(early, record(kSignerA, 1, false, -21600), -5, std::nullopt));
  ASSERT_TRUE(accept_addr_record(early, record(kSignerB, 1, false, -21601), -5, std::nullopt));
  sweep_expired(early, 0);
  EXPECT_EQ(early.size(), 1u);
  EXPECT_TRUE(early.contains(public_key_of(kSignerA)));
}

}  // namespace
}  // namespace talvex::records
