#pragma once
// Which strangers' hellos become friend requests. Each key asks at most once a second; and
// since fresh keys cost nothing, each source of them (an address, a /64, a relay) has a few
// requests at once and then one every so often, whatever keys it brings.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "talvex/net/net_types.hpp"

namespace talvex::net {

struct RequestRate {
  std::size_t burst = 20;  // requests a quiet source may make at once
  std::chrono::milliseconds every{3000};  // then one each this often
};

// Where a connection comes from, as far as requests count: an IPv4 address, an IPv6 /64, or
// the relay (fd00::/8 with the relay's slot: the addresses the relay path makes up).
std::string request_source(const asio::ip::udp::endpoint& remote);

class RequestGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RequestGate(RequestRate rate) : rate_(rate) {}

  // Whether a hello from `key` over a connection from `source` makes a request now.
  bool admit(const EndpointId& key, const std::string& source, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point at{};
  };
  double refilled(const Bucket& b, Clock::time_point now) const;

  RequestRate rate_;
  std::map<EndpointId, Clock::time_point> last_asked_;
  std::map<std::string, Bucket> sources_;
};

}  // namespace talvex::net
