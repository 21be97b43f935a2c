// Two accounts against the real directory and registry programs on loopback: both publish,
// one registers a name, the other resolves it and finds the first's record on the directory.
#include <gtest/gtest.h>

#include "test_keys.hpp"

#include <filesystem>
#include <fstream>

#include "peer_process.hpp"
#include "relay_process.hpp"
#include "scripted_peer.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/discovery/directory.hpp"
#include "talvex/name_client/name_client.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::testing {
namespace {

using talvex::testing::seed;

// Directs clients straight to the socket the peer printed in its ready line; no relay is set.
discovery::Reach reach_of(TestRuntime& rt, const PeerProcess& peer) {
  discovery::Reach r;
  r.executor = rt.executor();
  r.endpoint_options = loopback_options();
  r.service_direct_addrs = {peer.socket()};
  return r;
}

// Binds under the account's own key, so the id the peers see as the caller is the one that signs
// its records and claims.
p2p::Endpoint bind_account(TestRuntime& rt, const std::array<std::uint8_t, 32>& key) {
  auto options = loopback_options();
  options.secret_key = key;
  return std::move(p2p::Endpoint::bind(rt.executor(), options)).value();
}

// The steps build on what both peers have stored so far. The directory holds seq 1 for the first
// account, refuses 0 and then takes 3; the registry goes from 1 to 2. Moving a step changes the
// answers expected after it.
TEST(PeersEndToEnd, PublishRegisterResolveLookUp) {
  // The process id keeps test runs on the same machine out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("talvex-peers-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto key_file = dir / "zero.key";
  // The stream is a temporary, closed at the end of the statement, so the key is on disk before
  // the peer opens the file. The newline also exercises the trimming of the key.
  std::ofstream(key_file) << codec::hex_encode(seed(0x70)) << "\n";

  // One peer gets its key from a file and the other from the command line, which covers both
  // options. Each constructor returns only once its peer is ready.
  PeerProcess zero(TALVEX_ZERO_PEER_BIN, {"--key-file", key_file.string()});
  PeerProcess names(TALVEX_NAME_PEER_BIN, {"--key", codec::hex_encode(seed(0x71))});
  EXPECT_EQ(zero.id(), records::public_key_of(seed(0x70)));
  EXPECT_EQ(names.id(), records::public_key_of(seed(0x71)));

  // Declared after the peers and before the endpoints, so that on the way out the endpoints go
  // first, then the runtime's threads, then the child processes.
  TestRuntime rt;
  const auto zreach = reach_of(rt, zero);
  const auto nreach = reach_of(rt, names);
  const auto kA = seed(0x01), kB = seed(0x02);
  auto a = bind_account(rt, kA);
  auto b = bind_account(rt, kB);

  // Reduces a put to "ok" or the full error text, so the directory's own refusals can be compared
  // word for word below.
  auto put = [&](p2p::Endpoint& from, const records::SignedAddr& rec) {
    auto r = rt.run(discovery::put_on_directory(from, zreach, zero.id(), rec));
    return r ? std::string("ok") : r.error().full();
  };
  const auto relay = std::optional<std::string>("http://127.0.0.1:7443");
  // Both accounts start at seq 1. The directory counts seq per endpoint id, so the two do not
  // compete.
  const auto recA = *records::build_public_addr_record(kA, relay, 1, 0);
  const auto recB = *records::build_public_addr_record(kB, relay, 1, 0);
  EXPECT_EQ(put(a, recA), "ok");
  EXPECT_EQ(put(b, recB), "ok");

  // Registered as "Alice" and resolved as "alice" below: the spelling with a capital must lead to
  // the same name.
  auto registered = rt.run(name_client::register_name(nreach, "Alice", 1, kA, a, names.id()));
  ASSERT_TRUE(registered) << registered.error().full();
  EXPECT_EQ(*registered, 1u);

  auto resolved = rt.run(name_client::resolve_name(nreach, "alice", std::nullopt, names.id()));
  ASSERT_TRUE(resolved) << resolved.error().full();
  // There are two layers to check: the outer result says whether the request worked, the inner one
  // whether there was an answer to return.
  ASSERT_TRUE(*resolved);
  const auto owner = (*resolved)->owner;
  EXPECT_EQ(owner, a.id());

  auto found = rt.run(discovery::lookup_on_directory(zreach, zero.id(), owner));
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(*found);
  // The record must come back just as it was put, so that its signature can still be verified by
  // whoever looks it up.
  EXPECT_EQ(**found, recA);
  // The verified record must yield an address to dial: the first account's id with the relay it
  // published.
  auto dial = discovery::endpoint_addr_from_record(*records::verify_addr_record(**found));
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->id, a.id());
  EXPECT_EQ(dial->relay_urls, (std::set<std::string>{"http://127.0.0.1:7443"}));

  // First come, first served; the owner updates with a higher seq.
  auto taken = rt.run(name_client::register_name(nreach, "alice", 9, kB, std::nullopt, names.id()));
  // The second account even brings seq 9 against the stored 1, but the registry looks at the owner
  // before the number.
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().full(), "username is taken");
  // Seq 2 is above the stored 1 and comes from the owner, so it replaces the claim.
  auto update = rt.run(name_client::register_name(nreach, "alice", 2, kA, std::nullopt, names.id()));
  ASSERT_TRUE(update) << update.error().full();
  EXPECT_EQ(*update, 2u);

  // The directory takes records only from their own publisher, keeps the highest seq, and a
  // record it holds that has expired is nothing to the client.
  EXPECT_EQ(put(b, recA), "record endpoint_id does not match the connection's key");
  // Signed by the right account, but 0 is below the stored 1.
  EXPECT_EQ(put(a, *records::build_public_addr_record(kA, relay, 0, 0)),
            "stale record: seq 0 is below the stored 1");
  // Signed as of 30000 seconds ago, so that its lifetime of kAddrTtlSecs has run out. Seq 3 is
  // above the stored 1, so the directory takes it in place of the first record.
  const auto old = *records::sign_addr_record(kA, relay, {}, 3, records::unix_now() - 30000,
                                              records::kAddrTtlSecs, false, 0);
  EXPECT_EQ(put(a, old), "ok");
  // The request itself succeeds with an empty result: the client drops the expired record, just as
  // if none were there.
  auto expired = rt.run(discovery::lookup_on_directory(zreach, zero.id(), a.id()));
  ASSERT_TRUE(expired) << expired.error().full();
  EXPECT_FALSE(*expired);
  // No record was ever put for this key, so the directory answers NotFound, which is also an empty
  // result and not an error.
  auto unknown = rt.run(discovery::lookup_on_directory(zreach, zero.id(), records::public_key_of(seed(9))));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);

  // Closes both endpoints while the runtime still runs. The lambda that holds them lives until run
  // returns.
  rt.run([a, b]() mutable -> asio::awaitable<void> {
    co_await a.close();
    co_await b.close();
  }());
  std::filesystem::remove_all(dir);
}

// Started with --relay, both peers are reached by their id and the relay alone.
TEST(PeersEndToEnd, ReachedByIdThroughALocalRelay) {
  // Started first because both peers need its URL, and stopped last for being declared first.
  relay::testing::RelayProcess relay;
  PeerProcess zero(TALVEX_ZERO_PEER_BIN, {"--key", codec::hex_encode(seed(0x72)), "--relay", relay.url()});
  PeerProcess names(TALVEX_NAME_PEER_BIN, {"--key", codec::hex_encode(seed(0x73)), "--relay", relay.url()});

  TestRuntime rt;
  // Leaves service_direct_addrs unset, unlike reach_of, so the peers' sockets are unknown to the
  // clients and only the id and the relay are left to reach them by.
  discovery::Reach reach;
  reach.executor = rt.executor();
  reach.endpoint_options = loopback_options();
  reach.relay_url = relay.url();
  const auto kA = seed(0x03);
  auto a = bind_account(rt, kA);
  const auto rec = *records::build_public_addr_record(kA, relay.url(), 1, 0);
  auto put = rt.run(discovery::put_on_directory(a, reach, zero.id(), rec));
  ASSERT_TRUE(put) << put.error().full();
  auto found = rt.run(discovery::lookup_on_directory(reach, zero.id(), a.id()));
  ASSERT_TRUE(found) << found.error().full();
  ASSERT_TRUE(*found);
  EXPECT_EQ(**found, rec);

  // The registry is reached the same way, so the path through the relay is tested for both peer
  // programs.
  auto registered = rt.run(name_client::register_name(reach, "carol", 1, kA, a, names.id()));
  ASSERT_TRUE(registered) << registered.error().full();
  auto resolved = rt.run(name_client::resolve_name(reach, "carol", std::nullopt, names.id()));
  ASSERT_TRUE(resolved) << resolved.error().full();
  ASSERT_TRUE(*resolved);
  EXPECT_EQ((*resolved)->owner, a.id());

  rt.run([a]() mutable -> asio::awaitable<void> { co_await a.close(); }());
}

}  // namespace
}  // namespace talvex::testing
