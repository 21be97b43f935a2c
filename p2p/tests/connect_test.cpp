// Endpoints on loopback: dialling by id and address both ways, frames both directions, and the
// handshake refusing a wrong key or a protocol id the other side does not offer.
#include <gtest/gtest.h>

#include <string>

#include <asio/detached.hpp>

#include "loopback.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/p2p/endpoint.hpp"

namespace talvex::p2p {
namespace {

using asio::awaitable;
using testing::Runtime;

using namespace testing;

// Writes a frame, finishes, and reads the whole answer.
awaitable<Result<std::string>> ask(Connection c, std::string text) {
  // The order matters here: write, finish, then read. The answering side reads its stream to the
  // end before it replies, so without the finish both sides would wait for each other.
  auto bi = co_await c.open_bi();
  if (!bi) co_return fail(bi.error());
  auto data = bytes(text);
  if (auto w = co_await bi->send.write_all(data); !w) co_return fail(w.error());
  if (auto f = co_await bi->send.finish(); !f) co_return fail(f.error());
  // At most 1 MiB (1 << 20 bytes) is asked for, the same bound serve_echo puts on the question.
  auto answer = co_await bi->recv.read_to_end(1 << 20);
  if (!answer) co_return fail(answer.error());
  co_return std::string(answer->begin(), answer->end());
}

// Answers every stream with "echo: " and what it read.
awaitable<void> serve_echo(Connection c) {
  // One stream at a time: the next is accepted only after the answer to the last one is written.
  // The loop ends when accept_bi fails, which is how a detached run of it returns.
  for (;;) {
    auto bi = co_await c.accept_bi();
    if (!bi) co_return;
    auto in = co_await bi->recv.read_to_end(1 << 20);
    // A failed read costs only its own stream; the connection goes on being served.
    if (!in) continue;
    auto out = bytes("echo: " + std::string(in->begin(), in->end()));
    (void)co_await bi->send.write_all(out);
    (void)co_await bi->send.finish();
  }
}

// One address family per run: both endpoints bind to this address, and the name becomes the test's
// suffix.
struct Case {
  const char* name;
  asio::ip::address where;
};

class Connect : public ::testing::TestWithParam<Case> {};

TEST_P(Connect, BothWaysByIdAndAddress) {
  Runtime rt;
  auto a = Endpoint::bind(rt.executor(), loopback({"talvex/1"}, GetParam().where));
  auto b = Endpoint::bind(rt.executor(), loopback({"talvex/1"}, GetParam().where));
  ASSERT_TRUE(a) << a.error().full();
  ASSERT_TRUE(b) << b.error().full();
  // Both endpoints stay bound across the two rounds. First a dials b, then b dials a, so each one
  // proves that it can dial and accept with the same socket and id.
  for (auto [dialer, listener] : {std::pair{*a, *b}, std::pair{*b, *a}}) {
    auto result = rt.run([](Endpoint dialer, Endpoint listener) -> awaitable<Result<std::string>> {
      // The accept has to run beside the dial. Awaiting it here would block before anything was
      // dialled; its result is collected once connect has returned.
      auto accepted = spawn(co_await asio::this_coro::executor, accept_one(listener));
      auto c = co_await dialer.connect(addr_of(listener), "talvex/1");
      if (!c) co_return fail(c.error());
      auto server = co_await accepted.get();
      if (!server) co_return fail(server.error());
      // Each side compares the id it learned from the handshake with the other endpoint's own, so
      // a mix-up on either side gets its own message.
      if (server->remote_id() != dialer.id()) co_return fail("accepting side saw the wrong id");
      if (c->remote_id() != listener.id()) co_return fail("dialling side saw the wrong id");
      if (server->alpn() != "talvex/1" || c->alpn() != "talvex/1") co_return fail("wrong protocol id");
      // Detached, because the echo loop has no result to wait for; ask needs it running to get its
      // answer.
      asio::co_spawn(co_await asio::this_coro::executor, serve_echo(*server), asio::detached);
      co_return co_await ask(*c, "hello");
    }(dialer, listener));
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(*result, "echo: hello");
  }
}

TEST(Endpoint, IdIsThePublicKeyOfTheSecret) {
  // RFC 8032, section 7.1, test 1.
  SecretKey seed;
  auto sk = codec::hex_decode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pk = codec::hex_decode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  ASSERT_TRUE(sk && pk);
  std::copy(sk->begin(), sk->end(), seed.begin());
  Runtime rt;
  auto o = loopback({}, kV4);
  // The seed goes in as the secret key, and the endpoint's id must come out as the matching public
  // key, byte for byte.
  o.secret_key = seed;
  auto e = Endpoint::bind(rt.executor(), o);
  ASSERT_TRUE(e) << e.error().full();
  auto id = e->id();
  EXPECT_EQ(std::vector<std::uint8_t>(id.begin(), id.end()), *pk);
  // Without a key each endpoint gets a fresh one.
  auto t1 = Endpoint::bind(rt.executor(), loopback({}, kV4));
  auto t2 = Endpoint::bind(rt.executor(), loopback({}, kV4));
  ASSERT_TRUE(t1 && t2);
  EXPECT_NE(t1->id(), t2->id());
}

// Both sides of a handshake that must fail: what the dialler and the acceptor are told.
struct Refusal {
  // Both start as failures, so a side that attempt has not filled in never passes for a
  // connection.
  Result<Connection> dialled = fail("not run");
  Result<Connection> accepted = fail("not run");
};

// Runs both sides of one handshake and keeps both outcomes. A failed dial does not return early:
// the accept is still awaited, so the acceptor's error can be checked too.
awaitable<Refusal> attempt(Endpoint dialer, Endpoint listener, EndpointAddr target, std::string alpn) {
  auto accepted = spawn(co_await asio::this_coro::executor, accept_one(listener));
  Refusal r;
  r.dialled = co_await dialer.connect(std::move(target), std::move(alpn));
  r.accepted = co_await accepted.get();
  co_return r;
}

// The dialler reaches a live endpoint that proves a different key than the id asked for. It is the
// dialler that refuses; the acceptor learns of it through the TLS alert.
TEST(Handshake, WrongKeyIsRefusedByTheDialler) {
  Runtime rt;
  auto a = Endpoint::bind(rt.executor(), loopback({"talvex/1"}, kV4));
  auto b = Endpoint::bind(rt.executor(), loopback({"talvex/1"}, kV4));
  auto other = Endpoint::bind(rt.executor(), loopback({}, kV4));
  ASSERT_TRUE(a && b && other);
  auto target = addr_of(*b);
  target.id = other->id();  // b's address, someone else's id
  auto r = rt.run(attempt(*a, *b, target, "talvex/1"));
  ASSERT_FALSE(r.dialled);
  EXPECT_NE(r.dialled.error().full().find("peer key does not match the dialled endpoint id"),
            std::string::npos)
      << r.dialled.error().full();
  ASSERT_FALSE(r.accepted);
  EXPECT_NE(r.accepted.error().full().find("TLS alert 42"), std::string::npos)
      << r.accepted.error().full();
}

TEST(Handshake, ProtocolIdNotOfferedIsRefused) {
  Runtime rt;
  // This endpoint offers no protocols itself and can still dial: the protocol id for a dial is the
  // one given to connect.
  auto a = Endpoint::bind(rt.executor(), loopback({}, kV6));
  auto b = Endpoint::bind(rt.executor(), loopback({"talvex/1"}, kV6));
  ASSERT_TRUE(a && b);
  auto r = rt.run(attempt(*a, *b, addr_of(*b), "talvex-update/0"));
  // The roles are the reverse of the wrong key case: the listener refuses, so here the alert shows
  // up in the dialler's error.
  ASSERT_FALSE(r.dialled);
  EXPECT_NE(r.dialled.error().full().find("TLS alert 120"), std::string::npos) << r.dialled.error().full();
  ASSERT_FALSE(r.accepted);
  EXPECT_NE(r.accepted.error().full().find("handshake failed"), std::string::npos)
      << r.accepted.error().full();
}

TEST(Handshake, EndpointWithoutProtocolsRefusesIncoming) {
  Runtime rt;
  auto a = Endpoint::bind(rt.executor(), loopback({"talvex/1"}, kV4));
  auto temp = Endpoint::bind(rt.executor(), loopback({}, kV4));
  ASSERT_TRUE(a && temp);
  // No accept is pending on the other side, so the refusal has to come from the endpoint itself
  // and not from code that took the connection.
  auto c = rt.run(a->connect(addr_of(*temp), "talvex/1"));
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().full().find("refused"), std::string::npos) << c.error().full();
}

TEST(Handshake, DeadAddressEndsInTimeout) {
  Runtime rt;
  auto o = loopback({}, kV4);
  // Short enough for the test to end quickly; the 5 s limit below leaves room for a slow machine.
  o.transport.handshake_timeout = std::chrono::milliseconds(300);
  auto a = Endpoint::bind(rt.executor(), o);
  // A bound socket that never answers.
  asio::io_context quiet;
  // Port 0 lets the system choose a free port. The socket stays open for the whole dial, so
  // packets are taken in silence and the timeout alone can end it.
  asio::ip::udp::socket hole(quiet, {kV4, 0});
  ASSERT_TRUE(a);
  // The id stays at its default: nobody answers, so no key is ever compared with it.
  EndpointAddr target;
  target.direct_addrs.insert(hole.local_endpoint());
  auto start = std::chrono::steady_clock::now();
  auto c = rt.run(a->connect(target, "talvex/1"));
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().full().find("handshake timed out"), std::string::npos) << c.error().full();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Handshake, NoDirectAddressFailsAtOnce) {
  Runtime rt;
  auto a = Endpoint::bind(rt.executor(), loopback({}, kV4));
  ASSERT_TRUE(a);
  auto c = rt.run(a->connect(EndpointAddr{}, "talvex/1"));
  ASSERT_FALSE(c);
  // The whole message is compared, not a part of it, so a timeout or any other failure cannot pass
  // for this one.
  EXPECT_EQ(c.error().message(), "no direct address to dial");
}

// The suffix comes from the case's name, giving Loopback/Connect.BothWaysByIdAndAddress/v4 and the
// same with v6.
INSTANTIATE_TEST_SUITE_P(Loopback, Connect,
                         ::testing::Values(Case{"v4", kV4}, Case{"v6", kV6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::p2p
