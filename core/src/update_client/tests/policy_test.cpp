/*
 * Checks the decisions taken before an update is fetched: reading the stored settings, judging a
 * manifest against them, and choosing which gossiped peers to download from. The judging and
 * filtering tests share one running version, and the manifest tests one target triple. Time and
 * randomness are passed in as arguments, so expiry can be tested without waiting and the shuffle
 * repeats with a fixed seed.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "talvex/update_client/gossip.hpp"
#include "talvex/update_client/manifest_policy.hpp"

namespace talvex::update_client {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kOwn = "0.2.13";
constexpr std::string_view kTriple = "x86_64-unknown-linux-gnu";

// The defaults describe a stable release one patch above kOwn for our triple, so a case is
// rejected only for what it changes.
update::ManifestBody body(std::uint64_t seq, std::int64_t built_at, std::string version = "0.2.14") {
  update::ManifestBody b;
  b.spec_version = 2;
  b.manifest_seq = seq;
  b.built_at = built_at;
  b.version = std::move(version);
  b.target_triple = std::string(kTriple);
  b.channel = "stable";
  return b;
}

TEST(UpdateSettings, ReadAsStored) {
  struct Case {
    std::optional<std::string> seq, built, channel;
    UpdateSettings want;
  };
  // Numbers must parse as a whole or they read as 0. The largest 64-bit value is kept, one more
  // overflows to 0, "-1" is refused for the unsigned seq instead of wrapping, and " 7" fails on
  // its leading space. A release counts as recorded in the rows where both numbers parse; seq 0
  // from an overflow beside a valid build time of 1 does not. The channel is taken as written, so
  // "Beta" keeps its capital.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {0, 0, "stable", false}},
      {"12", "-5", "beta", {12, -5, "beta", true}},
      {"18446744073709551615", "9223372036854775807", "stable", {18446744073709551615ull, 9223372036854775807, "stable", true}},
      {"18446744073709551616", "1", std::nullopt, {0, 1, "stable", false}},
      {"-1", "x", "Beta", {0, 0, "Beta", false}},
      {" 7", "", std::nullopt, {0, 0, "stable", false}},
  };
  for (const auto& c : cases) {
    const auto s = read_update_settings(c.seq, c.built, c.channel);
    EXPECT_EQ(s.last_seq, c.want.last_seq) << c.seq.value_or("-");
    EXPECT_EQ(s.last_built_at, c.want.last_built_at) << c.built.value_or("-");
    EXPECT_EQ(s.channel, c.want.channel);
    EXPECT_EQ(s.release_recorded, c.want.release_recorded) << c.seq.value_or("-");
  }
}

TEST(JudgeManifest, Table) {
  struct Case {
    const char* name;
    update::ManifestBody body;
    UpdateSettings settings;
    const char* error;  // nullptr: the verdict below
    ManifestVerdict verdict;
  };
  auto beta = body(9, 100);
  beta.channel = "beta";
  auto windows = body(9, 100);
  windows.target_triple = "x86_64-pc-windows-msvc";
  const UpdateSettings fresh{};
  const UpdateSettings staged{9, 100, "stable", true};
  // The seq must rise and the build time must not fall. Against the staged 9/100, a body with
  // 9/100 is the same release and gives NothingNew, 9/101 reuses the seq and is an error, 10/99 is
  // an older build, and 10/100 passes. With nothing recorded both limits are 0, so seq 0 and build
  // time -1 are refused. For rows with an error text the verdict column is not read.
  const Case cases[] = {
      {"newer release", body(9, 100), fresh, nullptr, ManifestVerdict::Download},
      {"same version as ours", body(9, 100, "0.2.13"), fresh, nullptr, ManifestVerdict::NothingNew},
      {"pre-release of ours", body(9, 100, "0.2.13-rc1"), fresh, nullptr, ManifestVerdict::NothingNew},
      {"seq 0 with nothing recorded", body(0, 100), fresh, "manifest_seq 0 <= last seen 0 (rollback / replay attempt)",
       ManifestVerdict::Download},
      {"the staged release again", body(9, 100), staged, nullptr, ManifestVerdict::NothingNew},
      {"same seq, other build time", body(9, 101), staged, "manifest_seq 9 <= last seen 9 (rollback / replay attempt)",
       ManifestVerdict::Download},
      {"older seq", body(8, 100), staged, "manifest_seq 8 <= last seen 9 (rollback / replay attempt)",
       ManifestVerdict::Download},
      {"older build", body(10, 99), staged, "built_at 99 < last seen 100 (rollback / replay)", ManifestVerdict::Download},
      {"same build time passes", body(10, 100), staged, nullptr, ManifestVerdict::Download},
      {"negative build time, nothing recorded", body(1, -1), fresh, "built_at -1 < last seen 0 (rollback / replay)",
       ManifestVerdict::Download},
      {"other platform", windows, fresh,
       "manifest target_triple x86_64-pc-windows-msvc != ours x86_64-unknown-linux-gnu (wrong-platform binary served)",
       ManifestVerdict::Download},
      {"beta while preferring stable", beta, fresh, "manifest channel beta != preferred stable", ManifestVerdict::Download},
      {"beta preferred", beta, {0, 0, "beta", false}, nullptr, ManifestVerdict::Download},
  };
  for (const auto& c : cases) {
    const auto r = judge_manifest(c.body, c.settings, kOwn, kTriple);
    if (c.error) {
      // ASSERT rather than EXPECT, because the next line reads the error, which exists only when
      // the call failed.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().full(), c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().full();
      EXPECT_EQ(*r, c.verdict) << c.name;
    }
  }
}

// Ids differ in the first byte alone, which the shuffle test reads back to identify a peer.
PeerId peer(std::uint8_t n) {
  PeerId id{};
  id[0] = n;
  return id;
}

TEST(GossipSeeders, FilterAndBlacklist) {
  GossipBlacklist blacklist;
  const auto t = std::chrono::steady_clock::time_point(1000s);
  // Only peers 1 and 5 offer something newer than 0.2.13: an equal or older version is dropped,
  // and so is one that does not parse.
  const std::vector<SeederCandidate> candidates = {
      {peer(1), "0.2.14"}, {peer(2), "0.2.13"}, {peer(3), "0.2.12"}, {peer(4), "garbage"}, {peer(5), "0.3.0"}};
  EXPECT_EQ(filter_gossip_seeders(candidates, blacklist, kOwn, t),
            (std::vector<SeederCandidate>{{peer(1), "0.2.14"}, {peer(5), "0.3.0"}}));
  blacklist_seeder(blacklist, peer(5), t);
  // A blacklisted peer stays out for 1800 seconds, with the end excluded: at 1799 it is still
  // hidden, at 1800 it is back. The filter call itself also erases the expired entry, which is why
  // the map goes from one entry to none.
  EXPECT_EQ(filter_gossip_seeders(candidates, blacklist, kOwn, t + 1799s),
            (std::vector<SeederCandidate>{{peer(1), "0.2.14"}}));
  EXPECT_EQ(blacklist.until.size(), 1u);
  EXPECT_EQ(filter_gossip_seeders(candidates, blacklist, kOwn, t + 1800s),
            (std::vector<SeederCandidate>{{peer(1), "0.2.14"}, {peer(5), "0.3.0"}}));
  EXPECT_TRUE(blacklist.until.empty());
}

TEST(GossipSeeders, NewestGroupShuffledUniformly) {
  std::mt19937_64 rng(42);
  EXPECT_EQ(pick_newest_seeders({{peer(1), "0.2.14"}, {peer(2), "0.2.14"}, {peer(3), "0.3.0"}}, rng),
            (std::vector<SeederCandidate>{{peer(3), "0.3.0"}}));
  EXPECT_TRUE(pick_newest_seeders({}, rng).empty());
  // Texts that compare equal as versions but differ stay in separate groups.
  const auto tie = pick_newest_seeders({{peer(1), "0.3.0"}, {peer(2), "0.3.0+b"}}, rng);
  ASSERT_EQ(tie.size(), 1u);

  const std::vector<SeederCandidate> three = {{peer(1), "1.0.0"}, {peer(2), "1.0.0"}, {peer(3), "1.0.0"}};
  std::map<std::vector<std::uint8_t>, int> orders;
  // Three peers have 3! = 6 orders, so 6000 draws should give about 1000 of each. The standard
  // deviation is near 29, which puts the limits of 800 and 1200 almost seven deviations away; a
  // biased shuffle would fall outside them, and the fixed seed keeps the outcome repeatable.
  for (int i = 0; i < 6000; ++i) {
    std::vector<std::uint8_t> order;
    for (const auto& c : pick_newest_seeders(three, rng)) order.push_back(c.id[0]);
    ++orders[order];
  }
  ASSERT_EQ(orders.size(), 6u);
  for (const auto& [order, n] : orders) {
    EXPECT_GT(n, 800);
    EXPECT_LT(n, 1200);
  }
}

}  // namespace
}  // namespace talvex::update_client
