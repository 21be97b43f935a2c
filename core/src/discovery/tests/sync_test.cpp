/*
 * Checks how a directory sync pass is planned and carried out, using seeded keys so that a small
 * number stands for each friend. The planning test calls plan_sync_pass directly on a hand-filled
 * cache. The pass tests drive sync_pass through hooks that write into local variables, with a
 * scripted peer answering the lookups. rt.run returns once the pass has finished, so what the
 * hooks recorded can be compared straight after it.
 */
#include <gtest/gtest.h>

#include "test_keys.hpp"

#include "scripted_peer.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/discovery/sync.hpp"
#include "talvex/records/dir_proto.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::discovery {
namespace {

using talvex::testing::seed;

// The seq is what the digests report, and the record's lifetime of kAddrTtlSecs counts from
// issued_at, so one issued now is still live during a test.
records::SignedAddr record_of(std::uint8_t who, std::uint64_t seq, std::int64_t issued_at) {
  return *records::sign_addr_record(seed(who), std::nullopt, {}, seq, issued_at,
                                    records::kAddrTtlSecs, false, 0);
}

p2p::EndpointId id(std::uint8_t who) { return records::public_key_of(seed(who)); }

TEST(SyncPlanTest, DigestAndOfflineSelection) {
  records::AddrMap cache;
  ASSERT_TRUE(records::accept_addr_record(cache, record_of(1, 4, records::unix_now()),
                                          records::unix_now(), std::nullopt));
  auto plan = plan_sync_pass({id(1), id(2)}, {id(1), id(2)}, cache);
  EXPECT_EQ(plan.digest.ids, (std::vector<p2p::EndpointId>{id(1), id(2)}));
  // Friend 1 has a cached record with seq 4; friend 2 has none and is reported as 0.
  EXPECT_EQ(plan.digest.seqs, (std::vector<std::uint64_t>{4, 0}));
  EXPECT_EQ(plan.connected, (std::vector<p2p::EndpointId>{id(1), id(2)}));
  EXPECT_TRUE(plan.offline.empty());

  std::vector<p2p::EndpointId> ten;
  for (std::uint8_t i = 10; i < 20; ++i) ten.push_back(id(i));
  plan = plan_sync_pass(ten, {}, cache);
  // Ids 10 to 19 are all offline, but one pass takes up eight of them, here 10 to 17 in list
  // order; the digest still covers all ten.
  EXPECT_EQ(plan.offline, std::vector<p2p::EndpointId>(ten.begin(), ten.begin() + 8));
  EXPECT_TRUE(plan.connected.empty());
  EXPECT_EQ(plan.digest.ids.size(), 10u);
}

TEST(SyncPassTest, DigestsThenOfflineFriends) {
  testing::TestRuntime rt;
  testing::ScriptedPeer zero(rt, records::kDirAlpn, seed(0x0D));
  ::setenv("TALVEX_ZERO_PEER", records::endpoint_id_hex(zero.id()).c_str(), 1);
  const auto now = records::unix_now();
  const auto fresh = record_of(3, 9, now);
  zero.set_script([&](std::span<const std::uint8_t>) {
    return codec::encode_frame(records::encode_dir_response(records::dir::Record{fresh}));
  });

  // Friend 1 connected, friend 2 offline with a live cached record, friend 3 offline with none.
  records::AddrMap cache;
  ASSERT_TRUE(records::accept_addr_record(cache, record_of(2, 1, now), now, std::nullopt));
  std::vector<std::pair<p2p::EndpointId, net::msg::AddrDigest>> digests;
  std::vector<std::pair<records::SignedAddr, p2p::EndpointId>> merges;
  std::vector<p2p::EndpointId> hints;
  SyncPassHooks hooks;
  hooks.plan = [&] { return plan_sync_pass({id(1), id(2), id(3)}, {id(1)}, cache); };
  hooks.send_digests = [&](auto d) { digests = std::move(d); };
  hooks.cached_record = [&](const p2p::EndpointId& f) -> std::optional<records::SignedAddr> {
    auto it = cache.find(f);
    if (it == cache.end()) return std::nullopt;
    return it->second.record;
  };
  hooks.merge = [&](records::SignedAddr r, const p2p::EndpointId& f) { merges.emplace_back(r, f); };
  hooks.dial_hint = [&](const p2p::EndpointId& f, p2p::EndpointAddr a) {
    EXPECT_EQ(a.id, f);
    hints.push_back(f);
  };
  rt.run(sync_pass(zero.reach(), hooks));
  ::unsetenv("TALVEX_ZERO_PEER");

  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0].first, id(1));
  EXPECT_EQ(digests[0].second.ids, (std::vector<p2p::EndpointId>{id(1), id(2), id(3)}));
  EXPECT_EQ(digests[0].second.seqs, (std::vector<std::uint64_t>{0, 1, 0}));
  // Friend 3 was looked up, so its record is new and gets merged; friend 2's came from the cache
  // and leads to a dial hint without a merge.
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].first, fresh);
  EXPECT_EQ(merges[0].second, id(3));
  EXPECT_EQ(hints, (std::vector<p2p::EndpointId>{id(2), id(3)}));
  EXPECT_EQ(zero.requests().size(), 1u);  // friend 2's live record needed no lookup
}

TEST(SyncPassTest, NoFriendsSendsNothing) {
  testing::TestRuntime rt;
  bool sent = false;
  SyncPassHooks hooks;
  hooks.plan = [] { return SyncPlan{}; };
  hooks.send_digests = [&](auto) { sent = true; };
  // With an empty plan there is no one to look up or send to, so the other hooks stay unset and
  // the reach carries just an executor.
  Reach reach;
  reach.executor = rt.executor();
  rt.run(sync_pass(reach, hooks));
  EXPECT_FALSE(sent);
}

}  // namespace
}  // namespace talvex::discovery
