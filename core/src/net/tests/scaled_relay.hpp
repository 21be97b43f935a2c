#pragma once
// For netns tests of a relayed chat: the program's timers divided by a scale, a relay process on
// a host, and the relay of the environment (TALVEX_RELAY, which dial addresses name) set for the
// test's life.
#include <cstdlib>
#include <string>

#include "endpoint_fixture.hpp"
#include "relay_process.hpp"
#include "talvex/relay/relay_client.hpp"
#include "talvex/testing/netns.hpp"

namespace talvex::net::test {

// The program's timers divided by `scale`, on one IPv4 socket, with `relay` as the home relay.
inline EndpointTaskSettings scaled(int scale, const std::string& relay) {
  EndpointTaskSettings s;
  s.initial_backoff /= scale;
  s.max_backoff /= scale;
  s.redial_after_end /= scale;
  s.session_race_window /= scale;
  s.endpoint.transport = transport_settings();
  s.endpoint.transport.idle_timeout /= scale;
  s.endpoint.transport.keep_alive /= scale;
  s.endpoint.transport.handshake_timeout /= scale;
  s.endpoint.transport.path_retry /= scale;
  s.endpoint.bind_addrs = {{asio::ip::address_v4::any(), 0}};
  s.endpoint.relay_url = relay;
  const relay::RelayClientOptions r;
  s.endpoint.relay_timers_for_tests = p2p::RelayTimers{r.backoff_initial / scale, r.backoff_max / scale,
                                                       r.backoff_hurried / scale, r.hurry_burst / scale,
                                                       r.connect_timeout / scale, r.keepalive_interval / scale,
                                                       r.syn_interval / scale};
  return s;
}

// A relay process on the host of the namespace at `fd`, on `port` (0: one the system picks).
inline std::unique_ptr<relay::testing::RelayProcess> start_relay(int fd, std::uint16_t port) {
  return talvex::testing::in_netns(fd, [port] {
    return std::make_unique<relay::testing::RelayProcess>(
        std::vector<std::string>{"--listen", "0.0.0.0:" + std::to_string(port)}, port);
  });
}

// TALVEX_RELAY is `url` while this lives.
class RelayOfTheEnvironment {
 public:
  explicit RelayOfTheEnvironment(const std::string& url) {
    const char* before = std::getenv("TALVEX_RELAY");
    before_ = before ? before : "";
    setenv("TALVEX_RELAY", url.c_str(), 1);
  }
  ~RelayOfTheEnvironment() { setenv("TALVEX_RELAY", before_.c_str(), 1); }
  RelayOfTheEnvironment(const RelayOfTheEnvironment&) = delete;
  RelayOfTheEnvironment& operator=(const RelayOfTheEnvironment&) = delete;

 private:
  std::string before_;
};

}  // namespace talvex::net::test
