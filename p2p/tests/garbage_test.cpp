// Hostile datagrams: random bytes, and a real client Initial replayed, truncated and corrupted.
// The endpoint drops them, stays up, and serves real peers.
#include <gtest/gtest.h>
#include <sodium.h>

#include <asio/detached.hpp>

#include "loopback.hpp"

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using std::chrono::milliseconds;

// Answers every stream on every connection with what it read.
awaitable<void> echo_all(Endpoint e) {
  // Runs until accept yields nothing, and starts one detached task for each incoming connection.
  for (;;) {
    auto in = co_await e.accept();
    if (!in) co_return;
    // The lambda captures nothing and takes the connection as a parameter, which is kept in the
    // coroutine's frame. The task outlives this pass of the loop, and captures would be gone with
    // the lambda by then.
    auto serve = [](Incoming in) -> awaitable<void> {
      // The handshake is awaited inside the task, so one that stalls or fails does not keep the
      // loop from accepting the next peer.
      auto c = co_await in.connection();
      if (!c) co_return;
      for (;;) {
        auto bi = co_await c->accept_bi();
        if (!bi) co_return;
        auto data = co_await bi->recv.read_to_end(1 << 16);
        if (!data) continue;
        (void)co_await bi->send.write_all(*data);
        (void)co_await bi->send.finish();
      }
    };
    auto task = serve(std::move(*in));
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  }
}

// Sends the text on a stream of its own and returns what comes back. The finish is needed before
// the read, since the echo side answers only after reading to the end.
awaitable<Result<std::string>> roundtrip(Connection c, std::string text) {
  auto bi = co_await c.open_bi();
  if (!bi) co_return fail(bi.error());
  if (auto w = co_await bi->send.write_all(bytes(text)); !w) co_return fail(w.error());
  (void)co_await bi->send.finish();
  auto back = co_await bi->recv.read_to_end(1 << 16);
  if (!back) co_return fail(back.error());
  co_return std::string(back->begin(), back->end());
}

void spray(asio::ip::udp::socket& s, const asio::ip::udp::endpoint& to, int count) {
  std::vector<std::uint8_t> buf(1500);
  for (int i = 0; i < count; ++i) {
    // Gives 0 to 1499, so the length always fits the buffer, and an empty datagram can occur as
    // well.
    std::size_t n = randombytes_uniform(1500);
    randombytes_buf(buf.data(), n);
    // Every third one looks like a QUIC v1 long-header packet.
    if (i % 3 == 0 && n > 6) {
      // Sets the top two bits and leaves the lower six random: 0x25 becomes 0xe5. With the version
      // bytes 0, 0, 0, 1 after it, the packet gets past a first look at its header. The check for
      // n > 6 keeps all five bytes inside what is sent.
      buf[0] = 0xc0 | (buf[0] & 0x3f);
      buf[1] = buf[2] = buf[3] = 0;
      buf[4] = 1;
    }
    // Send errors are ignored: a datagram that does not leave makes the spray smaller and fails
    // nothing.
    asio::error_code ec;
    s.send_to(asio::buffer(buf.data(), n), to, 0, ec);
  }
}

TEST(Garbage, RandomDatagramsAreDropped) {
  Runtime rt;
  auto server = Endpoint::bind(rt.executor(), loopback({"talvex/1"}));
  auto client = Endpoint::bind(rt.executor(), loopback({}));
  ASSERT_TRUE(server && client);
  asio::io_context io;
  asio::ip::udp::socket raw(io, {kV4, 0});
  auto r = rt.run([](Endpoint server, Endpoint client, asio::ip::udp::socket& raw) -> awaitable<Result<std::string>> {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, echo_all(server), asio::detached);
    auto c = co_await client.connect(addr_of(server), "talvex/1");
    if (!c) co_return fail(c.error());
    // At the listener and at the dialer, which has a live connection.
    spray(raw, server.bound_addrs()[0], 3000);
    spray(raw, client.bound_addrs()[0], 3000);
    // The old connection is tried before a new one is dialled, so a broken connection and a
    // listener that stopped accepting give different failures.
    auto before = co_await roundtrip(*c, "still here");
    if (!before || *before != "still here") co_return fail("the live connection broke");
    auto fresh = co_await client.connect(addr_of(server), "talvex/1");
    if (!fresh) co_return fail(fresh.error());
    auto answer = co_await roundtrip(*fresh, "new one");
    // The answer is already held, so closing the server cannot disturb it.
    co_await server.close();
    co_return answer;
  }(*server, *client, raw));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r, "new one");
}

TEST(Garbage, ReplayedTruncatedAndCorruptedInitials) {
  Runtime rt;
  auto so = loopback({"talvex/1"});
  // Handshakes that the replays may start on the server have no peer to complete them; the short
  // timeout keeps them from lingering.
  so.transport.handshake_timeout = milliseconds(400);
  auto server = Endpoint::bind(rt.executor(), so);
  auto co = loopback({});
  co.transport.handshake_timeout = milliseconds(300);
  auto client = Endpoint::bind(rt.executor(), co);
  ASSERT_TRUE(server && client);

  // Catch a real Initial: the client dials a socket that never answers.
  asio::io_context io;
  asio::ip::udp::socket trap(io, {kV4, 0});
  EndpointAddr to_trap;
  // The server's id with the trap's address: the dial is made out to the server, but its packets
  // land in the trap.
  to_trap.id = server->id();
  to_trap.direct_addrs.insert(trap.local_endpoint());
  // Returns only when the dial has timed out, so the packet is already waiting in the trap's
  // socket when it is read.
  auto dialling = rt.run(client->connect(to_trap, "talvex/1"));
  EXPECT_FALSE(dialling);
  std::vector<std::uint8_t> initial(2048);
  asio::ip::udp::endpoint from;
  // If no packet came, the read below fails with an error instead of blocking the test forever.
  trap.non_blocking(true);
  asio::error_code ec;
  std::size_t n = trap.receive_from(asio::buffer(initial), from, 0, ec);
  ASSERT_FALSE(ec) << ec.message();
  initial.resize(n);

  auto to = server->bound_addrs()[0];
  asio::ip::udp::socket raw(io, {kV4, 0});
  for (int i = 0; i < 20; ++i) raw.send_to(asio::buffer(initial), to);  // replayed
  // From a single byte up to 1199, one short of the 1200 bytes QUIC requires of a datagram with a
  // client Initial. The min keeps a cut from reading past a shorter capture.
  for (std::size_t cut : {1u, 7u, 40u, 600u, 1199u}) {
    raw.send_to(asio::buffer(initial.data(), std::min<std::size_t>(cut, initial.size())), to);
  }
  for (std::size_t at : {0u, 5u, 30u, 100u, 500u}) {  // corrupted header and payload bytes
    auto bad = initial;
    // Each pass damages one byte of a fresh copy, so the faults do not add up. At 0, a first byte
    // of 0xc3 would become 0x99; an offset past the end falls on the last byte.
    bad[std::min(at, bad.size() - 1)] ^= 0x5a;
    raw.send_to(asio::buffer(bad), to);
  }

  auto r = rt.run([](Endpoint server, Endpoint client) -> awaitable<Result<std::string>> {
    asio::co_spawn(co_await asio::this_coro::executor, echo_all(server), asio::detached);
    // The same client dials for real after the junk has been sent, and must complete within its
    // own 300 ms handshake timeout.
    auto c = co_await client.connect(addr_of(server), "talvex/1");
    if (!c) co_return fail(c.error());
    auto answer = co_await roundtrip(*c, "after the replays");
    co_await server.close();
    co_return answer;
  }(*server, *client));
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r, "after the replays");
}

}  // namespace
}  // namespace talvex::p2p
