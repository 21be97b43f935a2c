#pragma once
// A relay URL: "https://host[:port]" (TLS, verified by host name) or "http://host[:port]"
// (plain TCP, only to localhost or a loopback, private or link-local address). The port defaults to 7443; a trailing "/" is allowed.
#include <cstdint>
#include <string>
#include <string_view>

#include "talvex/error.hpp"

namespace talvex::relay {

inline constexpr std::uint16_t kDefaultRelayPort = 7443;

struct RelayUrl {
  bool tls = true;
  std::string host;  // lower case; an IPv6 address without brackets
  std::uint16_t port = kDefaultRelayPort;

  // "host:port", IPv6 in brackets: the name a client proves its key to.
  std::string authority() const;
  // The canonical URL, e.g. "https://relay.example:7443".
  std::string str() const;

  friend bool operator==(const RelayUrl&, const RelayUrl&) = default;
};

Result<RelayUrl> parse_relay_url(std::string_view text);

struct HostPort {
  std::string host;  // lower case, IPv6 without brackets
  std::uint16_t port = 0;
};
// Splits "host:port" / "[v6]:port" as written by RelayUrl::authority().
Result<HostPort> parse_authority(std::string_view authority);

}  // namespace talvex::relay
