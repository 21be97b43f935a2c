#pragma once
// The direct socket addresses at which bound sockets can be reached.
#include <set>
#include <vector>

#include <asio/ip/udp.hpp>

namespace talvex::p2p::detail {

// The addresses of the interfaces that are up; IPv6 link-local ones only if asked for.
std::vector<asio::ip::address> interface_addresses(bool link_local);

// A socket bound to a wildcard address is reachable at every interface address of its family
// (IPv6 link-local addresses left out: they need a scope).
std::set<asio::ip::udp::endpoint> direct_addrs(const std::vector<asio::ip::udp::endpoint>& bound);

}  // namespace talvex::p2p::detail
