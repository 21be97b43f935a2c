/*
 * Checks how the relay address is taken from TALVEX_RELAY and carried into dial addresses and
 * endpoint options, and pins the shared transport settings. Tests that depend on the relay set the
 * variable through a scope guard before calling the code, because the process environment is state
 * they share.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "talvex/net/transport.hpp"

namespace talvex::net {
namespace {

// Null unsets the variable, so a value inherited from the shell cannot reach the default case; the
// destructor unsets it too and restores no earlier value.
struct EnvRelay {
  explicit EnvRelay(const char* v) {
    if (v) setenv("TALVEX_RELAY", v, 1);
    else unsetenv("TALVEX_RELAY");
  }
  ~EnvRelay() { unsetenv("TALVEX_RELAY"); }
};

TEST(TransportTest, RelayFromEnvironmentOrDefault) {
  const struct {
    const char* env;
    const char* expected;
  } cases[] = {
      {nullptr, "https://relay.talvex.example:7443"},
      {"   ", "https://relay.talvex.example:7443"},
      {"not a url", "https://relay.talvex.example:7443"},
      {"  http://127.0.0.1:9000  ", "http://127.0.0.1:9000"},
      {"https://relay.other.example", "https://relay.other.example:7443"},
  };
  for (const auto& c : cases) {
    EnvRelay env(c.env);
    auto got = relay_map();
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(got) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(*got, c.expected) << (c.env ? c.env : "(unset)");
  }
}

TEST(TransportTest, DialAddressAddsTheRelayOnce) {
  EnvRelay env("http://127.0.0.1:9000");
  p2p::EndpointId id{};
  id[0] = 1;
  auto bare = peer_dial_addr(id, std::nullopt);
  EXPECT_EQ(bare.id, id);
  EXPECT_EQ(bare.relay_urls, (std::set<std::string>{"http://127.0.0.1:9000"}));
  EXPECT_TRUE(bare.direct_addrs.empty());

  p2p::EndpointAddr known;
  known.id = id;
  known.relay_urls = {"https://elsewhere.example:7443", "http://127.0.0.1:9000"};
  known.direct_addrs = {{asio::ip::make_address("10.0.0.1"), 4000}};
  auto full = peer_dial_addr(id, known);
  // The known address already lists the environment's relay, so adding it again leaves two URLs,
  // not three.
  EXPECT_EQ(full.relay_urls.size(), 2u);
  EXPECT_EQ(full.direct_addrs, known.direct_addrs);
}

TEST(TransportTest, EndpointOptionsCarryTheRelay) {
  EnvRelay env("http://127.0.0.1:9000");
  EXPECT_EQ(endpoint_options().relay_url, std::optional<std::string>("http://127.0.0.1:9000"));
}

TEST(TransportTest, SharedTransportSettings) {
  const auto t = transport_settings();
  EXPECT_EQ(t.initial_mtu, 1200u);
  EXPECT_FALSE(t.mtu_discovery);
  EXPECT_EQ(t.keep_alive, std::chrono::seconds(15));
  // 45 s spans three 15 s keep-alive intervals.
  EXPECT_EQ(t.idle_timeout, std::chrono::milliseconds(45000));
}

}  // namespace
}  // namespace talvex::net
