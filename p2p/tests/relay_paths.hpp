#pragma once
// What the relay tests look at: whether an endpoint lists its relay, and which path a connection is on.
#include <chrono>
#include <cstdint>

#include "runtime.hpp"
#include "talvex/p2p/endpoint.hpp"

namespace talvex::p2p::testing {

// Waits until the endpoint's address lists a relay (want) or none (!want).
inline asio::awaitable<bool> relay_listed(Endpoint e, bool want = true) {
  auto w = e.watch_addr();
  for (;;) {
    auto a = co_await w.next();
    if (!a) co_return false;
    if (a->relay_urls.empty() != want) co_return true;
  }
}

// The address a connection through a relay shows for its peer.
inline bool is_synthetic(const asio::ip::udp::endpoint& ep) {
  return ep.address().is_v6() && ep.address().to_v6().to_bytes()[0] == 0xfd;
}

// Waits until both ends of a connection run on a direct path.
inline asio::awaitable<bool> both_direct(Connection client, Connection server, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (is_synthetic(client.remote_address()) || is_synthetic(server.remote_address())) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(std::chrono::milliseconds(20));
  }
  co_return true;
}

// Waits until the connection has ended `rounds` checks of other paths.
inline asio::awaitable<bool> check_rounds_over(Connection c, std::uint64_t rounds, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (c.path_checks_ended() < rounds) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(std::chrono::milliseconds(20));
  }
  co_return true;
}

}  // namespace talvex::p2p::testing
