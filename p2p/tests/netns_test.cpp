// Endpoints in network namespaces of their own, with a real talvex-relay process in a third.
// Without UDP between them they still talk through the relay, and once the middle forwards, the
// connection moves to the direct path. With a direct link of their own besides, a connection
// keeps both paths in view: it takes the direct one once the peer's addresses arrive, moves there
// when the relay host goes away, and back to the relay when the direct link goes. The accepting
// side takes part: behind a stateful firewall or a NAT that gives it a new port, its own packets
// bring the connection back to the direct path. A relayed chat goes on within seconds when a
// middlebox silently forgets either side's connection to the relay.
//
// Needs root, `ip netns` and `nft`; skips with a message where the machine does not allow them, and
// fails where a step of setting them up fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "relay_paths.hpp"
#include "relay_process.hpp"
#include "talvex/testing/netns.hpp"
#include "talvex/testing/nft.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using talvex::testing::in_netns;
using talvex::testing::Namespaces;
using talvex::testing::nft;
using asio::awaitable;
using std::chrono::milliseconds;

awaitable<Result<Endpoint>> bind_here(EndpointOptions o) {
  co_return Endpoint::bind(co_await asio::this_coro::executor, std::move(o));
}

awaitable<Result<std::string>> echo(Connection client, Connection server, std::string text) {
  auto ask = co_await client.open_bi();
  if (!ask) co_return fail(ask.error());
  if (auto w = co_await ask->send.write_all(bytes(text)); !w) co_return fail(w.error());
  co_await ask->send.finish();
  auto in = co_await server.accept_bi();
  if (!in) co_return fail(in.error());
  auto got = co_await in->recv.read_to_end(1 << 20);
  if (!got) co_return fail(got.error());
  co_await in->send.write_all(*got);
  co_await in->send.finish();
  auto back = co_await ask->recv.read_to_end(1 << 20);
  if (!back) co_return fail(back.error());
  co_return std::string(back->begin(), back->end());
}

TEST(Namespaces, EndpointsWithoutUdpToEachOtherTalkThroughTheRelay) {
  Namespaces ns;
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  auto made = ns.create();
  ASSERT_TRUE(made) << made.error().full();

  auto relay = in_netns(ns.r(), [] {
    return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
  });
  const std::string url = "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay->port());
  auto rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
  auto rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });

  auto options = [&url] {
    EndpointOptions o;
    o.alpns = {"talvex/1"};
    o.bind_addrs = {{asio::ip::address_v4::any(), 0}};
    o.relay_url = url;
    o.transport.handshake_timeout = milliseconds(1000);
    o.transport.path_retry = milliseconds(200);
    return o;
  };
  auto a = rt_a->run(bind_here(options()));
  auto b = rt_b->run(bind_here(options()));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(rt_a->run(relay_listed(*a), std::chrono::seconds(10))) << relay->output();
  ASSERT_TRUE(rt_b->run(relay_listed(*b), std::chrono::seconds(10))) << relay->output();
  const EndpointAddr to = b->addr();
  ASSERT_EQ(to.direct_addrs.size(), 1u);
  EXPECT_EQ(to.direct_addrs.begin()->address(), asio::ip::make_address("10.77.2.2"));

  // The direct address alone does not answer.
  EndpointAddr direct_only = to;
  direct_only.relay_urls.clear();
  auto refused = rt_a->run(a->connect(direct_only, "talvex/1"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("timed out"), std::string::npos) << refused.error().full();

  // With both, the relay carries the connection, and keeps it while the direct path is shut.
  auto accepted = spawn(rt_b->executor(), accept_one(*b));
  auto c = rt_a->run(a->connect(to, "talvex/1"));
  ASSERT_TRUE(c) << c.error().full();
  auto s = rt_b->run(accepted.get());
  ASSERT_TRUE(s) << s.error().full();
  EXPECT_TRUE(is_synthetic(c->remote_address()));
  EXPECT_TRUE(is_synthetic(s->remote_address()));
  auto said = rt_a->run(echo(*c, *s, "across namespaces"));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, "across namespaces");
  rt_a->run(sleep_for(milliseconds(500)));
  EXPECT_TRUE(is_synthetic(c->remote_address()));

  // Once the middle forwards, the connection moves to the direct path and goes on there.
  ASSERT_TRUE(ns.set_forwarding(true));
  ASSERT_TRUE(rt_a->run(both_direct(*c, *s, milliseconds(5000))));
  EXPECT_EQ(c->remote_address(), *to.direct_addrs.begin());
  EXPECT_EQ(s->remote_address().address(), asio::ip::make_address("10.77.1.2"));
  said = rt_a->run(echo(*c, *s, "now direct"));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, "now direct");
}

// A steady stream of numbered messages from a to b on one stream, and what b saw of each: when
// it came and whether the connection ran on the relay then. A message is its number, padded to
// `size` bytes, written every `period`; the first ones `opening` apart, as a chat's opening (a
// hello, an address record) comes in quick bursts. A message `held` waits, besides its period,
// until the test releases it.
class Chat {
 public:
  using Clock = std::chrono::steady_clock;
  struct Arrival {
    std::uint64_t seq;
    Clock::time_point at;
    bool relayed;
  };
  static constexpr milliseconds kPeriod{20};

  Chat(Runtime& rt_a, Runtime& rt_b, Pair p, std::size_t size = 8, milliseconds period = kPeriod,
       std::vector<milliseconds> opening = {}, std::size_t held = SIZE_MAX)
      : size_(std::max<std::size_t>(size, 8)),
        period_(period),
        opening_(std::move(opening)),
        held_(held),
        sender_(spawn(rt_a.executor(), send(p.client))),
        receiver_(spawn(rt_b.executor(), receive(p.server))) {}

  // Waits until n more messages than now have arrived; false after `within`.
  bool wait_more(std::size_t n, milliseconds within) {
    std::unique_lock lock(mu_);
    const std::size_t want = arrivals_.size() + n;
    return cv_.wait_for(lock, within, [&] { return arrivals_.size() >= want; });
  }
  // Waits until n messages in all have arrived; false after `within`.
  bool wait_arrived(std::size_t n, milliseconds within) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return arrivals_.size() >= n; });
  }
  // Waits until the last message to arrive came on the relay (or not); false after `within`.
  bool wait_last_relayed(bool relayed, milliseconds within) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return !arrivals_.empty() && arrivals_.back().relayed == relayed; });
  }
  // Stops sending; the number sent once b has read the stream to its end.
  std::uint64_t finish(Runtime& rt_a, Runtime& rt_b) {
    stop_ = true;
    auto sent = rt_a.run(sender_.get());
    auto read = rt_b.run(receiver_.get());
    EXPECT_TRUE(read) << read.error().full();
    return sent ? *sent : 0;
  }
  std::vector<Arrival> arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  // Lets the held message go once its period has passed.
  void release() { held_ = SIZE_MAX; }
  // When each message was handed to the stream, by its number.
  std::vector<Clock::time_point> written() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  awaitable<Result<std::uint64_t>> send(Connection c) {
    auto st = co_await c.open_bi();
    if (!st) co_return fail(st.error());
    std::uint64_t seq = 0;
    std::vector<std::uint8_t> m(size_);
    for (; !stop_; ++seq) {
      while (seq == held_ && !stop_) co_await sleep_for(milliseconds(5));
      if (stop_) break;
      for (int i = 0; i < 8; ++i) m[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq >> (8 * i));
      {
        std::lock_guard lock(mu_);
        written_.push_back(Clock::now());
      }
      if (auto w = co_await st->send.write_all(m); !w) co_return fail(w.error());
      co_await sleep_for(seq < opening_.size() ? opening_[seq] : period_);
    }
    co_await st->send.finish();
    co_return seq;
  }
  awaitable<Result<void>> receive(Connection s) {
    auto st = co_await s.accept_bi();
    if (!st) co_return fail(st.error());
    std::vector<std::uint8_t> m(size_);
    for (;;) {
      // The stream's end, once the sender has stopped; before that, a failure.
      if (auto r = co_await st->recv.read_exact(m); !r) {
        if (stop_) co_return Result<void>{};
        co_return fail(r.error());
      }
      std::uint64_t seq = 0;
      for (int i = 0; i < 8; ++i) seq |= std::uint64_t{m[static_cast<std::size_t>(i)]} << (8 * i);
      Arrival got{seq, Clock::now(), is_synthetic(s.remote_address())};
      {
        std::lock_guard lock(mu_);
        arrivals_.push_back(got);
      }
      cv_.notify_all();
    }
  }

  const std::size_t size_;
  const milliseconds period_;
  const std::vector<milliseconds> opening_;
  std::atomic<std::size_t> held_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Arrival> arrivals_;
  std::vector<Clock::time_point> written_;
  // Last: they start at once and use the members above.
  Spawned<Result<std::uint64_t>> sender_;
  Spawned<Result<void>> receiver_;
};

void expect_each_once_in_order(const std::vector<Chat::Arrival>& got, std::uint64_t sent) {
  ASSERT_EQ(got.size(), sent);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].seq, i) << "at " << i;
}

milliseconds longest_gap(const std::vector<Chat::Arrival>& got) {
  Chat::Clock::duration gap{};
  for (std::size_t i = 1; i < got.size(); ++i) gap = std::max(gap, got[i].at - got[i - 1].at);
  return std::chrono::duration_cast<milliseconds>(gap);
}

// Three hosts: the relay on r, which forwards nothing, and a and b on a direct link of their own
// besides their links to r. Each endpoint binds all addresses, as the program does.
class ThreeHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
    auto made = ns.create(true);
    ASSERT_TRUE(made) << made.error().full();
    relay = in_netns(ns.r(), [] {
      return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
    });
    url = "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(relay->port());
    rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
    rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
    EndpointOptions o;
    o.alpns = {"talvex/1"};
    o.bind_addrs = {{asio::ip::address_v4::any(), 0}};
    o.relay_url = url;
    o.transport.handshake_timeout = milliseconds(1000);
    auto made_a = rt_a->run(bind_here(o));
    auto made_b = rt_b->run(bind_here(o));
    ASSERT_TRUE(made_a && made_b);
    a = *made_a;
    b = *made_b;
    ASSERT_TRUE(rt_a->run(relay_listed(a), std::chrono::seconds(10))) << relay->output();
    ASSERT_TRUE(rt_b->run(relay_listed(b), std::chrono::seconds(10))) << relay->output();
  }

  // b's id and relay, without its direct addresses.
  EndpointAddr b_by_relay() const {
    EndpointAddr to = b.addr();
    to.direct_addrs.clear();
    return to;
  }

  Pair dial(const EndpointAddr& to) {
    auto accepted = spawn(rt_b->executor(), accept_one(b));
    auto c = rt_a->run(a.connect(to, "talvex/1"));
    if (!c) throw std::runtime_error("connect: " + c.error().full());
    auto s = rt_b->run(accepted.get());
    if (!s) throw std::runtime_error("accept: " + s.error().full());
    return {*c, *s};
  }

  // A steady chat from a to b that `cut` interrupts once it runs: every message arrives once,
  // in order, none `gap` after the one before. What b saw, and when.
  // from_b: the chat goes the other way, from the accepting side to the dialling one.
  template <class Cut>
  std::vector<Chat::Arrival> chat_across(Pair p, Cut cut, milliseconds gap = milliseconds(2000), bool from_b = false) {
    Runtime& from = from_b ? *rt_b : *rt_a;
    Runtime& to = from_b ? *rt_a : *rt_b;
    Chat chat(from, to, from_b ? Pair{p.server, p.client} : p);
    EXPECT_TRUE(chat.wait_more(25, milliseconds(10000)));
    EXPECT_TRUE(cut());
    EXPECT_TRUE(chat.wait_more(100, milliseconds(20000)));
    const auto sent = chat.finish(from, to);
    const auto got = chat.arrivals();
    expect_each_once_in_order(got, sent);
    EXPECT_LT(longest_gap(got), gap);
    return got;
  }

  // Runs a shell command in a's namespace.
  bool on_a(const std::string& cmd) {
    auto done = in_netns(ns.a(), [&] { return talvex::testing::sh(cmd); });
    if (!done) ADD_FAILURE() << done.error().full();
    return bool(done);
  }

  Namespaces ns;
  std::unique_ptr<relay::testing::RelayProcess> relay;
  std::string url;
  std::unique_ptr<Runtime> rt_a, rt_b;
  Endpoint a, b;
};

// Waits until the connection has ended a check of other paths.
awaitable<bool> check_round_over(Connection c, milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (c.path_checks_ended() == 0) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(milliseconds(20));
  }
  co_return true;
}

TEST_F(ThreeHosts, ARelayedConnectionTakesTheDirectPathOnceThePeersAddressesArrive) {
  Pair p = dial(b_by_relay());
  ASSERT_TRUE(is_synthetic(p.client.remote_address()));
  const auto given = std::chrono::steady_clock::now();
  a.update_peer(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  EXPECT_LT(std::chrono::steady_clock::now() - given, milliseconds(2000));
  EXPECT_EQ(p.client.remote_address().address(), asio::ip::make_address("10.77.3.2"));
  auto said = rt_a->run(echo(p.client, p.server, "direct now"));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, "direct now");
}

TEST_F(ThreeHosts, AChatOnTheRelayMovesToTheDirectPathWhenTheRelayHostGoes) {
  // The direct link is down while the dial and its check of b's addresses run: the relay
  // carries the connection. The link comes back as the relay host goes: the relay's death, not
  // the next round of checks, moves the chat.
  ASSERT_TRUE(ns.set_direct_link(false));
  Pair p = dial(b.addr());
  ASSERT_TRUE(is_synthetic(p.client.remote_address()));
  ASSERT_TRUE(rt_a->run(check_round_over(p.client, milliseconds(10000))));
  const auto got = chat_across(p, [&] { return ns.set_direct_link(true) && ns.set_relay_host(false); });
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got.front().relayed);
  EXPECT_FALSE(got.back().relayed);
  EXPECT_EQ(p.client.remote_address().address(), asio::ip::make_address("10.77.3.2"));
}

// The dialling side moves; it finds the path dead by what it sent, or, when it only receives, by
// the answer it asks for once the peer goes quiet.
class DirectPathGoes : public ThreeHosts, public ::testing::WithParamInterface<bool> {};

TEST_P(DirectPathGoes, AChatOnTheDirectPathFallsBackToTheRelay) {
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  const auto cut = Chat::Clock::now();
  const auto got = chat_across(p, [&] { return ns.set_direct_link(false); }, milliseconds(2000), GetParam());
  ASSERT_FALSE(got.empty());
  EXPECT_FALSE(got.front().relayed);
  EXPECT_TRUE(got.back().relayed);
  const auto back = std::find_if(got.begin(), got.end(), [&](const auto& x) { return x.at > cut && x.relayed; });
  ASSERT_NE(back, got.end());
  EXPECT_LT(back->at - cut, milliseconds(2000));
  EXPECT_TRUE(is_synthetic(p.client.remote_address()));
}

// One message, sent once the idle connection's path has died: the other path carries it.
awaitable<Result<void>> say_once(Connection from, std::string text) {
  auto st = co_await from.open_bi();
  if (!st) co_return fail(st.error());
  if (auto w = co_await st->send.write_all(bytes(text)); !w) co_return fail(w.error());
  co_await st->send.finish();
  co_return Result<void>{};
}

awaitable<Result<std::string>> hear_once(Connection at) {
  auto st = co_await at.accept_bi();
  if (!st) co_return fail(st.error());
  auto got = co_await st->recv.read_to_end(1 << 20);
  if (!got) co_return fail(got.error());
  co_return std::string(got->begin(), got->end());
}

TEST_P(DirectPathGoes, AMessageSentOnAPathThatDiedWhileIdleTakesTheRelay) {
  const bool from_b = GetParam();
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  ASSERT_TRUE(ns.set_direct_link(false));
  Runtime& to = from_b ? *rt_a : *rt_b;
  auto heard = spawn(to.executor(), hear_once(from_b ? p.client : p.server));
  const auto sent = std::chrono::steady_clock::now();
  auto said = (from_b ? *rt_b : *rt_a).run(say_once(from_b ? p.server : p.client, "after the link went"));
  ASSERT_TRUE(said) << said.error().full();
  auto got = to.run(heard.get());
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(*got, "after the link went");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(2000));
  EXPECT_TRUE(is_synthetic(p.client.remote_address()));
}

INSTANTIATE_TEST_SUITE_P(ThreeHosts, DirectPathGoes, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "FromAcceptor" : "FromDialler"); });

// Nothing from a reaches b's direct address while the route is there; no link or address changes,
// so only the connection's own rounds of checks can find the path open again.
constexpr const char* kBlockDirect = "ip route add unreachable 10.77.3.2/32";
constexpr const char* kOpenDirect = "ip route del unreachable 10.77.3.2/32";

TEST_F(ThreeHosts, ADirectPathBlockedAtTheStartIsTakenOnceItOpens) {
  ASSERT_TRUE(on_a(kBlockDirect));
  Pair p = dial(b.addr());
  ASSERT_TRUE(is_synthetic(p.client.remote_address()));
  ASSERT_TRUE(rt_a->run(check_round_over(p.client, milliseconds(10000))));
  ASSERT_TRUE(on_a(kOpenDirect));
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(20000))));
  EXPECT_LT(std::chrono::steady_clock::now() - opened, milliseconds(10000));
  auto said = rt_a->run(echo(p.client, p.server, "direct at last"));
  ASSERT_TRUE(said) << said.error().full();
  EXPECT_EQ(*said, "direct at last");
}

// A caller whose streams carry traffic of their own schedule says which is the chat's: only its
// word starts the spaced-out checks over, and it does at once.
TEST_F(ThreeHosts, StreamDataTheCallerDoesNotCountLeavesTheChecksAndItsWordStartsThem) {
  ASSERT_TRUE(on_a(kBlockDirect));
  Pair p = dial(b.addr());
  p.client.use_told_by_caller();
  p.server.use_told_by_caller();
  // Rounds at the handshake and 2 s later: the next is 8 s after this one.
  ASSERT_TRUE(rt_a->run(check_rounds_over(p.client, 2, milliseconds(20000))));
  const auto second = std::chrono::steady_clock::now();
  for (const char* text : {"not the chat", "nor this"}) {
    auto said = rt_a->run(echo(p.client, p.server, text));
    ASSERT_TRUE(said) << said.error().full();
  }
  // Counted, that data would have started a round at once, over within about a second.
  ASSERT_TRUE(rt_a->run(check_rounds_over(p.client, 3, milliseconds(20000))));
  EXPECT_GT(std::chrono::steady_clock::now() - second, milliseconds(5000));
  // The next round is 32 s away.
  ASSERT_TRUE(on_a(kOpenDirect));
  const auto told = std::chrono::steady_clock::now();
  p.client.in_use();
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  EXPECT_LT(std::chrono::steady_clock::now() - told, milliseconds(3000));
}

TEST_F(ThreeHosts, AChatWhoseBothPathsDieGoesOnOnceTheRelayAloneComesBack) {
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  Chat chat(*rt_a, *rt_b, p);
  ASSERT_TRUE(chat.wait_more(25, milliseconds(10000)));
  const auto rounds = p.client.path_checks_ended();
  ASSERT_TRUE(ns.set_direct_link(false));
  ASSERT_TRUE(ns.set_relay_host(false));
  // The dead direct path is seen, and the relay, tried, does not answer.
  const auto until = std::chrono::steady_clock::now() + milliseconds(10000);
  while (p.client.path_checks_ended() == rounds && std::chrono::steady_clock::now() < until) {
    rt_a->run(sleep_for(milliseconds(20)));
  }
  ASSERT_GT(p.client.path_checks_ended(), rounds);
  ASSERT_TRUE(ns.set_relay_host(true));
  const auto back = Chat::Clock::now();
  ASSERT_TRUE(chat.wait_more(1, milliseconds(20000)));
  const auto flowing = chat.arrivals().back().at;
  EXPECT_LT(flowing - back, milliseconds(5000));
  ASSERT_TRUE(chat.wait_more(50, milliseconds(20000)));
  const auto sent = chat.finish(*rt_a, *rt_b);
  const auto got = chat.arrivals();
  expect_each_once_in_order(got, sent);
  EXPECT_TRUE(got.back().relayed);
}

// Waits until the endpoint's own address lists `want` among its direct addresses.
awaitable<bool> lists_address(Endpoint e, asio::ip::address want) {
  auto w = e.watch_addr();
  for (;;) {
    auto a = co_await w.next();
    if (!a) co_return false;
    for (const auto& d : a->direct_addrs) {
      if (d.address() == want) co_return true;
    }
  }
}

// The dialling side's address changes under a running chat, on the link of the path the chat
// runs on: it goes on within a few seconds, from the new address, nothing lost or twice.
struct AddressMove {
  const char* name;
  bool on_relay;  // the chat runs on the relay (the direct path blocked), else on the direct path
  const char* dev;
  const char* from;
  const char* to;
};

void PrintTo(const AddressMove& m, std::ostream* os) { *os << m.name; }

class AddressMoves : public ThreeHosts, public ::testing::WithParamInterface<AddressMove> {};

TEST_P(AddressMoves, AChatGoesOnWhenTheDiallersAddressChanges) {
  const auto& m = GetParam();
  if (m.on_relay) {
    ASSERT_TRUE(on_a(kBlockDirect));
  }
  Pair p = dial(b.addr());
  if (m.on_relay) {
    ASSERT_TRUE(is_synthetic(p.client.remote_address()));
  } else {
    ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  }
  auto listed = spawn(rt_a->executor(), lists_address(a, asio::ip::make_address(m.to)));
  const auto got = chat_across(
      p,
      [&] {
        return on_a(std::string("ip addr del ") + m.from + "/24 dev " + m.dev + " && ip addr add " + m.to +
                    "/24 dev " + m.dev);
      },
      milliseconds(5000));
  EXPECT_TRUE(rt_a->run(listed.get(), std::chrono::seconds(5)));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().relayed, m.on_relay);
}

INSTANTIATE_TEST_SUITE_P(
    Dialler, AddressMoves,
    ::testing::Values(AddressMove{"RelayLink", true, "tvar", "10.77.1.2", "10.77.1.9"},
                      AddressMove{"DirectLink", false, "tvab", "10.77.3.1", "10.77.3.9"}),
    [](const auto& info) { return std::string(info.param.name); });

// Everything a host sends or receives is dropped, as when its own network is gone.
constexpr const char* kCutOff =
    "table inet cut {\n"
    "  chain in { type filter hook input priority 0; policy drop; }\n"
    "  chain out { type filter hook output priority 0; policy drop; }\n"
    "}";
// Nothing passes between a and b's direct address, both ways; no link or address changes, so
// only the connection's own checks can find the path open again.
constexpr const char* kCutDirect =
    "table inet cut {\n"
    "  chain out { type filter hook output priority 0; ip daddr 10.77.3.2 drop; }\n"
    "  chain in { type filter hook input priority 0; ip saddr 10.77.3.2 drop; }\n"
    "}";
constexpr const char* kUncut = "delete table inet cut";

// Outages longer than the transport's own retries wait out: once a way to the peer works again,
// the chat resumes within a few seconds of it, with or without an event that says so.
constexpr milliseconds kLongOutage{20000};
constexpr milliseconds kResumeWithin{3000};

// Runs the chat (of messages of `size` bytes) across an outage that `cut` starts and `heal` ends
// `outage` later, then `after` once the chat has resumed. Returns when the first message after the
// heal came, measured from the heal. Every message arrives once, in order.
template <class Cut, class Heal, class After>
milliseconds resume_after(Runtime& rt_a, Runtime& rt_b, Pair p, Cut cut, Heal heal, milliseconds outage,
                          After after, std::size_t size = 8) {
  Chat chat(rt_a, rt_b, p, size);
  EXPECT_TRUE(chat.wait_more(25, milliseconds(10000)));
  EXPECT_TRUE(cut());
  // The outage's length is the case itself, not a wait for something to happen.
  rt_a.run(sleep_for(outage), std::chrono::ceil<std::chrono::seconds>(outage) + std::chrono::seconds(10));
  const std::size_t before = chat.arrivals().size();
  EXPECT_TRUE(heal());
  const auto healed = Chat::Clock::now();
  EXPECT_TRUE(chat.wait_more(1, milliseconds(30000)));
  const auto got_first = chat.arrivals();
  const auto resumed = got_first.size() > before ? got_first[before].at - healed : Chat::Clock::duration::max();
  after(got_first);
  EXPECT_TRUE(chat.wait_more(50, milliseconds(20000)));
  const auto sent = chat.finish(rt_a, rt_b);
  expect_each_once_in_order(chat.arrivals(), sent);
  return std::chrono::duration_cast<milliseconds>(resumed);
}

template <class Cut, class Heal>
milliseconds resume_after(Runtime& rt_a, Runtime& rt_b, Pair p, Cut cut, Heal heal) {
  return resume_after(rt_a, rt_b, p, cut, heal, kLongOutage, [](const auto&) {});
}

TEST_F(ThreeHosts, AChatWhoseBothPathsDiedLongAgoResumesOnceTheRelayAloneIsBack) {
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  const auto resumed = resume_after(
      *rt_a, *rt_b, p, [&] { return ns.set_direct_link(false) && ns.set_relay_host(false); },
      [&] { return bool(ns.set_relay_host(true)); });
  EXPECT_LT(resumed, kResumeWithin);
  EXPECT_TRUE(is_synthetic(p.client.remote_address()));
}

TEST_F(ThreeHosts, AChatResumesOnceAPeerCutOffLongIsBack) {
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  const auto resumed = resume_after(*rt_a, *rt_b, p, [&] { return nft(ns.b(), kCutOff); },
                                    [&] { return nft(ns.b(), kUncut); });
  EXPECT_LT(resumed, kResumeWithin);
}

// The sender itself cut off while it sends, for longer than the peer's cut above. What goes into
// the cut fills its congestion window: small messages by the time its loss timer first runs out,
// large ones at once; a question for the way back must still get out.
constexpr milliseconds kSenderOutage{40000};

class SendersCutOff : public ThreeHosts, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SendersCutOff, AChatResumesOnceASenderCutOffLongWhileSendingIsBack) {
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  const auto resumed = resume_after(
      *rt_b, *rt_a, {p.server, p.client}, [&] { return nft(ns.b(), kCutOff); }, [&] { return nft(ns.b(), kUncut); },
      kSenderOutage, [](const auto&) {}, GetParam());
  EXPECT_LT(resumed, kResumeWithin);
}

INSTANTIATE_TEST_SUITE_P(ThreeHosts, SendersCutOff, ::testing::Values(8, 4096),
                         [](const auto& info) { return info.param > 1000 ? "LargeMessages" : "SmallMessages"; });

// Full-size UDP packets between a and b's direct address are dropped both ways, small ones pass: a
// path-MTU black hole under QUIC's 1,200 bytes, or a middlebox that drops large UDP. PINGs and
// acknowledgements get through, data does not.
constexpr const char* kBlackHole =
    "table inet blackhole {\n"
    "  chain out { type filter hook output priority 0; ip daddr 10.77.3.2 udp length > 1180 drop; }\n"
    "  chain in { type filter hook input priority 0; ip saddr 10.77.3.2 udp length > 1180 drop; }\n"
    "}";

// Whichever side sends, data that goes unacknowledged while small packets pass is a failing path:
// the chat moves to the relay within seconds, and back once the black hole goes.
class BlackHole : public ThreeHosts, public ::testing::WithParamInterface<bool> {};

TEST_P(BlackHole, AChatThroughAPathThatDropsFullPacketsMovesToTheRelayAndBack) {
  const bool from_b = GetParam();
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  Runtime& from = from_b ? *rt_b : *rt_a;
  Runtime& to = from_b ? *rt_a : *rt_b;
  Chat chat(from, to, from_b ? Pair{p.server, p.client} : p, 4096);
  ASSERT_TRUE(chat.wait_more(25, milliseconds(10000)));
  const std::size_t before = chat.arrivals().size();
  ASSERT_TRUE(nft(ns.a(), kBlackHole));
  EXPECT_TRUE(chat.wait_more(150, milliseconds(30000)));
  const auto during = chat.arrivals();
  ASSERT_TRUE(during.back().relayed);
  ASSERT_TRUE(nft(ns.a(), "delete table inet blackhole"));
  EXPECT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(70000)), std::chrono::seconds(80)));
  EXPECT_TRUE(chat.wait_more(25, milliseconds(10000)));
  const auto sent = chat.finish(from, to);
  const auto got = chat.arrivals();
  expect_each_once_in_order(got, sent);
  EXPECT_FALSE(got.back().relayed);
  // From the last message before the black hole on.
  const std::vector<Chat::Arrival> since(got.begin() + static_cast<std::ptrdiff_t>(before) - 1, got.end());
  EXPECT_LT(longest_gap(since), milliseconds(3000));
}

INSTANTIATE_TEST_SUITE_P(ThreeHosts, BlackHole, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "FromAcceptor" : "FromDialler"); });

// A chat on the relay while the direct path is back, and the relay frozen (its connections open,
// nothing answered): it goes on over the direct path at once, whichever side writes. The accepting
// side, which cannot move, knocks on the direct path it knows; the dialling side, hearing it there,
// checks that path and moves.
class RelayFreezes : public ThreeHosts, public ::testing::WithParamInterface<bool> {};

TEST_P(RelayFreezes, AChatOnTheRelayGoesDirectAtOnceWhenTheRelayFreezes) {
  const bool from_b = GetParam();
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  Runtime& from = from_b ? *rt_b : *rt_a;
  Runtime& to = from_b ? *rt_a : *rt_b;
  Chat chat(from, to, from_b ? Pair{p.server, p.client} : p, 8, milliseconds(50));
  ASSERT_TRUE(chat.wait_more(10, milliseconds(10000)));
  // Long enough on the relay for its checks of the direct path to back off to many seconds apart;
  // dropped silently, with no link or address change to bring a check at once.
  ASSERT_TRUE(nft(ns.a(), kCutDirect));
  from.run(sleep_for(kLongOutage), std::chrono::seconds(30));
  ASSERT_TRUE(chat.arrivals().back().relayed);
  ASSERT_TRUE(nft(ns.a(), kUncut));
  ASSERT_TRUE(relay->freeze(true));
  const auto frozen = Chat::Clock::now();
  EXPECT_TRUE(chat.wait_more(60, milliseconds(30000)));
  const auto sent = chat.finish(from, to);
  ASSERT_TRUE(relay->freeze(false));
  const auto got = chat.arrivals();
  expect_each_once_in_order(got, sent);
  const auto written = chat.written();
  ASSERT_GE(written.size(), got.size());
  Chat::Clock::duration worst{};
  for (const auto& x : got) {
    if (written[x.seq] >= frozen) worst = std::max(worst, x.at - written[x.seq]);
  }
  std::printf("longest wait of a message written after the freeze: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(worst).count()));
  EXPECT_LT(worst, milliseconds(1000));
  EXPECT_FALSE(got.back().relayed);
}

INSTANTIATE_TEST_SUITE_P(ThreeHosts, RelayFreezes, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "FromAcceptor" : "FromDialler"); });

TEST_F(ThreeHosts, AChatOnTheRelayResumesOnceARestartedRelayIsUp) {
  ASSERT_TRUE(on_a(kBlockDirect));
  Pair p = dial(b.addr());
  ASSERT_TRUE(is_synthetic(p.client.remote_address()));
  const auto port = relay->port();
  const auto resumed = resume_after(
      *rt_a, *rt_b, p, [&] { return relay->stop(); },
      [&] {
        relay = in_netns(ns.r(), [port] {
          return std::make_unique<relay::testing::RelayProcess>(
              std::vector<std::string>{"--listen", "0.0.0.0:" + std::to_string(port)});
        });
        return relay->port() == port;
      });
  EXPECT_LT(resumed, kResumeWithin);
  EXPECT_TRUE(is_synthetic(p.client.remote_address()));
}

// What a sends to the relay host is dropped there, and nothing goes back to it.
constexpr const char* kDropFromA =
    "table inet drop_a {\n"
    "  chain in { type filter hook input priority 0; ip saddr 10.77.1.2 drop; }\n"
    "  chain out { type filter hook output priority 0; ip daddr 10.77.1.2 drop; }\n"
    "}";

// Whether the namespace at fd has a TCP socket in `state` (ss's name of it).
bool has_tcp(int fd, const std::string& state) {
  return in_netns(fd, [&] {
    bool any = false;
    if (FILE* out = ::popen(("ss -tnH state " + state + " 2>/dev/null").c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, out)) any = true;
      ::pclose(out);
    }
    return any;
  });
}

// The relay host stops answering the dialling side alone while a chat on the relay waits: its
// relay client leaves the dead connection and tries again, its SYNs unanswered. The drop ends
// 7 s after the first try's SYN, long after TCP's own retries of it would have slowed (1 s apart
// at first, then doubling; on older kernels doubling from the start): each try sends a fresh SYN,
// so the relay client connects again within a second or so, and the chat goes on.
TEST_F(ThreeHosts, ARelayClientConnectsSoonOnceTheRelayHostAnswersAgain) {
  ASSERT_TRUE(on_a(kBlockDirect));
  Pair p = dial(b.addr());
  ASSERT_TRUE(is_synthetic(p.client.remote_address()));
  auto reconnected = std::chrono::steady_clock::duration::max();
  resume_after(
      *rt_a, *rt_b, p, [&] { return nft(ns.r(), kDropFromA); },
      [&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool tried = false;
        while (!(tried = has_tcp(ns.a(), "syn-sent")) && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(milliseconds(10));
        }
        std::this_thread::sleep_for(milliseconds(7100));
        if (!tried || !nft(ns.r(), "delete table inet drop_a")) return false;
        const auto healed = std::chrono::steady_clock::now();
        until = healed + std::chrono::seconds(15);
        while (!has_tcp(ns.a(), "established") && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(milliseconds(10));
        }
        reconnected = std::chrono::steady_clock::now() - healed;
        return true;
      },
      milliseconds(0), [](const auto&) {});
  // A fresh try within a second; TCP's own, after the try's limit, 3.3 s or more after the drop ends.
  EXPECT_LT(reconnected, milliseconds(2000));
}

// The local port of the namespace's TCP connection to the relay at `port`; 0: none established.
std::uint16_t relay_flow_port(int fd, std::uint16_t port) {
  return in_netns(fd, [&] {
    std::uint16_t local = 0;
    const std::string cmd = "ss -tnH state established '( dport = :" + std::to_string(port) + " )' 2>/dev/null";
    if (FILE* out = ::popen(cmd.c_str(), "r")) {
      char line[512];
      // "0 0 10.77.2.2:41234 10.77.1.1:7000": the queues, then the local address.
      while (std::fgets(line, sizeof line, out)) {
        std::istringstream in(line);
        std::string recv_q, send_q, addr;
        if (in >> recv_q >> send_q >> addr) local = static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
      }
      ::pclose(out);
    }
    return local;
  });
}

// Waits until the namespace's connection to the relay leaves from another port than `old`.
bool relay_flow_replaced(int fd, std::uint16_t port, std::uint16_t old, milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto now = relay_flow_port(fd, port);
    if (now != 0 && now != old) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// A middlebox forgets one TCP flow between a host (at `host`, its address `addr`, port `local`) and
// the relay: what either end sends on it is dropped on the way, with no reset.
bool forget_relay_flow(Namespaces& ns, int host, const std::string& addr, std::uint16_t local, std::uint16_t relay) {
  const std::string l = std::to_string(local), r = std::to_string(relay);
  auto drop = [](const std::string& match) {
    return "table inet forget {\n  chain in { type filter hook input priority 0; " + match + " drop; }\n}";
  };
  return nft(ns.r(), drop("ip saddr " + addr + " tcp sport " + l + " tcp dport " + r)) &&
         nft(host, drop("ip saddr " + std::string(Namespaces::kRelayHost) + " tcp sport " + r + " tcp dport " + l));
}

// Whether the rules of forget_relay_flow are loaded on both sides.
bool relay_flow_forgotten(Namespaces& ns, int host) {
  auto listed = [](int fd) {
    return bool(in_netns(fd, [] { return talvex::testing::sh("nft list table inet forget >/dev/null"); }));
  };
  return listed(ns.r()) && listed(host);
}

// A relayed chat of a message every 100 ms, or every 5 s; mid-chat the relay connection of the
// sender, or of the receiver, is forgotten by a middlebox. Whichever side sends, whether it dialled
// or accepted, and at either pace, the relay client whose connection it was replaces it within
// seconds and the chat goes on: a receiver asks once its peer's pace has passed in silence. At the
// slow pace the chat may open as the program's does, in quick bursts a second before its first
// message: from its third message, the receiver's question still waits for the 5 s pace, and
// finds a flow forgotten late in a pause, after a question at a pace drawn from the opening
// would have come and gone. Forgotten soon after the fourth, with nothing of the receiver's own
// outstanding, only that question finds it; meanwhile the sender's checks went unanswered and it
// holds the next message: once the receiver's new flow carries a packet of its own, the sender asks
// at once, though its last question went a moment before.
struct ForgottenFlow {
  const char* name;
  bool from_b;       // the accepting side sends
  bool senders_own;  // the sender's relay connection is forgotten, else the receiver's
  milliseconds period{100};
  std::vector<milliseconds> opening{};
  // At the slow pace: how long after which message of the steady pace was written.
  milliseconds forgotten_after{1500};
  std::size_t after_message = 3;
};

// A session's opening in quick bursts (a hello, an address record, word that the queued messages
// are sent), then its first message a second later.
const std::vector<milliseconds> kOpening{milliseconds(100), milliseconds(200), milliseconds(1000)};

// The longest a message took from its write to its arrival.
milliseconds longest_wait(Chat& chat) {
  const auto written = chat.written();
  Chat::Clock::duration worst{};
  for (const auto& x : chat.arrivals()) worst = std::max(worst, x.at - written.at(x.seq));
  return std::chrono::duration_cast<milliseconds>(worst);
}

void PrintTo(const ForgottenFlow& f, std::ostream* os) { *os << f.name; }

class RelayFlowForgotten : public ThreeHosts, public ::testing::WithParamInterface<ForgottenFlow> {};

TEST_P(RelayFlowForgotten, ARelayedChatGoesOnWithinSeconds) {
  const auto& c = GetParam();
  ASSERT_TRUE(nft(ns.a(), kCutDirect));
  // As the program does with a friend's record: b knows a's addresses, and knocks on them. At the
  // slow pace it does not, and has no knock to find the forgotten flow by.
  const bool slow = c.period >= milliseconds(1000);
  if (!slow) b.update_peer(a.addr());
  Pair p = dial(b.addr());
  ASSERT_TRUE(is_synthetic(p.client.remote_address()));
  Runtime& from = c.from_b ? *rt_b : *rt_a;
  Runtime& to = c.from_b ? *rt_a : *rt_b;
  // Long enough for the receiver to see the pace. At the slow pace the flow goes at its time in
  // the pause after its message, and the next message waits until it has gone, whatever the time
  // nft takes.
  const std::size_t before = c.opening.size() + c.after_message;
  Chat chat(from, to, c.from_b ? Pair{p.server, p.client} : p, 8, c.period, c.opening, slow ? before : SIZE_MAX);
  // Counted from the chat's start: its first message may have come already.
  ASSERT_TRUE(chat.wait_arrived(slow ? before : 10, milliseconds(30000)));
  const bool on_b = c.from_b == c.senders_own;
  const int host = on_b ? ns.b() : ns.a();
  const std::uint16_t old = relay_flow_port(host, relay->port());
  ASSERT_NE(old, 0);
  if (slow) std::this_thread::sleep_until(chat.written().at(before - 1) + c.forgotten_after);
  ASSERT_TRUE(forget_relay_flow(ns, host, on_b ? "10.77.2.2" : "10.77.1.2", old, relay->port()));
  ASSERT_TRUE(relay_flow_forgotten(ns, host));
  chat.release();
  EXPECT_TRUE(relay_flow_replaced(host, relay->port(), old, milliseconds(30000)));
  EXPECT_TRUE(chat.wait_more(slow ? 2 : 10, milliseconds(30000)));
  const auto sent = chat.finish(from, to);
  const auto got = chat.arrivals();
  expect_each_once_in_order(got, sent);
  const auto gap = longest_gap(got), wait = longest_wait(chat);
  std::printf("longest gap between two messages: %lld ms; longest wait of one: %lld ms\n",
              static_cast<long long>(gap.count()), static_cast<long long>(wait.count()));
  RecordProperty("longest_gap_ms", static_cast<int>(gap.count()));
  RecordProperty("longest_wait_ms", static_cast<int>(wait.count()));
  EXPECT_LT(gap, c.period + milliseconds(5000));
  EXPECT_LT(wait, milliseconds(5000));
  EXPECT_TRUE(got.back().relayed);
}

INSTANTIATE_TEST_SUITE_P(ThreeHosts, RelayFlowForgotten,
                         ::testing::Values(ForgottenFlow{"SendingAcceptorsOwn", true, true},
                                           ForgottenFlow{"SendingDiallersOwn", false, true},
                                           ForgottenFlow{"ReceivingAcceptorsOwn", false, false},
                                           ForgottenFlow{"ReceivingDiallersOwn", true, false},
                                           ForgottenFlow{"SlowReceivingAcceptorsOwn", false, false, milliseconds(5000)},
                                           ForgottenFlow{"SlowReceivingDiallersOwn", true, false, milliseconds(5000)},
                                           ForgottenFlow{"OpenedSlowReceivingAcceptorsOwn", false, false,
                                                         milliseconds(5000), kOpening, milliseconds(3000)},
                                           ForgottenFlow{"OpenedSlowReceivingDiallersOwn", true, false,
                                                         milliseconds(5000), kOpening, milliseconds(3000)},
                                           ForgottenFlow{"OpenedSlowReceivingAcceptorsOwnSoonAfterTheFourth", false,
                                                         false, milliseconds(5000), kOpening, milliseconds(300), 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two relays on r, each the home of one side; a and b have no other way to each other. The chat
// runs through a's relay, to which b is connected too; that relay ends (its process stops: an end
// of file on both sides' links): the connection moves to b's relay at once, whichever side
// dialled. Dialling, a moves there itself; accepting, it calls through b's relay, which it
// connects to for this, and b, which dialled, moves to it.
class TwoRelays : public ::testing::Test, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
    auto made = ns.create();
    ASSERT_TRUE(made) << made.error().full();
    auto start = [&] {
      return in_netns(ns.r(), [] {
        return std::make_unique<relay::testing::RelayProcess>(std::vector<std::string>{"--listen", "0.0.0.0:0"});
      });
    };
    relay_a = start();
    relay_b = start();
    auto url_of = [](const relay::testing::RelayProcess& r) {
      return "http://" + std::string(Namespaces::kRelayHost) + ":" + std::to_string(r.port());
    };
    url_a = url_of(*relay_a);
    url_b = url_of(*relay_b);
    rt_a = in_netns(ns.a(), [] { return std::make_unique<Runtime>(); });
    rt_b = in_netns(ns.b(), [] { return std::make_unique<Runtime>(); });
    auto options = [](const std::string& home) {
      EndpointOptions o;
      o.alpns = {"talvex/1"};
      o.bind_addrs = {{asio::ip::address_v4::any(), 0}};
      o.relay_url = home;
      o.transport.handshake_timeout = milliseconds(1000);
      return o;
    };
    auto made_a = rt_a->run(bind_here(options(url_a)));
    auto made_b = rt_b->run(bind_here(options(url_b)));
    ASSERT_TRUE(made_a && made_b);
    a = *made_a;
    b = *made_b;
    ASSERT_TRUE(rt_a->run(relay_listed(a), std::chrono::seconds(10))) << relay_a->output();
    ASSERT_TRUE(rt_b->run(relay_listed(b), std::chrono::seconds(10))) << relay_b->output();
  }

  // Through a's relay; then, as the program's friend records have it, each side learns the
  // other's address (b's relay included). A dialling b finds b connected to a's relay as a
  // friend's waiting makes it.
  Pair dial_through_a(bool a_dials) {
    Endpoint& from = a_dials ? a : b;
    Endpoint& at = a_dials ? b : a;
    Runtime& rt_from = a_dials ? *rt_a : *rt_b;
    Runtime& rt_at = a_dials ? *rt_b : *rt_a;
    EndpointAddr to{at.id(), {url_a}, {}};
    if (a_dials) b.want_relays({url_a});
    auto accepted = spawn(rt_at.executor(), accept_one(at));
    // Until b's client to a's relay is connected, that relay says b is not there.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto c = rt_from.run(from.connect(to, "talvex/1"));
    while (!c && std::chrono::steady_clock::now() < until) {
      rt_from.run(sleep_for(milliseconds(100)));
      c = rt_from.run(from.connect(to, "talvex/1"));
    }
    if (!c) throw std::runtime_error("connect: " + c.error().full());
    auto s = rt_at.run(accepted.get());
    if (!s) throw std::runtime_error("accept: " + s.error().full());
    if (a_dials) b.want_relays({});
    a.update_peer(b.addr());
    b.update_peer(a.addr());
    return a_dials ? Pair{*c, *s} : Pair{*s, *c};
  }

  Namespaces ns;
  std::unique_ptr<relay::testing::RelayProcess> relay_a, relay_b;
  std::string url_a, url_b;
  std::unique_ptr<Runtime> rt_a, rt_b;
  Endpoint a, b;
};

TEST_P(TwoRelays, AChatGoesOnThroughTheOtherRelayWhenItsRelayEnds) {
  const bool a_dials = GetParam();
  // a's end of the chat first, b's second, whoever dialled.
  Pair p = dial_through_a(a_dials);
  ASSERT_TRUE(is_synthetic(p.client.remote_address()));
  Chat chat(*rt_a, *rt_b, p, 8, milliseconds(100));
  ASSERT_TRUE(chat.wait_more(10, milliseconds(10000)));
  ASSERT_TRUE(relay_a->stop());
  EXPECT_TRUE(chat.wait_more(20, milliseconds(30000)));
  const auto sent = chat.finish(*rt_a, *rt_b);
  const auto got = chat.arrivals();
  expect_each_once_in_order(got, sent);
  const auto gap = longest_gap(got), wait = longest_wait(chat);
  std::printf("longest gap between two messages: %lld ms; longest wait of one: %lld ms\n",
              static_cast<long long>(gap.count()), static_cast<long long>(wait.count()));
  RecordProperty("longest_gap_ms", static_cast<int>(gap.count()));
  EXPECT_LT(wait, milliseconds(5000));
  EXPECT_TRUE(got.back().relayed);
}

INSTANTIATE_TEST_SUITE_P(Namespaces, TwoRelays, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ADials" : "BDials"); });

// Both paths die; the relay comes back first and carries the chat again; the direct path, opened
// then, is taken within seconds, not at the end of a wait armed during the outage.
TEST_F(ThreeHosts, AChatBackOnTheRelayAfterAnOutageTakesTheDirectPathOnceItReturns) {
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  // How soon the chat resumes is the other outage tests' question.
  resume_after(
      *rt_a, *rt_b, p, [&] { return nft(ns.a(), kCutDirect) && ns.set_relay_host(false); },
      [&] { return bool(ns.set_relay_host(true)); }, kLongOutage,
      [&](const std::vector<Chat::Arrival>& got) {
        ASSERT_TRUE(got.back().relayed);
        ASSERT_TRUE(nft(ns.a(), kUncut));
        const auto opened = std::chrono::steady_clock::now();
        ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(20000)), std::chrono::seconds(30)));
        EXPECT_LT(std::chrono::steady_clock::now() - opened, milliseconds(10000));
      });
  EXPECT_FALSE(is_synthetic(p.client.remote_address()));
}

// Both paths die under a chat of a message every 100 ms; the relay comes back first and carries
// it for a while, then the direct path opens: the chat is on it within seconds, however far the
// checks of the direct path had spaced out while the chat ran on the relay.
TEST_F(ThreeHosts, AChatInUseOnTheRelayAfterAnOutageIsOnTheDirectPathSoonAfterItReturns) {
  constexpr milliseconds kPace{100};
  constexpr milliseconds kOutage{8000};
  constexpr milliseconds kOnRelay{8000};
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  Chat chat(*rt_a, *rt_b, p, 8, kPace);
  ASSERT_TRUE(chat.wait_more(5, milliseconds(10000)));
  ASSERT_TRUE(nft(ns.a(), kCutDirect) && ns.set_relay_host(false));
  // How long each part lasts is the case itself, not a wait for something to happen.
  rt_a->run(sleep_for(kOutage), std::chrono::seconds(20));
  ASSERT_TRUE(ns.set_relay_host(true));
  ASSERT_TRUE(chat.wait_last_relayed(true, milliseconds(20000)));
  rt_a->run(sleep_for(kOnRelay), std::chrono::seconds(30));
  ASSERT_TRUE(chat.wait_last_relayed(true, milliseconds(1000)));
  ASSERT_TRUE(nft(ns.a(), kUncut));
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(70000)), std::chrono::seconds(80)));
  const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - opened);
  RecordProperty("direct_after_ms", static_cast<int>(took.count()));
  EXPECT_LT(took, kResumeWithin);
  ASSERT_TRUE(chat.wait_last_relayed(false, milliseconds(5000)));
  const auto sent = chat.finish(*rt_a, *rt_b);
  expect_each_once_in_order(chat.arrivals(), sent);
}

// b's port as a seems to see it changes, as when a NAT in front of b maps it anew: b's packets
// on the direct link leave from port `to`, and what comes to its old port no longer reaches it.
std::string rebind_rules(std::uint16_t from, std::uint16_t to) {
  const std::string f = std::to_string(from), t = std::to_string(to);
  return "table ip rebind {\n"
         "  chain pre { type filter hook prerouting priority -300;\n"
         "    iifname \"tvba\" udp dport " + f + " drop\n"
         "    iifname \"tvba\" udp dport " + t + " udp dport set " + f + "\n"
         "  }\n"
         "  chain out { type filter hook output priority -300;\n"
         "    oifname \"tvba\" udp sport " + f + " udp sport set " + t + "\n"
         "  }\n"
         "}";
}

// Waits until both ends run on a direct path and the dialling side sees the peer at `at`.
awaitable<bool> direct_at(Connection client, Connection server, asio::ip::udp::endpoint at, milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (client.remote_address() != at || is_synthetic(server.remote_address())) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(milliseconds(20));
  }
  co_return true;
}

TEST_F(ThreeHosts, AChatGoesBackToTheDirectPathWhenTheAcceptorsPortChanges) {
  Pair p = dial(b.addr());
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(10000))));
  const std::uint16_t old_port = b.bound_addrs().front().port();
  const std::uint16_t new_port = old_port == 40000 ? 40001 : 40000;
  const asio::ip::udp::endpoint moved(asio::ip::make_address("10.77.3.2"), new_port);
  Chat chat(*rt_a, *rt_b, p);
  ASSERT_TRUE(chat.wait_more(25, milliseconds(10000)));
  ASSERT_TRUE(nft(ns.b(), rebind_rules(old_port, new_port)));
  const auto rebound = std::chrono::steady_clock::now();
  ASSERT_TRUE(rt_a->run(direct_at(p.client, p.server, moved, milliseconds(25000))));
  EXPECT_LT(std::chrono::steady_clock::now() - rebound, milliseconds(10000));
  ASSERT_TRUE(chat.wait_more(50, milliseconds(20000)));
  const auto sent = chat.finish(*rt_a, *rt_b);
  const auto got = chat.arrivals();
  expect_each_once_in_order(got, sent);
  EXPECT_FALSE(got.back().relayed);
  EXPECT_EQ(p.client.remote_address(), moved);
}

// b takes no UDP on its direct link that its own packets did not ask for.
constexpr const char* kStatefulFirewall =
    "table inet firewall {\n"
    "  chain in { type filter hook input priority 0;\n"
    "    iifname \"tvba\" ct state established,related accept\n"
    "    iifname \"tvba\" meta l4proto udp drop\n"
    "  }\n"
    "}";

TEST_F(ThreeHosts, AnAcceptorBehindAStatefulFirewallGetsTheDirectPath) {
  ASSERT_TRUE(nft(ns.b(), kStatefulFirewall));
  // As the program does with a friend's record: b knows a's addresses before a dials.
  b.update_peer(a.addr());
  const auto start = std::chrono::steady_clock::now();
  Pair p = dial(b.addr());
  Chat chat(*rt_a, *rt_b, p);
  ASSERT_TRUE(rt_a->run(both_direct(p.client, p.server, milliseconds(25000))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(10000));
  EXPECT_EQ(p.client.remote_address().address(), asio::ip::make_address("10.77.3.2"));
  ASSERT_TRUE(chat.wait_more(50, milliseconds(20000)));
  const auto sent = chat.finish(*rt_a, *rt_b);
  const auto got = chat.arrivals();
  expect_each_once_in_order(got, sent);
  EXPECT_FALSE(got.back().relayed);
}

}  // namespace
}  // namespace talvex::p2p
