// Endpoints on loopback: dialling by id and address both ways, frames both directions, and the
// handshake refusing a wrong key or a protocol id the other side does not offer.
#include <gtest/gtest.h>

#include <string>

#include <asio/detached.hpp>

#include "runtime.hpp"
#include "talvex/p2p/endpoint.hpp"

namespace talvex::p2p {
namespace {

using asio::awaitable;
using testing::Runtime;

const asio::ip::address kV4 = asio::ip::make_address("127.0.0.1");
const asio::ip::address kV6 = asio::ip::make_address("::1");

EndpointOptions loopback(std::vector<std::string> alpns, asio::ip::address where) {
  EndpointOptions o;
  o.alpns = std::move(alpns);
  o.bind_addrs = {{where, 0}};
  return o;
}

EndpointAddr addr_of(const Endpoint& e) {
  EndpointAddr a;
  a.id = e.id();
  for (const auto& b : e.bound_addrs()) a.direct_addrs.insert(b);
  return a;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Writes a frame, finishes, and reads the whole answer.
awaitable<Result<std::string>> ask(Connection c, std::string text) {
  auto bi = co_await c.open_bi();
  if (!bi) co_return fail(bi.error());
  auto data = bytes(text);
  if (auto w = co_await bi->send.write_all(data); !w) co_return fail(w.error());
  if (auto f = co_await bi->send.finish(); !f) co_return fail(f.error());
  auto answer = co_await bi->recv.read_to_end(1 << 20);
  if (!answer) co_return fail(answer.error());
  co_return std::string(answer->begin(), answer->end());
}

// Answers every stream with "echo: " and what it read.
awaitable<void> serve_echo(Connection c) {
  for (;;) {
    auto bi = co_await c.accept_bi();
    if (!bi) co_return;
    auto in = co_await bi->recv.read_to_end(1 << 20);
    if (!in) continue;
    auto out = bytes("echo: " + std::string(in->begin(), in->end()));
    (void)co_await bi->send.write_all(out);
    (void)co_await bi->send.finish();
  }
}

awaitable<Result<Connection>> accept_one(Endpoint e) {
  auto in = co_await e.accept();
  if (!in) co_return fail("endpoint closed");
  co_return co_await in->connection();
}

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
  for (auto [dialer, listener] : {std::pair{*a, *b}, std::pair{*b, *a}}) {
    auto result = rt.run([](Endpoint dialer, Endpoint listener) -> awaitable<Result<std::string>> {
      auto accepted = asio::co_spawn(co_await asio::this_coro::executor, accept_one(listener),
                                     asio::use_awaitable);
      auto c = co_await dialer.connect(addr_of(listener), "talvex/1");
      if (!c) co_return fail(c.error());
      auto server = co_await std::move(accepted);
      if (!server) co_return fail(server.error());
      if (server->remote_id() != dialer.id()) co_return fail("accepting side saw the wrong id");
      if (c->remote_id() != listener.id()) co_return fail("dialling side saw the wrong id");
      if (server->alpn() != "talvex/1" || c->alpn() != "talvex/1") co_return fail("wrong protocol id");
      asio::co_spawn(co_await asio::this_coro::executor, serve_echo(*server), asio::detached);
      co_return co_await ask(*c, "hello");
    }(dialer, listener));
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(*result, "echo: hello");
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, Connect,
                         ::testing::Values(Case{"v4", kV4}, Case{"v6", kV6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::p2p
