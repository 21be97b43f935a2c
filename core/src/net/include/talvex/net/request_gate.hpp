#pragma once
// Which strangers' hellos become friend requests. Each key asks at most once a second; and
// since fresh keys cost nothing, each source of them (an address, a /64, a relay) has a few
// requests at once and then one every so often, whatever keys it brings. A key that has kept
// its session and asked again after a while (as the program does until it is answered) draws
// on a second allowance of the same size, which a flood of fresh keys cannot use up.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "talvex/net/net_types.hpp"

namespace talvex::net {

struct RequestRate {
  std::size_t burst = 20;  // requests a quiet source may make at once
  std::chrono::milliseconds every{3000};  // then one each this often
  // A key still asking on its session this long after its first hello there is patient.
  std::chrono::milliseconds patience{30000};
};

// Where a connection comes from, as far as requests count: an IPv4 address, an IPv6 /64, or
// the relay (fd00::/8 with the relay's slot: the addresses the relay path makes up).
std::string request_source(const asio::ip::udp::endpoint& remote);

class RequestGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RequestGate(RequestRate rate) : rate_(rate) {}

  // Whether a hello from `key` over a connection from `source` makes a request now; `patient`
  // when the key has asked on that session for `patience` already.
  bool admit(const EndpointId& key, const std::string& source, Clock::time_point now = Clock::now(),
             bool patient = false);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point at{};
  };
  using Buckets = std::map<std::string, Bucket>;
  double refilled(const Bucket& b, Clock::time_point now) const;
  // Takes one request from the source's bucket; false when it has none left. The name counted.
  bool take(Buckets& buckets, std::string& counted, Clock::time_point now);

  RequestRate rate_;
  std::map<EndpointId, Clock::time_point> last_asked_;
  Buckets fresh_;
  Buckets patient_;
};

}  // namespace talvex::net
