#pragma once
// A server on one worker, bound on 127.0.0.1 and ::1. One peer, over IPv4, sends bursts of quick
// round trips with a silent pause after each, so that the server's reader waits for a reply that
// does not come; another, over IPv6, sends a frame every 3 ms and times its echo, first with the
// first peer idle, then beside its bursts. The test checks that everything comes through while
// those waits miss; the benchmark prints the two latencies, which say something only on an idle
// machine (beside the bursts, a loaded one runs the server late for want of a core).
#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "loopback.hpp"

namespace talvex::p2p::testing {

// Serves one stream: sends each 8-byte frame back as soon as it has read it.
inline asio::awaitable<void> echo_frames(Connection c) {
  auto bi = co_await c.accept_bi();
  if (!bi) co_return;
  for (;;) {
    std::array<std::uint8_t, 8> frame{};
    if (!co_await bi->recv.read_exact(frame)) co_return;
    if (!co_await bi->send.write_all(frame)) co_return;
  }
}

// The IPv6 peer's round trips, in microseconds, sorted.
struct MissedWaitFigures {
  std::vector<std::int64_t> alone;
  std::vector<std::int64_t> beside_bursts;
  bool bursts_intact = false;

  static constexpr std::size_t kTrips = 150;
  static std::int64_t p90(const std::vector<std::int64_t>& sorted) {
    return sorted.empty() ? 0 : sorted[sorted.size() * 9 / 10];
  }
};

// `around` runs the phase beside the bursts (to trace its steps, say).
inline MissedWaitFigures missed_wait(const std::function<void(const std::function<void()>&)>& around) {
  using std::chrono::milliseconds;
  Runtime server_side{1};
  Runtime burst_side{1};
  Runtime ping_side{1};
  auto both = loopback({"talvex/1"});
  both.bind_addrs = {{kV4, 0}, {kV6, 0}};
  auto server = Endpoint::bind(server_side.executor(), both);
  auto burster = Endpoint::bind(burst_side.executor(), loopback({"talvex/1"}));
  auto pinger = Endpoint::bind(ping_side.executor(), loopback({"talvex/1"}, kV6));
  MissedWaitFigures f;
  if (!server || !burster || !pinger) return f;
  asio::co_spawn(server_side.executor(), [](Endpoint e) -> asio::awaitable<void> {
    while (auto c = co_await accept_one(e)) asio::co_spawn(co_await asio::this_coro::executor, echo_frames(*c), asio::detached);
  }(*server), asio::detached);
  const auto on = [](const Endpoint& e, bool v6) {
    EndpointAddr a = addr_of(e);
    std::erase_if(a.direct_addrs, [v6](const auto& b) { return b.address().is_v6() != v6; });
    return a;
  };

  enum Mode { idle, bursts, done };
  std::atomic<int> mode{idle};
  auto burst = spawn(burst_side.executor(), [](Endpoint d, EndpointAddr to, std::atomic<int>& mode) -> asio::awaitable<bool> {
    auto c = co_await d.connect(to, "talvex/1");
    if (!c) co_return false;
    auto bi = co_await c->open_bi();
    if (!bi) co_return false;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (mode != done) {
      for (int i = 0; mode == bursts && i < 5; ++i) {
        std::array<std::uint8_t, 8> frame{1}, back{};
        if (!co_await bi->send.write_all(frame) || !co_await bi->recv.read_exact(back)) co_return false;
      }
      // Its one worker held: not even an acknowledgement goes out meanwhile.
      if (mode == bursts) std::this_thread::sleep_for(milliseconds(20));
      pause.expires_after(milliseconds(1));
      co_await pause.async_wait(asio::use_awaitable);
    }
    co_return true;
  }(*burster, on(*server, false), mode));

  auto c = ping_side.run(pinger->connect(on(*server, true), "talvex/1"));
  auto bi = c ? ping_side.run(c->open_bi()) : Result<BiStream>(fail("no connection"));
  auto pings = [&] {
    if (!bi) return std::vector<std::int64_t>{};
    auto rtts = ping_side.run([](BiStream& bi) -> asio::awaitable<std::vector<std::int64_t>> {
      std::vector<std::int64_t> rtts;
      asio::steady_timer pause(co_await asio::this_coro::executor);
      for (std::size_t i = 0; i < MissedWaitFigures::kTrips; ++i) {
        std::array<std::uint8_t, 8> frame{2}, back{};
        const auto sent = std::chrono::steady_clock::now();
        if (!co_await bi.send.write_all(frame) || !co_await bi.recv.read_exact(back)) break;
        rtts.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent).count());
        pause.expires_after(milliseconds(3));
        co_await pause.async_wait(asio::use_awaitable);
      }
      co_return rtts;
    }(*bi));
    std::sort(rtts.begin(), rtts.end());
    return rtts;
  };

  f.alone = pings();
  mode = bursts;
  around([&] {
    std::this_thread::sleep_for(milliseconds(30));
    f.beside_bursts = pings();
  });
  mode = done;
  f.bursts_intact = burst_side.run(burst.get());
  const auto close = [](Endpoint e) -> asio::awaitable<bool> {
    co_await e.close();
    co_return true;
  };
  (void)burst_side.run(close(*burster));
  (void)ping_side.run(close(*pinger));
  (void)server_side.run(close(*server));
  return f;
}

}  // namespace talvex::p2p::testing
