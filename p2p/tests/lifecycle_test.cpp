// How endpoints and connections end: close(), the last handle, the peer, the idle timer; and the
// own-address watch.
#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include <atomic>

#include "loopback.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using Kind = CloseReason::Kind;
using std::chrono::milliseconds;

awaitable<std::pair<CloseReason, CloseReason>> both_closed(Pair p) {
  auto c = co_await p.client.closed();
  auto s = co_await p.server.closed();
  co_return std::pair{c, s};
}

TEST(Lifecycle, AcceptEndsOnceTheEndpointCloses) {
  Runtime rt;
  auto e = Endpoint::bind(rt.executor(), loopback({"talvex/1"}));
  ASSERT_TRUE(e);
  auto r = rt.run([](Endpoint e) -> awaitable<std::pair<bool, bool>> {
    auto waiting = spawn(co_await asio::this_coro::executor, e.accept());
    co_await sleep_for(milliseconds(20));
    co_await e.close();
    auto first = co_await waiting.get();
    auto later = co_await e.accept();
    co_return std::pair{first.has_value(), later.has_value()};
  }(*e));
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(r.second);
  EXPECT_TRUE(e->is_closed());
}

TEST(Lifecycle, PeerCloseCarriesCodeAndReason) {
  Runtime rt;
  auto l = link(rt);
  l.pair.client.close(7, "bye");
  auto [c, s] = rt.run(both_closed(l.pair));
  EXPECT_EQ(c.kind, Kind::Local);
  EXPECT_EQ(s.kind, Kind::ByPeer);
  EXPECT_EQ(s.code, 7u);
  EXPECT_EQ(s.reason, "bye");
  EXPECT_EQ(s.message(), "connection closed by peer (code 7): bye");
}

TEST(Lifecycle, OverlongCloseReasonIsCutToFitOnePacket) {
  Runtime rt;
  auto l = link(rt);
  l.pair.client.close(1, std::string(5000, 'r'));
  auto [c, s] = rt.run(both_closed(l.pair));
  EXPECT_EQ(s.kind, Kind::ByPeer);
  EXPECT_EQ(s.reason, std::string(512, 'r'));
}

TEST(Lifecycle, LocalShutdownEndsConnectionsOnBothSides) {
  Runtime rt;
  auto l = link(rt);
  auto [c, s, open] = rt.run([](Linked l) -> awaitable<std::tuple<CloseReason, CloseReason, bool>> {
    co_await l.a.close();
    auto [c, s] = co_await both_closed(l.pair);
    auto bi = co_await l.pair.server.open_bi();
    co_return std::tuple{c, s, bi.has_value()};
  }(l));
  EXPECT_EQ(c.kind, Kind::EndpointClosed);
  EXPECT_EQ(s.kind, Kind::ByPeer);
  EXPECT_FALSE(open);
}

TEST(Lifecycle, AnEndpointClosedWithACodeGivesItToEachPeer) {
  Runtime rt;
  auto l = link(rt);
  auto [c, s] = rt.run([](Linked l) -> awaitable<std::pair<CloseReason, CloseReason>> {
    co_await l.a.close(9, "going away");
    co_return co_await both_closed(l.pair);
  }(l));
  EXPECT_EQ(c.kind, Kind::EndpointClosed);
  EXPECT_EQ(s.kind, Kind::ByPeer);
  EXPECT_EQ(s.code, 9u);
  EXPECT_EQ(s.reason, "going away");
}

TEST(Lifecycle, DroppingEveryHandleClosesTheConnection) {
  Runtime rt;
  auto l = link(rt);
  Connection server = l.pair.server;
  l.pair = Pair{};
  auto s = rt.run(server.closed());
  EXPECT_EQ(s.kind, Kind::ByPeer);
}

TEST(Lifecycle, DroppingTheLastEndpointHandleShutsItDown) {
  Runtime rt;
  AddrWatcher watch;
  {
    auto e = Endpoint::bind(rt.executor(), loopback({}));
    ASSERT_TRUE(e);
    watch = e->watch_addr();
  }
  auto r = rt.run([](AddrWatcher w) -> awaitable<std::pair<bool, bool>> {
    auto first = co_await w.next();
    auto second = co_await w.next();
    co_return std::pair{first.has_value(), second.has_value()};
  }(watch));
  // The current value may already be gone with the endpoint; after it, nothing.
  EXPECT_FALSE(r.second);
}

TEST(Lifecycle, IdleConnectionTimesOut) {
  Runtime rt;
  TransportSettings t;
  t.idle_timeout = milliseconds(300);
  t.keep_alive = milliseconds(0);
  auto l = link(rt, t);
  auto start = std::chrono::steady_clock::now();
  auto [c, s] = rt.run(both_closed(l.pair));
  EXPECT_EQ(c.kind, Kind::TimedOut);
  EXPECT_EQ(s.kind, Kind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
}

// Only the keep-alive's PINGs cross for two and a half idle timeouts. A side times out once it
// hears nothing for the idle timeout, and the other side's PING is due a keep-alive after the
// last packet: idle - keep-alive (920 ms) is what a late timer or a stalled worker may take.
TEST(Lifecycle, KeepAliveHoldsAQuietConnection) {
  Runtime rt;
  TransportSettings t;
  t.idle_timeout = milliseconds(1000);
  t.keep_alive = milliseconds(80);
  auto l = link(rt, t);
  auto alive = rt.run([](Pair p) -> awaitable<bool> {
    co_await sleep_for(milliseconds(2500));
    auto bi = co_await p.client.open_bi();
    if (!bi) co_return false;
    auto w = co_await bi->send.write_all(bytes("x"));
    co_return w.has_value();
  }(l.pair));
  if (!alive) {
    auto [c, s] = rt.run(both_closed(l.pair));
    ADD_FAILURE() << "client: " << c.message() << "; server: " << s.message();
  }
}

TEST(Lifecycle, WatchAddrGivesTheCurrentValueAtOnceThenEndsWithTheEndpoint) {
  Runtime rt;
  auto o = loopback({});
  o.bind_addrs = {{kV4, 0}, {asio::ip::address_v6::any(), 0}};
  auto e = Endpoint::bind(rt.executor(), o);
  ASSERT_TRUE(e);
  auto r = rt.run([](Endpoint e) -> awaitable<std::pair<std::optional<EndpointAddr>, bool>> {
    auto w = e.watch_addr();
    auto first = co_await w.next();
    co_await e.close();
    auto after = co_await w.next();
    co_return std::pair{first, after.has_value()};
  }(*e));
  ASSERT_TRUE(r.first);
  EXPECT_EQ(r.first->id, e->id());
  auto bound = e->bound_addrs();
  EXPECT_TRUE(r.first->direct_addrs.count(bound[0]));  // the specific address as bound
  // The wildcard IPv6 socket is reachable at the interface addresses, ::1 among them.
  EXPECT_TRUE(r.first->direct_addrs.count({kV6, bound[1].port()}));
  EXPECT_FALSE(r.second);
}

// Each waits on something only the endpoint or connection it holds can complete; `alive` lives
// as long as the task. They may resume on two workers at once.
awaitable<void> await_accept(Endpoint e, std::shared_ptr<std::atomic<int>> alive) {
  co_await e.accept();
  ++*alive;
}
awaitable<void> await_stream(Connection c, std::shared_ptr<std::atomic<int>> alive) {
  co_await c.accept_bi();
  ++*alive;
}
// The dialler's endpoint is held too: were it dropped, its shutdown would end this read and
// free its port once the close had drained.
awaitable<void> await_read([[maybe_unused]] Endpoint e, Connection c, std::shared_ptr<std::atomic<int>> alive) {
  auto bi = co_await c.open_bi();
  std::array<std::uint8_t, 1> byte{};
  if (bi) co_await bi->recv.read_exact(byte);
  ++*alive;
}

// Whether a socket of this machine's still has the port.
bool port_taken(const asio::ip::udp::endpoint& where) {
  asio::io_context io;
  asio::ip::udp::socket s(io, where.protocol());
  asio::error_code ec;
  s.bind(where, ec);
  return ec == asio::error::address_in_use;
}

// A waiting task keeps the endpoint that keeps its wait, and an endpoint and its connections keep
// each other until a close has run: only the runtime's end can free them.
TEST(Lifecycle, TasksStillWaitingWhenTheRuntimeGoesAreFreedWithTheirEndpoints) {
  std::weak_ptr<std::atomic<int>> watched;
  std::vector<asio::ip::udp::endpoint> ports;
  {
    talvex::testing::TestRuntime rt;
    {
      auto a = Endpoint::bind(rt.executor(), loopback({"talvex/1"}));
      auto b = Endpoint::bind(rt.executor(), loopback({"talvex/1"}));
      ASSERT_TRUE(a && b);
      auto p = rt.run(connect_pair(*a, *b));
      ASSERT_TRUE(p);
      ports = {a->bound_addrs()[0], b->bound_addrs()[0]};
      auto alive = std::make_shared<std::atomic<int>>(0);
      watched = alive;
      asio::co_spawn(rt.executor(), await_accept(*b, alive), asio::detached);
      asio::co_spawn(rt.executor(), await_stream(p->server, alive), asio::detached);
      asio::co_spawn(rt.executor(), await_read(*a, p->client, alive), asio::detached);
    }
    rt.run(sleep_for(milliseconds(50)));
    ASSERT_FALSE(watched.expired()) << "the tasks wait";
    EXPECT_EQ(*watched.lock(), 0) << "no task has ended";
    ASSERT_TRUE(port_taken(ports[0]) && port_taken(ports[1]));
  }
  EXPECT_TRUE(watched.expired());
  for (const auto& p : ports) EXPECT_FALSE(port_taken(p)) << p;
}

// The port of a last run is taken again while free; one held by another socket is left to it.
TEST(Lifecycle, AnEndpointTakesTheOfferedPortWhileItIsFree) {
  Runtime rt;
  std::uint16_t last_port = 0;
  {
    auto first = Endpoint::bind(rt.executor(), loopback({"talvex/1"}));
    ASSERT_TRUE(first);
    last_port = first->bound_addrs().front().port();
    rt.run(first->close());
  }
  auto o = loopback({"talvex/1"});
  o.ports_if_free = {last_port};
  auto again = Endpoint::bind(rt.executor(), o);
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(again->bound_addrs().front().port(), last_port);

  auto beside = Endpoint::bind(rt.executor(), o);
  ASSERT_TRUE(beside) << beside.error().full();
  EXPECT_NE(beside->bound_addrs().front().port(), last_port);
  EXPECT_NE(beside->bound_addrs().front().port(), 0);
}

}  // namespace
}  // namespace talvex::p2p
