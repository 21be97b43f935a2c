#pragma once
// Endpoints on loopback for the tests, and a connected pair of them.
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime.hpp"
#include "talvex/p2p/endpoint.hpp"

namespace talvex::p2p::testing {

inline const asio::ip::address kV4 = asio::ip::make_address("127.0.0.1");
inline const asio::ip::address kV6 = asio::ip::make_address("::1");

inline EndpointOptions loopback(std::vector<std::string> alpns, asio::ip::address where = kV4) {
  EndpointOptions o;
  o.alpns = std::move(alpns);
  o.bind_addrs = {{where, 0}};
  return o;
}

inline EndpointAddr addr_of(const Endpoint& e) {
  EndpointAddr a;
  a.id = e.id();
  for (const auto& b : e.bound_addrs()) a.direct_addrs.insert(b);
  return a;
}

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline asio::awaitable<Result<Connection>> accept_one(Endpoint e) {
  auto in = co_await e.accept();
  if (!in) co_return fail("endpoint closed");
  co_return co_await in->connection();
}

struct Pair {
  Connection client;
  Connection server;
};

// Dials listener from dialer and waits for both ends.
inline asio::awaitable<Result<Pair>> connect_pair(Endpoint dialer, Endpoint listener,
                                                  std::string alpn = "talvex/1") {
  auto accepted = spawn(co_await asio::this_coro::executor, accept_one(listener));
  auto c = co_await dialer.connect(addr_of(listener), std::move(alpn));
  auto s = co_await accepted.get();
  if (!c) co_return fail(c.error());
  if (!s) co_return fail(s.error());
  co_return Pair{*c, *s};
}

// The same at the address `to` (a relay, direct addresses of the test's choice); a failed dial
// returns at once, the listener's accept left waiting.
inline asio::awaitable<Result<Pair>> connect_pair_at(Endpoint dialer, Endpoint listener, EndpointAddr to) {
  auto accepted = spawn(co_await asio::this_coro::executor, accept_one(listener));
  auto c = co_await dialer.connect(std::move(to), "talvex/1");
  if (!c) co_return fail(c.error());
  auto s = co_await accepted.get();
  if (!s) co_return fail(s.error());
  co_return Pair{*c, *s};
}

// Two endpoints on 127.0.0.1 with one connection between them.
struct Linked {
  Endpoint a;
  Endpoint b;
  Pair pair;
};

inline Linked link(Runtime& rt, TransportSettings settings = {}) {
  auto oa = loopback({"talvex/1"});
  auto ob = loopback({"talvex/1"});
  oa.transport = ob.transport = settings;
  auto a = Endpoint::bind(rt.executor(), oa);
  auto b = Endpoint::bind(rt.executor(), ob);
  if (!a || !b) throw std::runtime_error("bind failed");
  auto p = rt.run(connect_pair(*a, *b));
  if (!p) throw std::runtime_error("connect failed: " + p.error().full());
  return Linked{*a, *b, *p};
}

}  // namespace talvex::p2p::testing
