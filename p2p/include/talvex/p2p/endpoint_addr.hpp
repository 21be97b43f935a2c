#pragma once
// The address of an endpoint: its id and the ways to reach it.
#include <set>
#include <string>

#include <asio/ip/udp.hpp>

#include "talvex/p2p/endpoint_id.hpp"

namespace talvex::p2p {

struct EndpointAddr {
  EndpointId id{};
  std::set<std::string> relay_urls;
  std::set<asio::ip::udp::endpoint> direct_addrs;

  bool operator==(const EndpointAddr&) const = default;
};

}  // namespace talvex::p2p
