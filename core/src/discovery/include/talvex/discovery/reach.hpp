#pragma once
// How the discovery and registry clients reach a service peer (the directory, the registry):
// from temporary endpoints made on the runtime, by the peer's id and the configured relay.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

#include "talvex/p2p/endpoint.hpp"
#include "talvex/p2p/endpoint_addr.hpp"
#include "talvex/records/addr.hpp"

namespace talvex::discovery {

struct Reach {
  asio::any_io_executor executor;
  // The base of every temporary endpoint: the shared transport settings and sockets. Its key
  // and protocol ids are set per request.
  p2p::EndpointOptions endpoint_options;
  // The configured relay URL, when there is one.
  std::optional<std::string> relay_url;
  // Direct addresses tried for a service peer besides its relay. The program gives none;
  // loopback tests without a relay name the test peers' sockets here.
  std::vector<asio::ip::udp::endpoint> service_direct_addrs;
};

// A service peer's dialing address: its id, the relay URL, the extra direct addresses.
p2p::EndpointAddr service_addr(const Reach& reach, const p2p::EndpointId& id);

// True when the text parses as a relay URL of the transport.
bool relay_url_parses(std::string_view text);

p2p::EndpointAddr to_endpoint_addr(const records::DialAddr& addr);
asio::ip::udp::endpoint to_udp(const records::SocketAddr& addr);
records::SocketAddr from_udp(const asio::ip::udp::endpoint& addr);

// The shared `has_direct_addr` flag for an own network report: 1 when at least one of the
// own direct addresses is globally routable, else 0.
std::uint32_t has_direct_addr_flag(const p2p::EndpointAddr& own);

// The dialing address of a verified body, with the relay URL checked by the transport's parser.
std::optional<p2p::EndpointAddr> endpoint_addr_from_record(const records::AddrBody& body);

}  // namespace talvex::discovery
