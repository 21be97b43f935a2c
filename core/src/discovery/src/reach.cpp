/*
 * Translates addresses between the signed-record types, Asio sockets and the transport's
 * EndpointAddr. A record body is first turned into a DialAddr and then, through to_udp, into
 * something the transport can dial; from_udp goes the other way for the node's own sockets.
 */
#include "talvex/discovery/reach.hpp"

#include "talvex/relay/relay_url.hpp"

namespace talvex::discovery {

p2p::EndpointAddr service_addr(const Reach& reach, const p2p::EndpointId& id) {
  p2p::EndpointAddr addr;
  addr.id = id;
  if (reach.relay_url) addr.relay_urls.insert(*reach.relay_url);
  addr.direct_addrs.insert(reach.service_direct_addrs.begin(), reach.service_direct_addrs.end());
  return addr;
}

bool relay_url_parses(std::string_view text) { return relay::parse_relay_url(text).has_value(); }

asio::ip::udp::endpoint to_udp(const records::SocketAddr& addr) {
  if (addr.ip.v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(addr.ip.bytes.begin(), addr.ip.bytes.end(), b.begin());
    return {asio::ip::address_v6(b, addr.scope_id), addr.port};
  }
  // An IPv4 address occupies just the first four bytes of the shared byte array.
  asio::ip::address_v4::bytes_type b;
  std::copy(addr.ip.bytes.begin(), addr.ip.bytes.begin() + 4, b.begin());
  return {asio::ip::address_v4(b), addr.port};
}

records::SocketAddr from_udp(const asio::ip::udp::endpoint& addr) {
  records::SocketAddr out;
  out.port = addr.port();
  const auto ip = addr.address();
  if (ip.is_v6()) {
    const auto v6 = ip.to_v6();
    const auto b = v6.to_bytes();
    std::array<std::uint8_t, 16> octets;
    std::copy(b.begin(), b.end(), octets.begin());
    out.ip = records::IpAddr::v6_of(octets);
    // The scope id is carried both ways, since a link-local IPv6 address cannot be dialled without
    // its interface.
    out.scope_id = static_cast<std::uint32_t>(v6.scope_id());
  } else {
    const auto b = ip.to_v4().to_bytes();
    out.ip = records::IpAddr::v4_of({b[0], b[1], b[2], b[3]});
  }
  return out;
}

p2p::EndpointAddr to_endpoint_addr(const records::DialAddr& addr) {
  p2p::EndpointAddr out;
  out.id = addr.id;
  if (addr.relay_url) out.relay_urls.insert(*addr.relay_url);
  for (const auto& d : addr.direct) out.direct_addrs.insert(to_udp(d));
  return out;
}

std::uint32_t has_direct_addr_flag(const p2p::EndpointAddr& own) {
  for (const auto& a : own.direct_addrs) {
    if (records::is_global_ip(from_udp(a).ip)) return 1;
  }
  return 0;
}

std::optional<p2p::EndpointAddr> endpoint_addr_from_record(const records::AddrBody& body) {
  // The validator passed here uses the same parser as the rewrite below, which dereferences its
  // result unchecked and so relies on a kept URL having parsed.
  auto dial = records::endpoint_addr_from_record(body, relay_url_parses);
  if (!dial) return std::nullopt;
  // The transport keeps the relay URL in its own canonical text.
  if (dial->relay_url) dial->relay_url = relay::parse_relay_url(*dial->relay_url)->str();
  return to_endpoint_addr(*dial);
}

}  // namespace talvex::discovery
