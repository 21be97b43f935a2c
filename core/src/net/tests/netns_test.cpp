// Endpoint tasks on hosts of their own in network namespaces, bound to all addresses as the
// program binds, routed to each other through a third host, or reaching each other through a
// real talvex-relay on it.
//
// Needs root and `ip netns`; skips with a message where the machine does not allow them.
#include <asio/use_future.hpp>

#include "endpoint_fixture.hpp"
#include "relay_process.hpp"
#include "talvex/p2p/trace.hpp"
#include "talvex/testing/netns.hpp"
#include "talvex/testing/nft.hpp"
#include "talvex/testing/scoped_env.hpp"

namespace talvex::net {
namespace {

using namespace test;
using talvex::testing::in_netns;
using talvex::testing::kBlockDirect;
using talvex::testing::kCutOff;
using talvex::testing::link_counts;
using talvex::testing::nft;
using talvex::testing::Namespaces;
using talvex::testing::ScopedEnv;
using talvex::testing::sh;

p2p::EndpointAddr at(const EndpointId& id, const char* ip, Node& node) {
  p2p::EndpointAddr addr;
  addr.id = id;
  addr.direct_addrs.insert({asio::ip::make_address(ip), node.addr().direct_addrs.begin()->port()});
  return addr;
}

std::string relay_url(const relay::testing::RelayProcess& relay) {
  return "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay.port());
}

// A dialled B, so B's session runs to the address A dialled. B's address changes mid-chat (the old
// one flushed, a new one given): A cannot know, and a QUIC server cannot move its own address, so
// B dials A from its new address and the chat goes on there. A sends on every session B opens what
// B has not acknowledged, as the controller does; B gets every message.
TEST(Namespaces, TheAcceptingSideDialsAgainWhenItsAddressGoes) {
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create();
  ASSERT_TRUE(made) << made.error().full();
  ASSERT_TRUE(ns.set_forwarding(true));
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  auto settings = fast_settings();
  settings.endpoint.bind_addrs = {{asio::ip::address_v4::any(), 0}};
  const auto ka = random_key(), kb = random_key();
  Node a(*rt_a, ka, {public_of(kb)}, settings);
  Node b(*rt_b, kb, {public_of(ka)}, settings);
  a.send(cmd::SetPeerAddr{b.id(), at(b.id(), "10.77.2.2", b)});
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id()), 10s));
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id()), 10s));
  // Known to B only now, so the session B holds is the one it accepted.
  b.send(cmd::SetPeerAddr{a.id(), at(a.id(), "10.77.1.2", a)});

  // B acknowledges by its events; A's "outbox" is every chat not yet seen at B.
  std::uint64_t next = 1;
  auto send_unseen = [&](std::uint64_t upto) {
    for (std::uint64_t id = 1; id < upto; ++id) {
      if (!b.events.wait_for(chat_from(a.id(), id), 0ms)) a.send(cmd::Send{b.id(), msg::Chat{id, 1, "m", false}});
    }
  };
  for (; next <= 20; ++next) {
    a.send(cmd::Send{b.id(), msg::Chat{next, 1, "m", false}});
    ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), next), 5s)) << next;
  }
  const auto before = a.events.snapshot();
  const int hellos = static_cast<int>(std::count_if(before.begin(), before.end(), hello_from(b.id())));
  ASSERT_TRUE(in_netns(ns.b(), [] {
    return sh("ip addr flush dev tvbr && ip addr add 10.77.2.3/24 dev tvbr && ip route add default via 10.77.2.1");
  }));
  const auto moved = std::chrono::steady_clock::now();
  // Written while B's old address is gone: they wait for B's new session.
  for (; next <= 30; ++next) a.send(cmd::Send{b.id(), msg::Chat{next, 1, "m", false}});
  // The kernel's notice of the flush, a dial, a handshake: far below A's 45 s idle timeout, which is
  // all that would end the old session without B's dial.
  ASSERT_TRUE(a.events.wait_count(hello_from(b.id()), hellos + 1, 20s)) << "B dials A from its new address";
  const auto back = std::chrono::steady_clock::now();
  send_unseen(next);
  for (std::uint64_t id = 1; id < next; ++id) ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), id), 10s)) << id;
  a.send(cmd::Send{b.id(), msg::Chat{next, 1, "after", false}});
  EXPECT_TRUE(b.events.wait_for(chat_from(a.id(), next), 5s));
  std::printf("B's new session reached A %lld ms after its address changed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back - moved).count()));
}

// Who dialled the session that an own address of the accepting side takes with it, moments
// after it opened: the lower id (the one both sides keep of crossed dials) or the higher.
struct EarlyMove {
  const char* name;
  bool dialler_lower;
};

void PrintTo(const EarlyMove& m, std::ostream* os) { *os << m.name; }

class AddressGoneEarly : public ::testing::TestWithParam<EarlyMove> {};

// B dialled A over their direct link and A's address on it goes within the session's race window:
// A dials B through the relay, a dial B cannot tell from a crossed one. Both sides must keep the
// same session. When B has the lower id, both keep B's: its path moves to the relay and carries
// what A sends; A's next dial, past the window, replaces it. When B has the higher id, A's dial
// replaces it at once on both sides. Each side closing the other's choice would leave none.
TEST_P(AddressGoneEarly, BothSidesKeepTheSameSession) {
  const auto row = GetParam();
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create(true);
  ASSERT_TRUE(made) << made.error().full();
  auto relay = in_netns(ns.r(), [] {
    return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
  });
  const std::string url = relay_url(*relay);
  // A relay nobody runs: A's dial at its start reaches nobody, so the session is B's dial.
  const ScopedEnv nowhere("TALVEX_RELAY", "http://127.0.0.1:9");
  EndpointTaskSettings settings;
  settings.endpoint.transport = transport_settings();
  settings.endpoint.bind_addrs = {{asio::ip::address_v4::any(), 0}};
  settings.endpoint.relay_url = url;
  // Long enough that the move to the relay falls inside it on a loaded machine.
  settings.session_race_window = 10s;
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  auto ka = random_key(), kb = random_key();
  if ((public_of(kb) < public_of(ka)) != row.dialler_lower) std::swap(ka, kb);
  Node a(*rt_a, ka, {public_of(kb)}, settings);
  Node b(*rt_b, kb, {public_of(ka)}, settings);
  auto a_addr = at(a.id(), "10.77.3.1", a);
  a_addr.relay_urls.insert(url);
  b.send(cmd::SetPeerAddr{a.id(), a_addr});
  ASSERT_TRUE(a.events.wait_for(hello_from(b.id()), 10s));
  ASSERT_TRUE(b.events.wait_for(hello_from(a.id()), 10s));
  const auto opened_by = std::chrono::steady_clock::now();
  // Known to A only now, so the session A holds is the one it accepted.
  p2p::EndpointAddr b_addr;
  b_addr.id = b.id();
  b_addr.relay_urls.insert(url);
  a.send(cmd::SetPeerAddr{b.id(), b_addr});
  a.send(cmd::Send{b.id(), msg::Chat{1, 1, "direct", false}});
  ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), 1), 5s));

  const auto relay_link_before = link_counts(ns.a(), "tvar");
  ASSERT_TRUE(relay_link_before);
  ASSERT_TRUE(ns.set_direct_link(false));
  // A chat of a message every 100 ms for 3 s, while A's dial through the relay lands at B: the
  // pace is the case itself, not a wait for something to happen.
  std::uint64_t next = 2;
  for (const auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until; ++next) {
    a.send(cmd::Send{b.id(), msg::Chat{next, 1, "while A moves", false}});
    std::this_thread::sleep_for(100ms);
  }
  auto hellos_at_b = [&] { return count_matching(b.events, hello_from(a.id())); };
  if (row.dialler_lower) {
    for (std::uint64_t id = 2; id < next; ++id) {
      ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), id), 5s)) << "the session kept lost " << id;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), opened_by + settings.session_race_window) << "too slow to tell";
    // The chat takes about 160 packets on A's link to the relay; a dial again within the window,
    // closed by both sides, would go again at once: thousands of handshakes.
    const auto relay_link = link_counts(ns.a(), "tvar");
    ASSERT_TRUE(relay_link);
    EXPECT_LT((relay_link->tx_packets - relay_link_before->tx_packets) +
                  (relay_link->rx_packets - relay_link_before->rx_packets),
              1000u);
    EXPECT_EQ(hellos_at_b(), 1) << "a second session within the window";
    EXPECT_EQ(count_matching(a.events, hello_from(b.id())), 1);
    // Past the window A's dial replaces the session that ran to its address.
    EXPECT_TRUE(b.events.wait_count(hello_from(a.id()), 2, settings.session_race_window + 15s));
  } else {
    ASSERT_TRUE(b.events.wait_count(hello_from(a.id()), 2, 5s)) << "A's dial did not replace the session";
    EXPECT_LT(std::chrono::steady_clock::now(), opened_by + settings.session_race_window);
    // As the controller does: what the new session's peer has not shown goes again.
    for (std::uint64_t id = 2; id < next; ++id) {
      if (!b.events.wait_for(chat_from(a.id(), id), 0ms)) a.send(cmd::Send{b.id(), msg::Chat{id, 1, "again", false}});
    }
    for (std::uint64_t id = 2; id < next; ++id) EXPECT_TRUE(b.events.wait_for(chat_from(a.id(), id), 10s)) << id;
  }
  a.send(cmd::Send{b.id(), msg::Chat{next, 1, "on the session kept", false}});
  EXPECT_TRUE(b.events.wait_for(chat_from(a.id(), next), 10s));
}

INSTANTIATE_TEST_SUITE_P(Namespaces, AddressGoneEarly,
                         ::testing::Values(EarlyMove{"TheLowerIdDialled", true}, EarlyMove{"TheHigherIdDialled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The connections' idle timeout and keep-alive, shortened in the ratio the program has (45 s and
// 15 s): an outage can outlast the timeout in seconds. The dials keep the program's backoff.
constexpr auto kIdleTimeout = 8s;

// What goes away: the relay host (both its links down), the friend's host (its program running,
// all its traffic dropped), or this device's way out, before its program starts with a message
// queued for the friend (the outbox of an earlier run). Its own addresses stay as they were: a
// change of those reconnects the relay client anyway.
enum class Away { relay_host, friends_host, own_network_at_start };

struct RelayOutage {
  const char* name;
  Away what;
  std::chrono::milliseconds away;
  bool past_idle_timeout;
  // The friend's home relay is another one on the relay host: each side dials the other through
  // the other's relay and its own, with a client of its own on each.
  bool friends_own_relay = false;
};

void PrintTo(const RelayOutage& o, std::ostream* os) { *os << o.name; }

// The relay host refuses everything of a's at once (a reset for each connect), as a network
// that lets nothing out but says so does (a captive portal before its login): a's relay client
// fails each try at once, and its backoff grows.
constexpr const char* kRefuseA =
    "table inet cut {\n"
    "  chain in { type filter hook input priority 0; ip saddr 10.77.1.2 meta l4proto tcp reject with tcp reset;"
    " ip saddr 10.77.1.2 drop; }\n"
    "}";

class RelayHostAway : public ::testing::TestWithParam<RelayOutage> {};

// a and b reach each other only through a relay on the third host (their direct link blocked);
// something on the way goes away with a chat from a waiting, and comes back. a does as the
// controller does: it sends again what b has not shown at each hello from b. Past the
// connections' idle timeout both sessions end, and with them the connections' own hurry of the
// relay clients: the endpoint tasks keep them hurried, and dial as soon as they are back. The
// relay tells nobody that a friend came back to it: when the friend's host was away, its own
// hurried relay client and its dial on that client's return bring the message.
TEST_P(RelayHostAway, AWaitingMessageArrivesSoonAfterTheWayIsBack) {
  const auto outage = GetParam();
  const bool at_start = outage.what == Away::own_network_at_start;
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create(true);
  ASSERT_TRUE(made) << made.error().full();
  ASSERT_TRUE(nft(ns.a(), kBlockDirect));
  auto start_relay = [&] {
    return in_netns(ns.r(), [] {
      return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
    });
  };
  auto relay = start_relay();
  const std::string url = relay_url(*relay);
  std::unique_ptr<relay::testing::RelayProcess> friends_relay;
  if (outage.friends_own_relay) friends_relay = start_relay();
  // The dial addresses name the relay of the environment, as in the program: a's.
  const ScopedEnv relay_env("TALVEX_RELAY", url);

  EndpointTaskSettings settings;
  settings.endpoint.transport = transport_settings();
  settings.endpoint.transport.idle_timeout = kIdleTimeout;
  settings.endpoint.transport.keep_alive = kIdleTimeout / 3;
  settings.endpoint.transport.handshake_timeout = 3s;
  settings.endpoint.bind_addrs = {{asio::ip::address_v4::any(), 0}};
  settings.endpoint.relay_url = url;
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  const auto ka = random_key(), kb = random_key();
  auto settings_b = settings;
  if (friends_relay) settings_b.endpoint.relay_url = relay_url(*friends_relay);
  Node b(*rt_b, kb, {public_of(ka)}, settings_b);
  auto cut = [&](bool away) -> bool {
    switch (outage.what) {
      case Away::relay_host: return bool(ns.set_relay_host(!away));
      case Away::friends_host: return nft(ns.b(), away ? kCutOff : "delete table inet cut");
      case Away::own_network_at_start: return nft(ns.r(), away ? kRefuseA : "delete table inet cut");
    }
    return false;
  };
  std::chrono::steady_clock::time_point cut_at;
  if (at_start) {
    ASSERT_TRUE(cut(true));
    cut_at = std::chrono::steady_clock::now();
  }
  std::vector<QueuedChat> queued;
  if (at_start) queued.push_back(QueuedChat{b.id(), 2});
  Node a(*rt_a, ka, {public_of(kb)}, settings, std::nullopt, nullptr, nullptr, queued);
  auto b_addr = at(b.id(), "10.77.3.2", b);
  b_addr.relay_urls.insert(*settings_b.endpoint.relay_url);
  a.send(cmd::SetPeerAddr{b.id(), b_addr});
  if (!at_start) {
    ASSERT_TRUE(a.events.wait_for(hello_from(b.id()), 20s));
    ASSERT_TRUE(b.events.wait_for(hello_from(a.id()), 20s));
    a.send(cmd::Send{b.id(), msg::Chat{1, 1, "before", false}});
    ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), 1), 10s));
    ASSERT_TRUE(cut(true));
    cut_at = std::chrono::steady_clock::now();
    a.send(cmd::Send{b.id(), msg::Chat{2, 1, "waiting", false}});
    if (outage.past_idle_timeout) {
      ASSERT_TRUE(a.events.wait_for(holds<ev::PeerGone>, outage.away)) << "the session outlasts the outage";
    }
  }
  // The outage's length is the case itself, not a wait for something to happen.
  std::this_thread::sleep_until(cut_at + outage.away);
  ASSERT_FALSE(b.events.wait_for(chat_from(a.id(), 2), 0ms)) << "no way to b during the outage";
  int hellos = count_matching(a.events, hello_from(b.id()));
  ASSERT_TRUE(cut(false));
  const auto back = std::chrono::steady_clock::now();
  const auto give_up = back + 60s;
  while (!b.events.wait_for(chat_from(a.id(), 2), 20ms) && std::chrono::steady_clock::now() < give_up) {
    if (const int now = count_matching(a.events, hello_from(b.id())); now > hellos) {
      hellos = now;
      a.send(cmd::Send{b.id(), msg::Chat{2, 1, "waiting", false}});
    }
  }
  const auto arrived = std::chrono::steady_clock::now() - back;
  ASSERT_TRUE(b.events.wait_for(chat_from(a.id(), 2), 0ms)) << "the waiting message never arrived";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(arrived);
  std::printf("%s, away %lld s: the waiting message arrived %lld ms after the way was back\n", outage.name,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(outage.away).count()),
              static_cast<long long>(ms.count()));
  EXPECT_LT(ms, 3s);
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, RelayHostAway,
    ::testing::Values(RelayOutage{"PastTheIdleTimeout", Away::relay_host, 3 * kIdleTimeout, true},
                      RelayOutage{"WithinTheIdleTimeout", Away::relay_host, 3s, false},
                      RelayOutage{"TwoRelaysPastTheIdleTimeout", Away::relay_host, 3 * kIdleTimeout, true, true},
                      RelayOutage{"FriendsHostPastTheIdleTimeout", Away::friends_host, 3 * kIdleTimeout, true},
                      RelayOutage{"OwnNetworkAtAStartWithAQueuedMessage", Away::own_network_at_start,
                                  3 * kIdleTimeout, false}),
    [](const auto& info) { return std::string(info.param.name); });

// How a friend leaves an idle chat, and what this side sends it after.
struct Leaving {
  const char* name;
  bool closes;                      // it quits, closing its connection; else its host drops everything
  std::optional<PeerMessage> sent;  // sent to it once it has gone
  bool asks;                        // this side asks the path for an answer before the session ends
};

void PrintTo(const Leaving& l, std::ostream* os) { *os << l.name; }

class FriendLeaves : public ::testing::TestWithParam<Leaving> {};

// A friend that went away without closing costs no more questions than one that quit, whatever
// bookkeeping of the connection's own (its keep-alive) or the address sync's (a digest) it leaves
// unacknowledged: only a message waits for an answer. A's questions are counted from the friend's
// going until A's session with it ends (its idle timeout, or at once for a friend that closed).
TEST_P(FriendLeaves, OnlyAMessageLeftWaitingMakesTheConnectionAsk) {
  const auto& leaving = GetParam();
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create();
  ASSERT_TRUE(made) << made.error().full();
  ASSERT_TRUE(ns.set_forwarding(true));
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
  auto settings = fast_settings();
  settings.endpoint.bind_addrs = {{asio::ip::address_v4::any(), 0}};
  settings.endpoint.transport.idle_timeout = kIdleTimeout;
  settings.endpoint.transport.keep_alive = kIdleTimeout / 3;
  const auto ka = random_key(), kb = random_key();
  Node a(*rt_a, ka, {public_of(kb)}, settings);
  auto b = std::make_unique<Node>(*rt_b, kb, std::vector<EndpointId>{public_of(ka)}, settings);
  const EndpointId b_id = b->id();
  a.send(cmd::SetPeerAddr{b_id, at(b_id, "10.77.2.2", *b)});
  ASSERT_TRUE(a.events.wait_for(hello_from(b_id), 10s));
  ASSERT_TRUE(b->events.wait_for(hello_from(a.id()), 10s));
  // The chat left idle for longer than the connection counts a message as its use a moment ago
  // (15 s): the idle chat is the case itself, not a wait for something to happen.
  std::this_thread::sleep_for(16s);
  if (!leaving.closes) {
    ASSERT_TRUE(nft(ns.b(), kCutOff));
  }
  b.reset();
  p2p::trace::start(1 << 16);
  if (leaving.sent) a.send(cmd::Send{b_id, *leaving.sent});
  const bool gone = a.events.wait_for(holds<ev::PeerGone>, 3 * kIdleTimeout).has_value();
  int asks = 0;
  for (const auto& e : p2p::trace::stop()) asks += e.step == p2p::trace::Step::asked;
  ASSERT_TRUE(gone) << "the session with the friend outlived its idle timeout";
  if (leaving.asks) {
    EXPECT_GT(asks, 0) << "a message left waiting was never asked about";
  } else {
    EXPECT_EQ(asks, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, FriendLeaves,
    ::testing::Values(Leaving{"Quits", true, std::nullopt, false},
                      Leaving{"GoesAway", false, std::nullopt, false},
                      Leaving{"GoesAwayBeforeADigest", false, msg::AddrDigest{{Id32{}}, {1}}, false},
                      Leaving{"GoesAwayBeforeAMessage", false, msg::Chat{1, 1, "waiting", false}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::net
