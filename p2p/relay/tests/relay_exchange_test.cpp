// Clients talking through a real talvex-relay process on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "raw_client.hpp"
#include "relay_process.hpp"
#include "test_client.hpp"

namespace talvex::relay::testing {
namespace {

// Drives clients through a relay process: datagrams addressed by id, an id nobody holds, a relay
// that is gone or restarted, and two logins with one key. Each test starts its own RelayProcess,
// so no session carries over between tests. Where delivery is expected, the clients are first
// waited into the connected state, because send refuses rather than queues without a connection.
// The last test uses RawClient to log in twice with the same key and to see the frames and the
// close directly.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill) { return std::vector<std::uint8_t>(n, fill); }

TEST(RelayExchange, TwoClientsExchangeDatagramsById) {
  RelayProcess relay;
  TestClient a(relay.url()), b(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));

  EXPECT_TRUE(deliver(a, b, "secret-marker-to-b"));
  EXPECT_TRUE(deliver(b, a, "secret-marker-to-a"));

  // Sizes at the edges: the largest datagram passes whole, out-of-range ones are refused locally.
  auto largest = bytes(1500, 0x5a);
  ASSERT_TRUE(a.send(b.id(), largest));
  auto got = b.next_datagram();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, a.id());
  EXPECT_EQ(got->datagram, largest);
  EXPECT_FALSE(a.send(b.id(), bytes(1501, 1)));
  EXPECT_FALSE(a.send(b.id(), bytes(0, 1)));

  // The operator sees who logged in, never what they sent.
  auto log = relay.output();
  // Finding the id also shows that output was captured, so the absence checked next means
  // something.
  EXPECT_NE(log.find(short_id(a.id())), std::string::npos) << log;
  // Both payloads above share this prefix, so one search covers both directions.
  EXPECT_EQ(log.find("secret-marker"), std::string::npos);
}

TEST(RelayExchange, SendIsSafeFromManyThreads) {
  RelayProcess relay;
  TestClient a(relay.url()), b(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));

  // 800 datagrams fit the relay's queue for b, so what a accepted must all arrive, once each.
  std::atomic<int> accepted{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&, t] {
      // send yields 0 or 1 here, so the sum counts accepted datagrams. Thread and index make each
      // text unique, such as "t3-199", which lets the set below expose a repeat.
      for (int i = 0; i < 200; ++i) accepted += a.send(b.id(), "t" + std::to_string(t) + "-" + std::to_string(i));
    });
  for (auto& s : senders) s.join();
  // With nothing accepted the loop below would be skipped and the test would pass without proof.
  ASSERT_GT(accepted.load(), 0);
  std::set<std::string> seen;
  // A repeat fails the insert check without growing the set; a lost datagram ends the test at the
  // empty next_datagram.
  while (static_cast<int>(seen.size()) < accepted.load()) {
    auto got = b.next_datagram();
    ASSERT_TRUE(got) << seen.size() << " of " << accepted.load() << " arrived";
    EXPECT_TRUE(seen.insert(std::string(got->datagram.begin(), got->datagram.end())).second);
  }
  EXPECT_FALSE(b.next_datagram(100ms));
}

TEST(RelayExchange, AbsentIdIsReportedNotConnected) {
  RelayProcess relay;
  TestClient a(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  auto absent = Identity::generate().id();
  // Success means only that the client took the datagram; the absence is reported separately
  // afterwards.
  ASSERT_TRUE(a.send(absent, "anyone there?"));
  auto reported = a.next_not_connected();
  ASSERT_TRUE(reported);
  EXPECT_EQ(*reported, absent);
}

TEST(RelayExchange, NothingIsQueuedWhileDisconnected) {
  std::uint16_t port;
  {
    RelayProcess probe;  // find a port, then leave it without a relay
    port = probe.port();
  }
  TestClient a("http://127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(a.wait_state(RelayState::connected, 300ms));
  EXPECT_FALSE(a.send(Identity::generate().id(), "dropped"));
  EXPECT_EQ(a.client().state(), RelayState::disconnected);
}

TEST(RelayExchange, ClientsReconnectAfterTheRelayRestarts) {
  auto relay = std::make_unique<RelayProcess>();
  auto port = relay->port();
  TestClient a(relay->url()), b(relay->url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));
  ASSERT_TRUE(deliver(a, b, "before"));

  EXPECT_TRUE(relay->stop());
  // Without these waits, the later wait for connected could be met by the state left from the old
  // link.
  EXPECT_TRUE(a.wait_state(RelayState::disconnected));
  EXPECT_TRUE(b.wait_state(RelayState::disconnected));
  // The clients keep their URL, so the port must be the same. The new process is constructed
  // before the old object is destroyed, so stop has to come first.
  relay = std::make_unique<RelayProcess>(std::vector<std::string>{}, port);

  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));
  EXPECT_TRUE(deliver(a, b, "after"));
  EXPECT_TRUE(deliver(b, a, "after, back"));
}

TEST(RelayExchange, ANewLoginReplacesTheOlderOne) {
  RelayProcess relay;
  auto authority = "127.0.0.1:" + std::to_string(relay.port());
  TestClient sender(relay.url());
  ASSERT_TRUE(sender.wait_state(RelayState::connected));
  auto key = Identity::generate();

  RawClient first(relay.port());
  ASSERT_EQ(first.login(key, authority), wire::FrameType::auth_ok);
  RawClient second(relay.port());
  ASSERT_EQ(second.login(key, authority), wire::FrameType::auth_ok);
  EXPECT_TRUE(first.closed_by_relay());

  ASSERT_TRUE(sender.send(key.id(), "to the newer one"));
  // Both connections logged in under this id, so arrival here shows that it now leads to the newer
  // one.
  auto f = second.read_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, wire::FrameType::recv);
  EXPECT_EQ(wire::payload_id(f->payload), sender.id());
}

}  // namespace
}  // namespace talvex::relay::testing
