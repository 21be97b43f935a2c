#include "talvex/net/request_gate.hpp"

#include <gtest/gtest.h>

namespace talvex::net {
namespace {

using namespace std::chrono_literals;
using Clock = RequestGate::Clock;

EndpointId key(int n) {
  EndpointId id{};
  id[0] = static_cast<std::uint8_t>(n);
  id[1] = static_cast<std::uint8_t>(n >> 8);
  return id;
}

TEST(RequestSource, AnAddressASlashSixtyFourOrARelay) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:0db8:0001:0002::/64"},
      {"2001:db8:1:2::9", "2001:0db8:0001:0002::/64"},
      {"fd01:1234:5678::1", "relay fd01::/16"},
  };
  for (const auto& [address, source] : cases) {
    EXPECT_EQ(request_source({asio::ip::make_address(address), 4433}), source) << address;
  }
}

// A source has its burst of fresh keys, then one request each `every`; another source has its
// own, and each key asks at most once a second.
TEST(RequestGate, ABurstPerSourceThenASteadyRate) {
  RequestGate gate({3, 10s});
  const auto t0 = Clock::time_point{} + 1h;
  int admitted = 0;
  for (int i = 0; i < 50; ++i) admitted += gate.admit(key(i), "10.0.0.1", t0) ? 1 : 0;
  EXPECT_EQ(admitted, 3);
  EXPECT_TRUE(gate.admit(key(100), "10.0.0.2", t0)) << "another source";

  struct Step {
    Clock::duration at;
    int key;
    bool admitted;
  };
  const std::vector<Step> steps{
      {5s, 60, false},   // half an interval: nothing yet
      {10s, 60, true},   // one more
      {10s, 61, false},  // and only one
      {25s, 62, true},
      {25s, 63, false},  // one and a half intervals gave one, and half of the next
      {30s, 63, true},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(gate.admit(key(s.key), "10.0.0.1", t0 + s.at), s.admitted)
        << "key " << s.key << " at " << std::chrono::duration_cast<std::chrono::seconds>(s.at).count() << " s";
  }
}

// Fresh keys use up their source; a key that asks patiently has room of its own there, as
// large and as slow as the fresh one's, and fresh keys cannot reach it.
TEST(RequestGate, PatientKeysHaveRoomAFloodOfFreshKeysCannotTake) {
  RequestGate gate({2, 10s});
  const auto t0 = Clock::time_point{} + 1h;
  for (int i = 0; i < 50; ++i) gate.admit(key(i), "relay fd01::/16", t0);
  EXPECT_FALSE(gate.admit(key(60), "relay fd01::/16", t0 + 1s)) << "fresh";
  EXPECT_TRUE(gate.admit(key(61), "relay fd01::/16", t0 + 1s, true));
  EXPECT_TRUE(gate.admit(key(62), "relay fd01::/16", t0 + 1s, true));
  EXPECT_FALSE(gate.admit(key(63), "relay fd01::/16", t0 + 1s, true)) << "its burst is spent too";
  EXPECT_TRUE(gate.admit(key(63), "relay fd01::/16", t0 + 11s, true)) << "the fresh room refilled first";
  EXPECT_TRUE(gate.admit(key(64), "relay fd01::/16", t0 + 11s, true)) << "then the patient room";
}

TEST(RequestGate, AKeyAsksAtMostOnceASecond) {
  RequestGate gate({100, 1s});
  const auto t0 = Clock::time_point{} + 1h;
  EXPECT_TRUE(gate.admit(key(1), "10.0.0.1", t0));
  EXPECT_FALSE(gate.admit(key(1), "10.0.0.1", t0 + 999ms));
  EXPECT_FALSE(gate.admit(key(1), "10.0.0.2", t0 + 999ms)) << "whatever the path";
  EXPECT_TRUE(gate.admit(key(1), "10.0.0.1", t0 + 1s));
}

}  // namespace
}  // namespace talvex::net
