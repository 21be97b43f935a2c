// What one host can take from a real talvex-relay process: places, memory, and the relay's
// orderly stop with clients still connected.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "raw_client.hpp"
#include "relay_process.hpp"
#include "talvex/sanitizers.hpp"
#include "test_client.hpp"

namespace talvex::relay::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Another loopback address stands for another host.
std::string host_address(int n) { return "127.0.1." + std::to_string(1 + n); }

TEST(RelayLimits, OneAddressCannotTakeEveryPlace) {
  RelayProcess relay({"--max-clients", "12", "--max-per-address", "4", "--auth-timeout", "30"});
  std::vector<std::unique_ptr<RawClient>> idle;
  int admitted = 0;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<RawClient>(relay.port(), 0, "127.0.0.2"));
    admitted += idle.back()->read_challenge().has_value();
  }
  EXPECT_EQ(admitted, 4);
  // Eight refused, five of them logged: whoever connects cannot fill the relay's log.
  const std::string output = relay.output();
  std::size_t refusals = 0;
  for (auto at = output.find("refusing connection from 127.0.0.2"); at != std::string::npos;
       at = output.find("refusing connection from 127.0.0.2", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 5u);

  TestClient a(relay.url()), b(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));
  EXPECT_TRUE(deliver(a, b, "a genuine client gets in"));
}

// Floods over 20 addresses, each held while the relay's memory is read: connections that
// never log in, clients that send datagrams to themselves (as fast as the relay takes them)
// and never read, clients that ping and never read. The figures are the relay's own at
// default limits: 16 KiB for a connection before login, 64 MB in all.
TEST(RelayLimits, MemoryStaysBoundedUnderFloods) {
#if TALVEX_UNDER_SANITIZER
  GTEST_SKIP() << "the bound is the relay's own, without a sanitizer's shadow memory";
#endif
  constexpr std::size_t kBoundKib = 64 * 1024;
  constexpr std::size_t kPerLoginKib = 16;
  RelayProcess relay;
  const auto authority = "127.0.0.1:" + std::to_string(relay.port());

  struct Flood {
    const char* what;
    int connections;
    bool log_in;
    bool keep_writing;  // for the whole measurement, not just once
    std::function<Bytes(const EndpointId& self)> burst;
  };
  const auto repeated = [](Bytes frame, int times) {
    Bytes burst;
    for (int i = 0; i < times; ++i) burst.insert(burst.end(), frame.begin(), frame.end());
    return burst;
  };
  const Flood floods[] = {
      // A maximal frame begun, then silence.
      {"connections that never log in", 500, false, false,
       [](const EndpointId&) { return Bytes{0x10, 0x05, 0xfc, 1, 2, 3}; }},
      {"datagrams to a client that never reads", 100, true, true,
       [&](const EndpointId& self) {
         return repeated(wire::encode_frame(wire::FrameType::send, {self, Bytes(1400, 0x5a)}), 64);
       }},
      {"pings never read", 500, true, false,
       [&](const EndpointId&) { return repeated(wire::encode_frame(wire::FrameType::ping, {Bytes(8, 0x11)}), 2048); }},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.what);
    const std::size_t before = relay.rss_kib();
    std::vector<std::unique_ptr<RawClient>> conns;
    std::vector<Bytes> bursts;
    for (int i = 0; i < flood.connections; ++i) {
      conns.push_back(std::make_unique<RawClient>(relay.port(), 4096, host_address(i % 20).c_str()));
      auto me = Identity::generate();
      if (flood.log_in) {
        ASSERT_EQ(conns.back()->login(me, authority), wire::FrameType::auth_ok) << i;
      }
      bursts.push_back(flood.burst(me.id()));
      conns.back()->write_some(bursts.back());
    }
    std::size_t peak = relay.rss_kib();
    for (const auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
      if (flood.keep_writing) {
        for (int i = 0; i < flood.connections; ++i) conns[i]->write_some(bursts[i]);
      } else {
        std::this_thread::sleep_for(20ms);
      }
      peak = std::max(peak, relay.rss_kib());
    }
    std::printf("%s from %d connections: relay RSS %zu KiB before, %zu KiB at most\n", flood.what,
                flood.connections, before, peak);
    EXPECT_LT(peak, kBoundKib);
    if (!flood.log_in) {
      EXPECT_LT(peak - before, kPerLoginKib * flood.connections);
    }
    TestClient a(relay.url()), b(relay.url());
    ASSERT_TRUE(a.wait_state(RelayState::connected, 10s));
    ASSERT_TRUE(b.wait_state(RelayState::connected, 10s));
    EXPECT_TRUE(deliver(a, b, std::string("served during: ") + flood.what));
  }
  EXPECT_TRUE(relay.running());
}

// SIGTERM with clients logged in and one halfway through its login: every session is closed
// and the relay exits 0 at once.
TEST(RelayLimits, StopsCleanlyWithClientsConnected) {
  RelayProcess relay;
  TestClient a(relay.url()), b(relay.url());
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));
  RawClient logging_in(relay.port());
  ASSERT_TRUE(logging_in.read_challenge());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(relay.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_TRUE(logging_in.closed_by_relay(1s));
}

}  // namespace
}  // namespace talvex::relay::testing
